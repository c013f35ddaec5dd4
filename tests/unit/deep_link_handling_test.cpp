/*
 * Tests how deep links drive the main window. handle_deep_links sends the window to the site's
 * callback page for the first usable callback link, or only brings it forward for an open link.
 * deep_link_from_args and parse_deep_link_payload decide which command lines and event payloads
 * count as links. handle_handover ties these to the deep-link service: a link is emitted as an
 * event, and a registered listener turns it into window operations. RecordingApp records window
 * operations and emitted events, so each check compares lists of strings.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/deep_link_handling.h"
#include "app/main_window.h"
#include "services/deep_link.h"
#include "support/recording_app.h"

namespace quorvane {
namespace {

using test::RecordingApp;

// Records a test failure naming the text when it does not parse.
url::Url parse_url(std::string_view text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

// The operations, in order, that bring the main window to the front.
const std::vector<std::string> TO_FRONT = {"unminimize", "show", "focus"};

// A navigation to the target, followed by the same three operations that bring the window forward.
std::vector<std::string> navigation_to(const std::string& target) {
  std::vector<std::string> ops = {"navigate " + target};
  ops.insert(ops.end(), TO_FRONT.begin(), TO_FRONT.end());
  return ops;
}

// Only code, error and error_description are kept, in their original order. state is dropped, and
// a repeated key keeps its first value, so code=1&code=2 gives code=1. Values are re-encoded: %20
// becomes +, ~ becomes %7E, and the invalid %FF becomes %EF%BF%BD. A callback with an empty first
// code, or with only error_description, does nothing. The scheme must be the given one with "//",
// and the host must be exactly lower-case callback or open. Among several links the first usable
// callback wins, and an open link is the fallback.
TEST(HandleDeepLinks, ActsOnTheFirstCallbackOrElseAnOpenLink) {
  const std::string site = "https://app.quorvane.example/";
  const std::string callback = site + "callback?";
  struct Case {
    std::vector<const char*> links;
    std::vector<std::string> expected;
  } cases[] = {
      {{"quorvane-desktop://callback?code=abc&state=xyz"}, navigation_to(callback + "code=abc")},
      {{"quorvane-desktop://callback/?error=access_denied&error_description=User+denied"},
       navigation_to(callback + "error=access_denied&error_description=User+denied")},
      {{"quorvane-desktop://callback?error_description=x&state=s&code=1&code=2&error=e"},
       navigation_to(callback + "error_description=x&code=1&error=e")},
      {{"quorvane-desktop://callback?code=a+b%2Bc%20d"},
       navigation_to(callback + "code=a+b%2Bc+d")},
      {{"quorvane-desktop://callback?code=%C3%A9t%C3%A9~*-._"},
       navigation_to(callback + "code=%C3%A9t%C3%A9%7E*-._")},
      {{"quorvane-desktop://callback?code=%FF"}, navigation_to(callback + "code=%EF%BF%BD")},
      {{"quorvane-desktop://callback?code=&code=late"}, {}},
      {{"quorvane-desktop://callback?code="}, {}},
      {{"quorvane-desktop://callback?error_description=only"}, {}},
      {{"quorvane-desktop://callback"}, {}},
      {{"quorvane-desktop://callback?code=&state=1", "quorvane-desktop://open"}, TO_FRONT},
      {{"quorvane-desktop://callback/extra?code=1"}, {}},
      {{"quorvane-desktop://Callback?code=1"}, {}},
      {{"quorvane-desktop:callback?code=1"}, {}},
      {{"other-scheme://callback?code=1"}, {}},
      {{"https://callback/?code=1"}, {}},
      {{"quorvane-desktop://open"}, TO_FRONT},
      {{"quorvane-desktop://open/some/path?code=1"}, TO_FRONT},
      {{"quorvane-desktop://OPEN"}, {}},
      {{"quorvane-desktop://open", "quorvane-desktop://callback?code=9"},
       navigation_to(callback + "code=9")},
      {{"quorvane-desktop://callback?code=1", "quorvane-desktop://callback?code=2"},
       navigation_to(callback + "code=1")},
      {{}, {}},
  };
  const url::Url site_url = parse_url(site);
  for (const auto& c : cases) {
    // A fresh app per case, so operations do not carry over between cases.
    RecordingApp app;
    std::vector<url::Url> urls;
    for (const char* link : c.links)
      urls.push_back(parse_url(link));
    app::handle_deep_links(app, urls, "quorvane-desktop", site_url);
    EXPECT_EQ(app.window->operations, c.expected)
        << "Case: " << (c.links.empty() ? "(none)" : c.links.front());
  }
}

// The window pointer is kept before removal, so its empty operation list can still be checked
// afterwards.
TEST(HandleDeepLinks, WithoutAMainWindowNothingHappens) {
  RecordingApp app;
  auto window = app.window;
  app.remove_window("main");
  app::handle_deep_links(app, {parse_url("quorvane-desktop://callback?code=1")}, "quorvane-desktop",
                         parse_url("https://app.quorvane.example/"));
  EXPECT_TRUE(window->operations.empty());
}

// A link counts only when there are exactly two arguments and the second has a listed scheme.
// Schemes match case-insensitively, and "quorvane-desktops" does not match "quorvane-desktop".
TEST(DeepLinkCommandLine, OnlyTheProgramPathAndOneLinkOfAConfiguredScheme) {
  const std::vector<std::string> schemes = {"quorvane-desktop", "quorvane-beta"};
  struct Case {
    std::vector<std::string> args;
    bool is_link;
  } cases[] = {
      {{"/usr/bin/quorvane", "quorvane-desktop://callback?code=1"}, true},
      {{"/usr/bin/quorvane", "QUORVANE-DESKTOP://open"}, true},
      {{"/usr/bin/quorvane", "quorvane-beta://open"}, true},
      {{"/usr/bin/quorvane"}, false},
      {{}, false},
      {{"/usr/bin/quorvane", "quorvane-desktop://open", "--extra"}, false},
      {{"/usr/bin/quorvane", "--flag"}, false},
      {{"/usr/bin/quorvane", "https://app.quorvane.example/callback"}, false},
      {{"/usr/bin/quorvane", "callback?code=1"}, false},
      {{"/usr/bin/quorvane", "quorvane-desktops://open"}, false},
      {{"/usr/bin/quorvane", ""}, false},
  };
  for (const auto& c : cases) {
    auto link = services::deep_link_from_args(c.args, schemes);
    EXPECT_EQ(link.has_value(), c.is_link) << "Case: " << (c.args.size() > 1 ? c.args[1] : "");
  }
}

// The payload must be a JSON array of strings that each parse as a URL. Any other top-level value
// or element rejects the whole payload, and an empty array gives zero links.
TEST(DeepLinkPayload, OnlyArraysOfUrlStringsCount) {
  struct Case {
    const char* payload;
    std::optional<std::size_t> count;
  } cases[] = {
      {R"(["quorvane-desktop://callback?code=1"])", 1},
      {R"(["quorvane-desktop://open", "https://x.example/"])", 2},
      {"[]", 0},
      {R"("quorvane-desktop://open")", std::nullopt},
      {R"({"url": "quorvane-desktop://open"})", std::nullopt},
      {R"(["quorvane-desktop://open", 3])", std::nullopt},
      {R"(["not a url"])", std::nullopt},
      {R"([["quorvane-desktop://open"]])", std::nullopt},
      {"[", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto urls = services::parse_deep_link_payload(c.payload);
    ASSERT_EQ(urls.has_value(), c.count.has_value()) << "Case: " << c.payload;
    if (urls) {
      EXPECT_EQ(urls->size(), *c.count) << "Case: " << c.payload;
    }
  }
}

TEST(DeepLinkService, HandOverAnnouncesALinkAndBringsTheWindowForward) {
  RecordingApp app;
  // The service is initialised against the app so that handovers can emit. The listener counts
  // batches and passes them to handle_deep_links.
  auto service = services::make_deep_link_service();
  ASSERT_TRUE(service->initialize(app).has_value());
  const url::Url site = parse_url("https://app.quorvane.example/");
  int batches = 0;
  services::on_deep_links(app, [&](const std::vector<url::Url>& urls) {
    ++batches;
    app::handle_deep_links(app, urls, "quorvane-desktop", site);
  });

  // Not a deep link: only to the front, no event.
  app::handle_handover(app, {"/usr/bin/quorvane"}, "/home/ann");
  // This call has three arguments, so it is no link even though the second argument is a deep
  // link.
  app::handle_handover(app, {"/usr/bin/quorvane", "quorvane-desktop://callback?code=1", "x"}, "");
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_EQ(batches, 0);
  std::vector<std::string> expected = TO_FRONT;
  // Each of the two handovers brings the window forward once, so the front operations appear
  // twice.
  expected.insert(expected.end(), TO_FRONT.begin(), TO_FRONT.end());
  EXPECT_EQ(app.window->operations, expected);

  app.window->operations.clear();
  // A valid link is emitted once as a JSON array. The listener navigates first, and the handover
  // then brings the window forward again.
  app::handle_handover(app, {"/usr/bin/quorvane", "quorvane-desktop://callback?code=abc&state=s"},
                       "");
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].first, "deep-link://new-url");
  EXPECT_EQ(app.emitted[0].second, R"(["quorvane-desktop://callback?code=abc&state=s"])");
  expected = navigation_to("https://app.quorvane.example/callback?code=abc");
  expected.insert(expected.end(), TO_FRONT.begin(), TO_FRONT.end());
  EXPECT_EQ(app.window->operations, expected);
  // Afterwards the service reports the handed-over link as the current one.
  auto current = services::current_deep_links(app);
  ASSERT_TRUE(current.has_value() && current->has_value());
  EXPECT_EQ((*current)->at(0).href(), "quorvane-desktop://callback?code=abc&state=s");

  // A malformed event from elsewhere is ignored.
  app.window->operations.clear();
  app.emit("deep-link://new-url", R"({"not": "an array"})");
  // The batch count stays at 1 because a non-array payload never reaches the listener.
  EXPECT_EQ(batches, 1);
  EXPECT_TRUE(app.window->operations.empty());
}

}  // namespace
}  // namespace quorvane
