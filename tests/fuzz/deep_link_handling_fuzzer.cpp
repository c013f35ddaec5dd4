// Deep links arrive from other programs: any list of URLs (one per line of the input) is either
// ignored, brings the window forward, or sends exactly one sign-in callback to the site's
// "/callback" page carrying nothing but the forwarded keys.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/deep_link_handling.h"
#include "services/deep_link.h"
#include "support/recording_app.h"

namespace {

bool is_forwarded_key(std::string_view key) {
  for (const char* allowed : quorvane::app::CALLBACK_QUERY_KEYS)
    if (key == allowed)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const url::Url site = *url::parse("https://app.quorvane.example/");
  static const std::vector<std::string> schemes = {"quorvane-desktop"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<url::Url> urls;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    lines.emplace_back(input.substr(start, end - start));
    if (auto parsed = url::parse(lines.back()))
      urls.push_back(*parsed);
    start = end + 1;
  }

  // The same text through the other two doors: the command line and the event payload.
  (void)services::deep_link_from_args({"/usr/bin/quorvane", lines.front()}, schemes);
  (void)services::parse_deep_link_payload(input);

  test::RecordingApp app;
  app::handle_deep_links(app, urls, schemes.front(), site);
  const auto& ops = app.window->operations;
  const std::vector<std::string> to_front = {"unminimize", "show", "focus"};
  if (ops.empty() || ops == to_front)
    return 0;
  if (ops.size() != 4 || !std::equal(to_front.begin(), to_front.end(), ops.begin() + 1) ||
      !ops[0].starts_with("navigate "))
    std::abort();
  auto target = url::parse(std::string_view(ops[0]).substr(9));
  if (!target || target->origin().serialize() != site.origin().serialize() ||
      target->path() != "/callback")
    std::abort();
  bool has_code_or_error = false;
  for (const auto& [key, value] : url::parse_form_urlencoded(target->query().value_or(""))) {
    if (!is_forwarded_key(key))
      std::abort();
    has_code_or_error |= (key == "code" || key == "error") && !value.empty();
  }
  if (!has_code_or_error)
    std::abort();
  return 0;
}
