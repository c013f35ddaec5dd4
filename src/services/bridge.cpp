#include "services/bridge.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace quorvane::services {
namespace {

constexpr std::string_view SERVICE_PREFIX = "plugin:";

bool is_local_page(std::string_view page_url, const url::Url& site_url) {
  auto page = url::parse(page_url);
  if (!page)
    return false;
  return page->scheme() == site_url.scheme() && page->has_host() && site_url.has_host() &&
         page->host() == site_url.host() && page->port_or_default() == site_url.port_or_default();
}

std::string acl_refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::optional<url::Url> site_url_of(shell::App& app) {
  auto parsed = url::parse(app.config().frontend_dist);
  if (!parsed)
    return std::nullopt;
  return *parsed;
}

}  // namespace

InvokeVerdict decide_invoke(const shell::InvokeRequest& request, std::string_view run_key,
                            const url::Url& site_url) {
  // 1. Key.
  if (!shell::invoke_key_matches(request.key, run_key))
    return NoAnswer{};
  const std::string_view name = request.command;
  // The bridge's own channel-data command needs no grant.
  if (name == CHANNEL_DATA_COMMAND)
    return ServeChannelData{};

  // 2. Name: "plugin:SERVICE|COMMAND" or a bare name of the program's own.
  const bool service_command = name.starts_with(SERVICE_PREFIX);
  // 3. Class of the calling page.
  const bool local = is_local_page(request.page_url, site_url);
  // 4. Grants: the grant list is empty, so neither table has an entry and nothing gives access.
  const bool access = false;
  // 5./6. A check is needed for service commands and for every call from a remote page; the program
  // has no permission catalogue of its own commands.
  const bool check_needed = service_command || !local;
  if (check_needed && !access)
    return Reject{acl_refusal(name)};
  // 7. Dispatch. Service commands never get here without a grant; the program's own command handler
  // knows no command.
  return Reject{"Command " + std::string(name) + " not found"};
}

void dispatch_invoke(shell::App& app, const shell::InvokeRequest& request,
                     shell::InvokeResponder respond) {
  // Without a site URL no page counts as local; "data:," has no host and so matches no page.
  auto site = site_url_of(app);
  if (!site) {
    auto no_site = url::parse("data:,");
    if (!no_site)
      return;
    site = std::move(*no_site);
  }
  const InvokeVerdict verdict = decide_invoke(request, app.invoke_key(), *site);
  if (const auto* refusal = std::get_if<Reject>(&verdict)) {
    respond(shell::InvokeResponse{false, nlohmann::json(refusal->message)});
  } else if (std::holds_alternative<ServeChannelData>(verdict)) {
    // The program opens no channels, so no channel ever has data waiting.
    respond(shell::InvokeResponse{true, nullptr});
  } else {
    // The responder is dropped unanswered and the page's promise stays pending. The line names the
    // event only: the key is this run's secret, so neither the expected nor the received key is
    // written anywhere.
    std::fputs("quorvane: dropped a page call that carried a wrong or missing invoke key\n",
               stderr);
  }
}

}  // namespace quorvane::services
