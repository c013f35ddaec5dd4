// The deep-link service: recognises a deep link on the command line or in a hand-over, keeps the
// current one and announces new ones as an application event.

#include "services/deep_link.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "os/os.h"

namespace quorvane::services {
namespace {

struct DeepLinkState {
  std::vector<std::string> schemes;
  std::mutex mutex;
  // nullopt until a link arrives; each new link replaces the whole list with a one-element vector.
  std::optional<std::vector<url::Url>> current;
};

class DeepLinkService final : public shell::Service {
 public:
  std::string_view name() const override { return "deep-link"; }

  Expected<void> initialize(shell::App& app) override {
    auto state = std::make_shared<DeepLinkState>();
    // A link of any of the program's schemes is recognised; the first is the one set-up reads.
    state->schemes = app.config().plugins.deep_link.desktop.schemes;
    // The state is filled in before app.manage makes it reachable to other code.
    if (auto link = deep_link_from_args(os::command_line(), state->schemes))
      state->current = std::vector<url::Url>{std::move(*link)};
    app.manage(std::move(state));
    return {};
  }
};

}  // namespace

std::optional<url::Url> deep_link_from_args(const std::vector<std::string>& args,
                                            const std::vector<std::string>& schemes) {
  if (args.size() != 2)
    return std::nullopt;
  auto link = url::parse(args[1]);
  if (!link)
    return std::nullopt;
  // The scheme must equal one of the configured ones exactly; an empty list accepts nothing.
  if (std::find(schemes.begin(), schemes.end(), link->scheme()) == schemes.end())
    return std::nullopt;
  return std::move(*link);
}

std::optional<std::vector<url::Url>> parse_deep_link_payload(std::string_view payload) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!document.is_array())
    return std::nullopt;
  std::vector<url::Url> urls;
  for (const auto& element : document) {
    if (!element.is_string())
      return std::nullopt;
    auto link = url::parse(element.get<std::string>());
    if (!link)
      return std::nullopt;
    urls.push_back(std::move(*link));
  }
  return urls;
}

std::unique_ptr<shell::Service> make_deep_link_service() {
  return std::make_unique<DeepLinkService>();
}

Expected<std::optional<std::vector<url::Url>>> current_deep_links(shell::App& app) {
  auto state = app.try_state<DeepLinkState>();
  // NotFound differs from having no deep link, which is a success holding nullopt.
  if (!state)
    return fail(ErrorKind::NotFound, "the deep-link service is not registered");
  std::lock_guard lock(state->mutex);
  return state->current;
}

void on_deep_links(shell::App& app, std::function<void(const std::vector<url::Url>&)> handler) {
  // Payloads that fail parse_deep_link_payload are dropped silently, so the handler only sees
  // well-formed batches.
  app.listen(DEEP_LINK_EVENT, [handler = std::move(handler)](const std::string& payload) {
    if (auto urls = parse_deep_link_payload(payload))
      handler(*urls);
  });
}

void examine_handover_args(shell::App& app, const std::vector<std::string>& args) {
  auto state = app.try_state<DeepLinkState>();
  if (!state)
    return;
  auto link = deep_link_from_args(args, state->schemes);
  if (!link)
    return;
  // The payload is built from href before the link is moved into the state below.
  const std::string payload = nlohmann::json::array({link->href()}).dump();
  {
    std::lock_guard lock(state->mutex);
    state->current = std::vector<url::Url>{std::move(*link)};
  }
  // Emitted after the lock is released: the state already holds the new link, and the mutex is not
  // held while listeners run.
  app.emit(DEEP_LINK_EVENT, payload);
}

}  // namespace quorvane::services
