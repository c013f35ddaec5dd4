#include "services/bridge.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "lib/shared.h"
#include "services/services.h"
#include "web_scripts.h"

namespace quorvane::services {
namespace {

constexpr std::string_view SERVICE_PREFIX = "plugin:";

// Compares the whole length whatever the content, so the time taken says nothing about how much of
// a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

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
  if (auto shared = app.try_state<Shared>())
    return shared->site_url;
  // Before set-up has made the shared state no page exists to call; parse the configured URL then.
  auto parsed = url::parse(app.config().frontend_dist);
  if (!parsed)
    return std::nullopt;
  return *parsed;
}

}  // namespace

InvokeVerdict decide_invoke(const shell::InvokeRequest& request, std::string_view run_key,
                            const url::Url& site_url) {
  // 1. Key.
  if (request.key.empty() || !same_key(request.key, run_key))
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

Expected<shell::InvokeRequest> parse_bridge_message(std::string_view text,
                                                    std::string_view window_label) {
  try {
    const auto outer = nlohmann::json::parse(text);
    if (!outer.is_object() || !outer.contains("url") || !outer["url"].is_string() ||
        !outer.contains("request") || !outer["request"].is_string())
      return fail(ErrorKind::Invalid, "the bridge message lacks the page URL or the request");
    const auto call = nlohmann::json::parse(outer["request"].get<std::string>());
    if (!call.is_object())
      return fail(ErrorKind::Invalid, "the page call is not a JSON object");
    shell::InvokeRequest request;
    if (!call.contains("cmd") || !call["cmd"].is_string())
      return fail(ErrorKind::Invalid, "the page call names no command");
    request.command = call["cmd"].get<std::string>();
    request.args = call.contains("args") ? call["args"] : nlohmann::json::object();
    // A missing or non-text key is a missing key.
    if (call.contains("key") && call["key"].is_string())
      request.key = call["key"].get<std::string>();
    for (auto [field, target] :
         {std::pair{"callback", &request.callback}, std::pair{"error", &request.error}}) {
      if (!call.contains(field) || !call[field].is_number_unsigned())
        return fail(ErrorKind::Invalid, std::string("the page call has no ") + field + " id");
      *target = call[field].get<std::uint64_t>();
    }
    request.page_url = outer["url"].get<std::string>();
    request.window_label = std::string(window_label);
    return request;
  } catch (const nlohmann::json::exception&) {
    return fail(ErrorKind::Invalid, "the bridge message is not valid JSON");
  }
}

std::string bridge_client_script(std::string_view invoke_key) {
  static constexpr std::string_view PLACEHOLDER = "__QUORVANE_INVOKE_KEY__";
  // The key sits between single quotes: escape what would end or bend the literal, drop controls.
  std::string literal;
  for (const char c : invoke_key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      continue;
    if (c == '\\' || c == '\'')
      literal += '\\';
    literal += c;
  }
  std::string script(web::BRIDGE_CLIENT_JS);
  if (const auto at = script.find(PLACEHOLDER); at != std::string::npos)
    script.replace(at, PLACEHOLDER.size(), literal);
  return script;
}

std::string encode_bridge_reply(const shell::InvokeRequest& request,
                                const shell::InvokeResponse& response) {
  nlohmann::json reply = {{"id", response.ok ? request.callback : request.error},
                          {"payload", response.value}};
  // Page-controlled text may hold invalid UTF-8; replace it rather than throw.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
