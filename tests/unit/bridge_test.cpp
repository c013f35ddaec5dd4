// The page bridge's decisions and its message codec. The answers a page sees are tested end to end
// in a browser (tests/web); here: the key rules and malformed messages.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "services/bridge.h"

namespace quorvane::services {
namespace {

// The origin every page URL is classed against in these tests.
const url::Url SITE = *url::parse("https://site.example/");
// The run key; each wrong key in the first test is built from it.
constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef";

// Builds an invoke request with empty object args and fixed callback and error ids of 1 and 2, so
// each test varies only the command, key and page.
shell::InvokeRequest call(std::string command, std::string key, std::string page) {
  shell::InvokeRequest r;
  r.command = std::move(command);
  r.args = nlohmann::json::object();
  r.key = std::move(key);
  r.callback = 1;
  r.error = 2;
  r.page_url = std::move(page);
  return r;
}

// Reduces a verdict to its refusal message, or to "<no refusal>" when it is not a Reject, so a
// NoAnswer or an accepted call shows up as a readable mismatch in EXPECT_EQ.
std::string refusal(const InvokeVerdict& v) {
  const auto* reject = std::get_if<Reject>(&v);
  return reject ? reject->message : "<no refusal>";
}

// The wrong keys are the empty key, one character short, one extra, the same length shifted by
// one, and the upper-case spelling. Each must get NoAnswer for a plain, a plugin and a channel
// command, so the key comparison is exact and case-sensitive.
TEST(DecideInvoke, KeyMustMatchExactly) {
  const std::string key(KEY);
  for (const std::string& wrong : {std::string(), key.substr(0, 31), key + "0", key.substr(1) + "0",
                                   std::string("0123456789ABCDEF0123456789ABCDEF")}) {
    for (const char* command : {"greet", "plugin:opener|open_url", "plugin:__channel|fetch"}) {
      EXPECT_TRUE(std::holds_alternative<NoAnswer>(
          decide_invoke(call(command, wrong, "https://site.example/manager"), KEY, SITE)))
          << "key '" << wrong << "', " << command;
    }
  }
  // A run without a key answers nothing, not even a call that sends none.
  EXPECT_TRUE(std::holds_alternative<NoAnswer>(
      decide_invoke(call("greet", "", "https://site.example/manager"), "", SITE)));
}

// A page is local only when its scheme, host (compared case-insensitively) and port match SITE. An
// explicit 443 equals the default port, and the path, query and fragment are ignored. The class
// shows in the message: a local page gets "not found" for the unknown greet command, any other
// page gets the ACL refusal.
TEST(DecideInvoke, PageClassIsSchemeHostAndPort) {
  const struct {
    const char* page;
    bool local;
  } cases[] = {
      {"https://site.example/manager?x#y", true},
      {"https://site.example:443/anything", true},
      {"https://SITE.example/", true},
      {"http://site.example/manager", false},
      {"https://site.example:8443/manager", false},
      {"https://pay.example/", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  // The key is right in every case, so only the page decides the verdict.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(decide_invoke(call("greet", std::string(KEY), c.page), KEY, SITE)),
              c.local ? "Command greet not found" : "Command greet not allowed by ACL")
        << c.page;
  }
}

// The texts fail at successive steps: not JSON, not an object, no request, a non-string url, a
// request that is an object rather than a string, an inner text that is not JSON or not an object,
// a non-string cmd, a missing, negative or fractional callback, and an invalid UTF-8 byte in the
// url.
TEST(BridgeMessage, MalformedMessagesAreErrors) {
  const char* const bad[] = {
      "",
      "not json",
      "[]",
      R"({"url":"https://site.example/"})",
      R"({"url":7,"request":"{}"})",
      R"({"url":"https://site.example/","request":{"cmd":"x"}})",
      R"({"url":"https://site.example/","request":"not json"})",
      R"({"url":"https://site.example/","request":"[1]"})",
      R"({"url":"https://site.example/","request":"{\"cmd\":5,\"callback\":1,\"error\":2}"})",
      R"({"url":"https://site.example/","request":"{\"cmd\":\"x\",\"error\":2}"})",
      R"({"url":"https://site.example/","request":"{\"cmd\":\"x\",\"callback\":-1,\"error\":2}"})",
      R"({"url":"https://site.example/","request":"{\"cmd\":\"x\",\"callback\":1.5,\"error\":2}"})",
      "{\"url\":\"\xFF\",\"request\":\"{}\"}",
  };
  for (const char* text : bad)
    EXPECT_FALSE(parse_bridge_message(text, "main")) << text;
}

// A callback of 4294967295, the largest 32-bit unsigned value, must come through intact next to an
// error id of 9.
TEST(BridgeMessage, RoundTrip) {
  auto request = parse_bridge_message(
      R"({"url":"https://site.example/manager","request":"{\"cmd\":\"plugin:opener|open_url\",\"args\":{\"url\":\"tel:1\"},\"key\":\"k\",\"callback\":4294967295,\"error\":9}"})",
      "main");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, "plugin:opener|open_url");
  EXPECT_EQ(request->args, (nlohmann::json{{"url", "tel:1"}}));
  EXPECT_EQ(request->key, "k");
  EXPECT_EQ(request->callback, 4294967295u);
  EXPECT_EQ(request->error, 9u);
  EXPECT_EQ(request->page_url, "https://site.example/manager");
  EXPECT_EQ(request->window_label, "main");

  // A key of another type is a missing key, not an error: the call is dropped unanswered.
  auto keyless = parse_bridge_message(
      R"({"url":"x","request":"{\"cmd\":\"c\",\"key\":5,\"callback\":1,\"error\":2}"})", "main");
  // The outer url "x" does not stop parsing, so the parser accepts any string url here.
  ASSERT_TRUE(keyless);
  EXPECT_EQ(keyless->key, "");

  // A failed reply goes to the error id (9) and a successful one to the callback id (4294967295).
  // The second field is the payload, and nullptr becomes JSON null.
  EXPECT_EQ(nlohmann::json::parse(encode_bridge_reply(
                *request, {false, "Command plugin:opener|open_url not allowed by ACL"})),
            (nlohmann::json{{"id", 9},
                            {"payload", "Command plugin:opener|open_url not allowed by ACL"}}));
  EXPECT_EQ(nlohmann::json::parse(encode_bridge_reply(*request, {true, nullptr})),
            (nlohmann::json{{"id", 4294967295u}, {"payload", nullptr}}));
}

}  // namespace
}  // namespace quorvane::services

namespace quorvane::services {
namespace {

// The key is written into a single-quoted literal in place of the placeholder. In the expected
// text for "a'b\c<newline>d", the quote and the backslash are escaped and the newline is dropped.
TEST(BridgeClientScript, CarriesTheRunKeyInsideItsLiteral) {
  const std::string script = bridge_client_script("k3y-0123");
  EXPECT_NE(script.find("var KEY = 'k3y-0123';"), std::string::npos);
  EXPECT_EQ(script.find("__QUORVANE_INVOKE_KEY__"), std::string::npos);
  // A key can never end the literal early or break the line.
  const std::string odd = bridge_client_script("a'b\\c\nd");
  EXPECT_NE(odd.find("var KEY = 'a\\'b\\\\cd';"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::services
