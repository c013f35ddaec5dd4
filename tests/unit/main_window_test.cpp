/*
 * Tests the main window's pieces in app, all on the fake engine, whose log records window
 * operations as "window.<op>:<label>". It covers JavaScript string escaping and the page scripts
 * built with it, the helpers that act on the main window only when one exists, and the request and
 * hooks that build_main_window hands the engine. Hooks are called directly, as an engine would
 * call them. The process-failure test moves the clock passed to build_main_window and runs posted
 * tasks with run_tasks to see where the window navigates.
 */
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "navigation/navigation.h"
#include "offline/offline.h"
#include "support/fake_engine.h"

namespace quorvane {
namespace {

// Only printable ASCII from space to tilde survives. Control characters, DEL, NUL and every byte
// of a multi-byte sequence (U+2028 included) are dropped, while backslash and double quote are
// escaped. "</script>" is kept as it is.
TEST(JsStringLiteral, KeepsPrintableAsciiEscapesQuotesDropsTheRest) {
  struct Case {
    std::string_view input;
    std::string_view literal;
  } cases[] = {
      {"", R"("")"},
      {"https://app.quorvane.co", R"("https://app.quorvane.co")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"'single' stays", R"("'single' stays")"},
      {"line\nbreak\ttab\r\x01\x1f", R"("linebreaktab")"},
      {"del\x7f", R"("del")"},
      {"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80!", R"("caf  !")"},
      {std::string_view("nul\0byte", 8), R"("nulbyte")"},
      {"</script>", R"("</script>")"},
      {" ~", R"(" ~")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::js_string_literal(c.input), c.literal) << "Case: " << c.literal;
}

// The origin drops the default port 443 but keeps 8443. The version joins pre-release with '-' and
// build metadata with '+', leaving out either part when it is empty.
TEST(DesktopMarkerScript, OriginAndVersionAsLiterals) {
  struct Case {
    const char* site;
    config::SemVer version;
    const char* origin_literal;
    const char* version_literal;
  } cases[] = {
      {"https://app.quorvane.co/", {0, 1, 0, "", ""}, R"("https://app.quorvane.co")", R"("0.1.0")"},
      {"https://app.quorvane.co:443/",
       {0, 1, 0, "", ""},
       R"("https://app.quorvane.co")",
       R"("0.1.0")"},
      {"https://app.quorvane.co:8443/",
       {1, 4, 0, "beta.1", "20260101"},
       R"("https://app.quorvane.co:8443")",
       R"("1.4.0-beta.1+20260101")"},
      {"http://127.0.0.1:3000/",
       {2, 0, 1, "rc.2", ""},
       R"("http://127.0.0.1:3000")",
       R"("2.0.1-rc.2")"},
  };
  for (const auto& c : cases) {
    auto site = url::parse(c.site);
    ASSERT_TRUE(site) << c.site;
    // The expected script defines window.quorvaneDesktop as a frozen object that is not writable,
    // configurable or enumerable, and only when the page's origin equals the site's origin as a
    // literal.
    const std::string expected =
        std::string("if (window.location.origin === ") + c.origin_literal +
        ") { Object.defineProperty(window, 'quorvaneDesktop', { value: Object.freeze({ version: " +
        c.version_literal + " }), writable: false, configurable: false, enumerable: false }); }";
    EXPECT_EQ(app::desktop_marker_script(*site, c.version), expected) << "Case: " << c.site;
  }
}

TEST(DesktopMarkerScript, OpaqueOriginNeverMatchesAPage) {
  // An opaque origin serialises as "null".
  auto site = url::parse("data:text/html,x");
  ASSERT_TRUE(site);
  // The script is still built for a data: URL; its comparison is against the quoted text "null".
  EXPECT_NE(app::desktop_marker_script(*site, {0, 1, 0, "", ""})
                .find(R"(window.location.origin === "null")"),
            std::string::npos);
}

// Compared as exact text: the style is added at once when documentElement exists, and otherwise on
// DOMContentLoaded.
TEST(OverscrollStyleScript, IsTheExactText) {
  EXPECT_STREQ(app::OVERSCROLL_STYLE_SCRIPT,
               "(function () { var add = function () { var s = document.createElement('style'); "
               "s.textContent = 'html, body { overscroll-behavior: none; }'; (document.head || "
               "document.documentElement).appendChild(s); }; if (document.documentElement) { "
               "add(); } else { document.addEventListener('DOMContentLoaded', add); } })();");
}

// The config is built but no window is, so both helpers must return without writing any "window."
// entry to the log.
TEST(WindowOperations, DoNothingWithoutAMainWindow) {
  auto shell = std::make_shared<test::FakeEngine>();
  auto& app = shell->make_app(config::build_app_config());
  app::navigate_main_window(app, *url::parse("http://127.0.0.1:3000/callback?code=1"));
  app::bring_main_window_to_front(app);
  EXPECT_TRUE(shell->log_matching("window.").empty());
}

TEST(WindowOperations, ActOnTheMainWindowAndIgnoreItsErrors) {
  auto shell = std::make_shared<test::FakeEngine>();
  auto cfg = config::build_app_config();
  auto& app = shell->make_app(cfg);
  auto shared = std::make_shared<navigation::Shared>(*url::parse("http://127.0.0.1:3000/"));
  ASSERT_TRUE(app::build_main_window(app, *cfg.find_window("main"), shared));
  auto window = shell->window("main");
  // minimized makes bring_main_window_to_front unminimize first, and fail_next.show makes the next
  // show fail.
  window->minimized = true;
  window->fail_next.show = true;  // one failing step must not stop the next

  app::bring_main_window_to_front(app);
  app::navigate_main_window(app, *url::parse("http://127.0.0.1:3000/callback?code=1"));

  // The expected order is build, then unminimize, show and focus from bring_main_window_to_front,
  // then navigate. The failed show is still logged, and focus and navigate run after it.
  EXPECT_EQ(
      shell->log_matching("window."),
      (std::vector<std::string>{"window.build:main", "window.unminimize:main", "window.show:main",
                                "window.focus:main",
                                "window.navigate http://127.0.0.1:3000/callback?code=1:main"}));
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
}

TEST(BuildMainWindow, HiddenAtTheStartPageWithScriptsZoomKeysAndHooks) {
  auto shell = std::make_shared<test::FakeEngine>();
  auto cfg = config::build_app_config();
  auto& app = shell->make_app(cfg);
  auto site = *url::parse("http://127.0.0.1:3000/");
  auto shared = std::make_shared<navigation::Shared>(site);
  ASSERT_TRUE(app::build_main_window(app, *cfg.find_window("main"), shared));

  auto window = shell->window("main");
  ASSERT_TRUE(window);
  const auto& request = window->request();
  // The start URL is the site with "/manager" appended, not the site itself.
  EXPECT_EQ(request.start_url.serialize(), "http://127.0.0.1:3000/manager");
  // The window is built hidden: its config says not visible, and the fake window is not visible
  // after the build.
  EXPECT_FALSE(request.config.visible);
  EXPECT_EQ(request.config.width, 1280);
  EXPECT_EQ(request.config.height, 800);
  EXPECT_EQ(request.config.min_width, 960);
  EXPECT_EQ(request.config.min_height, 640);
  EXPECT_TRUE(request.zoom_hotkeys);
  // The marker script, built from the same site and version as cfg, comes before the overscroll
  // script.
  EXPECT_EQ(request.page_scripts,
            (std::vector<std::string>{app::desktop_marker_script(site, cfg.version),
                                      app::OVERSCROLL_STYLE_SCRIPT}));
  EXPECT_TRUE(request.hooks.navigation && request.hooks.page_load && request.hooks.new_window &&
              request.hooks.download && request.hooks.page_process_failed);
  EXPECT_FALSE(window->visible);
  // The policy's inputs as an engine deciding requests early reads them: the flag as it is now.
  ASSERT_TRUE(request.hooks.navigation_inputs);
  EXPECT_EQ(request.hooks.navigation_inputs().site_url.href(), site.href());
  EXPECT_FALSE(request.hooks.navigation_inputs().on_payment_page);
  request.hooks.page_load(
      *url::parse("https://" + std::string(navigation::PAYMENT_HOSTS[0]) + "/pay"),
      shell::PageLoadKind::Started);
  EXPECT_TRUE(request.hooks.navigation_inputs().on_payment_page);
  // Each hook keeps its own reference to the shared state.
  EXPECT_GE(shared.use_count(), 4);
}

// The page's process lost: the window loads the last page it let in again, through the policy, as
// a posted task; the third loss within a minute shows the offline page instead.
TEST(BuildMainWindow, LostPageProcessLoadsTheLastPageAgainThenTheOfflinePage) {
  using namespace std::chrono_literals;
  auto shell = std::make_shared<test::FakeEngine>();
  auto cfg = config::build_app_config();
  auto& app = shell->make_app(cfg);
  auto shared = std::make_shared<navigation::Shared>(*url::parse("http://127.0.0.1:3000/"));
  // now starts well past the clock's epoch and the lambda captures it by reference, so advancing
  // it between failures moves the time the window's failure rule sees.
  auto now = navigation::LimitClock::time_point{} + 1000h;
  ASSERT_TRUE(
      app::build_main_window(app, *cfg.find_window("main"), shared, [&now] { return now; }));
  auto window = shell->window("main");
  const auto& hooks = window->request().hooks;
  // Runs any tasks already queued, so later log checks see only what the failures post.
  shell->run_tasks();
  const auto offline = "window.navigate " + offline::offline_page_url().serialize() + ":main";

  // Before any page load: the start page.
  hooks.page_process_failed(shell::PageProcessFailure::Exited);
  EXPECT_TRUE(shell->log_matching("window.navigate").empty()) << "not inside the engine's call";
  shell->run_tasks();
  // With no page load told yet, the reload goes to the start page, /manager.
  EXPECT_EQ(shell->log_matching("window.navigate"),
            (std::vector<std::string>{"window.navigate http://127.0.0.1:3000/manager:main"}));

  // The last page the window loaded, query included, whatever notification told of it.
  hooks.page_load(*url::parse("http://127.0.0.1:3000/manager/projects?id=7"),
                  shell::PageLoadKind::Finished);
  // The failures after the page load come 10 s and 20 s after the first, so the third falls inside
  // one minute and gets the offline page.
  now += 10s;
  hooks.page_process_failed(shell::PageProcessFailure::Unresponsive);
  shell->run_tasks();
  // Third within the minute: the offline page.
  now += 10s;
  hooks.page_process_failed(shell::PageProcessFailure::Exited);
  shell->run_tasks();
  // A minute after the offline page the count has started afresh.
  now += 61s;
  hooks.page_process_failed(shell::PageProcessFailure::Exited);
  shell->run_tasks();
  // The fourth navigation goes back to projects?id=7, not to the offline page, because the offline
  // navigation came through no page_load hook.
  EXPECT_EQ(shell->log_matching("window.navigate"),
            (std::vector<std::string>{
                "window.navigate http://127.0.0.1:3000/manager:main",
                "window.navigate http://127.0.0.1:3000/manager/projects?id=7:main", offline,
                "window.navigate http://127.0.0.1:3000/manager/projects?id=7:main"}));
}

}  // namespace
}  // namespace quorvane
