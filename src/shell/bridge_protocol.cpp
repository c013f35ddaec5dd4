/*
 * Turns the relay's JSON message into an InvokeRequest, builds the page's bridge client with the
 * run's invoke key set in it, encodes the reply sent back for a call, and checks a call's key
 * against the run's. Parsing takes the callback and error ids from the call. Encoding later picks
 * one of those ids by the response's outcome, so a reply reaches the page's matching handler.
 */
#include "shell/bridge_protocol.h"

#include <nlohmann/json.hpp>

#include "web_scripts.h"

namespace quorvane::shell {
namespace {

// Compares the whole length whatever the content, so the time taken says nothing about how much of
// a guessed key was right.
bool same_bytes(std::string_view a, std::string_view b) {
  // Unequal lengths set diff to 1 before the loop, so such keys never match; the shorter side is
  // read as zero past its end, e.g. "ab" against "abc" still walks three bytes.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

Expected<InvokeRequest> parse_bridge_message(std::string_view text, std::string_view window_label) {
  try {
    const auto outer = nlohmann::json::parse(text);
    if (!outer.is_object() || !outer.contains("url") || !outer["url"].is_string() ||
        !outer.contains("request") || !outer["request"].is_string())
      return fail(ErrorKind::Invalid, "the bridge message lacks the page URL or the request");
    // The call arrives as JSON text inside a string and is parsed a second time; its parse errors
    // reach the same catch below.
    const auto call = nlohmann::json::parse(outer["request"].get<std::string>());
    if (!call.is_object())
      return fail(ErrorKind::Invalid, "the page call is not a JSON object");
    InvokeRequest request;
    if (!call.contains("cmd") || !call["cmd"].is_string())
      return fail(ErrorKind::Invalid, "the page call names no command");
    request.command = call["cmd"].get<std::string>();
    // Missing args become an empty object; present args pass on whatever their JSON type.
    request.args = call.contains("args") ? call["args"] : nlohmann::json::object();
    // A missing or non-text key is a missing key.
    if (call.contains("key") && call["key"].is_string())
      request.key = call["key"].get<std::string>();
    for (auto [field, target] :
         {std::pair{"callback", &request.callback}, std::pair{"error", &request.error}}) {
      // Only non-negative integers are accepted as ids; a negative, fractional or text id ends the
      // parse.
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
  // Only the first placeholder is replaced; a script without one is returned unchanged.
  if (const auto at = script.find(PLACEHOLDER); at != std::string::npos)
    script.replace(at, PLACEHOLDER.size(), literal);
  return script;
}

std::string encode_bridge_reply(const InvokeRequest& request, const InvokeResponse& response) {
  nlohmann::json reply = {{"id", response.ok ? request.callback : request.error},
                          {"payload", response.value}};
  // Page-controlled text may hold invalid UTF-8; replace it rather than throw.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool invoke_key_matches(std::string_view sent, std::string_view run_key) {
  // An empty sent key is refused before any comparison, even when run_key is empty too.
  return !sent.empty() && same_bytes(sent, run_key);
}

}  // namespace quorvane::shell
