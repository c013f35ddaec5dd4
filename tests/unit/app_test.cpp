// The start-up spine on the fake shell: the order of set-up, which failures end the process and
// which are ignored, and the services registered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "app/main_window.h"
#include "services/deep_link.h"
#include "services/window_state.h"
#include "support/fake_engine.h"

namespace quorvane {
namespace {

// The default configuration with only the updater's key replaced.
config::AppConfig config_with_pubkey(std::string pubkey) {
  auto config = config::build_app_config();
  config.plugins.updater.pubkey = std::move(pubkey);
  return config;
}

// Blank means made only of Unicode white space; the zero-width space is not white space, and a
// byte that is not valid UTF-8 counts as content.
TEST(UpdatesEnabled, OnlyAKeyWithContentAfterTrimmingWhiteSpace) {
  struct Case {
    const char* name;
    std::string pubkey;
    bool enabled;
  } cases[] = {
      {"empty", "", false},
      {"spaces", "   ", false},
      {"tab and line ends", "\t\r\n\v\f", false},
      {"no-break space", "\u00a0", false},
      {"ideographic space", "\u3000", false},
      {"every listed white space",
       "\u0085\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000 \u00a0", false},
      {"zero-width space is not white space", "\u200b", true},
      {"real key", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", true},
      {"key inside blanks", "\u3000 RWQ\t", true},
      {"bytes that are no character", "\xff", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::updates_enabled(config_with_pubkey(c.pubkey)), c.enabled) << "Case: " << c.name;

  auto no_section = config::build_app_config();
  // An updater section reset to its defaults turns updates off.
  no_section.plugins.updater = {};
  EXPECT_FALSE(app::updates_enabled(no_section));
}

// Setup steps that write to the fake shell's log, so their order shows among the window's.
struct RecordingSteps {
  // Shared with the test so steps and window calls write to the same log.
  std::shared_ptr<test::FakeEngine> shell;
  // What current_deep_links reports; empty makes it report no links at all.
  std::vector<url::Url> startup_links;
  // The handler set-up registers for later deep links, kept so the test can fire it.
  std::function<void(const std::vector<url::Url>&)> listener;
  bool restore_fails = false;

  app::SetupSteps steps() {
    app::SetupSteps s;
    // Logs the label, the flags and whether navigation::Shared exists yet; ":shared" in the log
    // shows it is installed before the state is restored.
    s.restore_state = [this](shell::App& app, shell::Window& window, std::uint32_t flags) {
      shell->record("restore:" + window.label() + ":" + std::to_string(flags) +
                    (app.try_state<navigation::Shared>() ? ":shared" : ""));
      // A restore error that set-up is expected to ignore.
      if (restore_fails)
        return Expected<void>(fail(ErrorKind::Io, "no state file"));
      return Expected<void>();
    };
    s.check_site_at_start = [this](shell::App&) { shell->record("check_site_at_start"); };
    // No links is an empty optional, not an empty list, and set-up then skips handle_deep_links.
    s.current_deep_links = [this](shell::App&) -> Expected<std::optional<std::vector<url::Url>>> {
      shell->record("current_deep_links");
      if (startup_links.empty())
        return std::optional<std::vector<url::Url>>{};
      return std::optional<std::vector<url::Url>>{startup_links};
    };
    s.on_deep_links = [this](shell::App&,
                             std::function<void(const std::vector<url::Url>&)> handler) {
      shell->record("on_deep_links");
      listener = std::move(handler);
    };
    s.handle_deep_links = [this](shell::App&, const std::vector<url::Url>& urls,
                                 const std::string& scheme, const url::Url& site) {
      shell->record("handle_deep_links:" + std::to_string(urls.size()) + ":" + scheme + ":" +
                    site.serialize());
    };
    s.start_update_check = [this](shell::App&) { shell->record("start_update_check"); };
    return s;
  }
};

TEST(SetupApp, RunsItsStepsInOrder) {
  auto shell = std::make_shared<test::FakeEngine>();
  auto& app = shell->make_app(config::build_app_config());
  // One link at start, no listener yet, and restoring succeeds.
  RecordingSteps rec{shell, {*url::parse("quorvane-desktop://callback?code=1")}, {}, false};

  ASSERT_TRUE(app::setup_app_with(app, true, rec.steps()));

  // The site URL comes from the default configuration and is passed to every deep-link call.
  const std::string site = "http://127.0.0.1:3000/";
  EXPECT_EQ(shell->log(), (std::vector<std::string>{
                              "window.build:main",
                              "restore:main:55:shared",
                              "window.show:main",
                              "window.focus:main",
                              "check_site_at_start",
                              "current_deep_links",
                              "handle_deep_links:1:quorvane-desktop:" + site,
                              "on_deep_links",
                              "start_update_check",
                          }));
  auto shared = app.try_state<navigation::Shared>();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->site_url.serialize(), site);
  // The shared navigation state starts with no copy of a last site and off the payment page.
  EXPECT_FALSE(shared->last_site_url_copy());
  EXPECT_FALSE(shared->on_payment_page.load());

  // Later deep links reach the same handler with the scheme and the site URL.
  ASSERT_TRUE(rec.listener);
  // Two later links reach the handler in one call, with the same scheme and site.
  rec.listener({*url::parse("quorvane-desktop://callback?code=2"),
                *url::parse("quorvane-desktop://callback?code=3")});
  EXPECT_EQ(shell->log().back(), "handle_deep_links:2:quorvane-desktop:" + site);
}

TEST(SetupApp, WithoutUpdatesOrStartupLinksSkipsThoseSteps) {
  auto shell = std::make_shared<test::FakeEngine>();
  auto& app = shell->make_app(config::build_app_config());
  RecordingSteps rec{shell, {}, {}, false};
  // Updates off and no links at start: neither step runs, and registering for later links is the
  // last step.
  ASSERT_TRUE(app::setup_app_with(app, false, rec.steps()));
  for (const auto& entry : shell->log()) {
    EXPECT_NE(entry, "start_update_check");
    EXPECT_FALSE(entry.starts_with("handle_deep_links"));
  }
  EXPECT_EQ(shell->log().back(), "on_deep_links");
}

TEST(SetupApp, IgnoresRestoreShowAndFocusErrors) {
  auto shell = std::make_shared<test::FakeEngine>();
  auto& app = shell->make_app(config::build_app_config());
  RecordingSteps rec{shell, {}, {}, true};
  // The window fails every show and focus from the moment it exists.
  app::SetupSteps steps = rec.steps();
  auto restore = steps.restore_state;
  // Arms the window's next show and focus to fail from inside restore, before set-up calls them;
  // the restore itself also fails.
  steps.restore_state = [&](shell::App& a, shell::Window& w, std::uint32_t flags) {
    auto& fake = static_cast<test::FakeWindow&>(w);
    fake.fail_next.show = true;
    fake.fail_next.focus = true;
    return restore(a, w, flags);
  };
  // Set-up still succeeds and carries on to the update check.
  ASSERT_TRUE(app::setup_app_with(app, true, steps));
  auto log = shell->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "check_site_at_start"), log.end());
  EXPECT_EQ(log.back(), "start_update_check");
  // The failed show leaves the window hidden.
  EXPECT_FALSE(shell->window("main")->visible);
}

TEST(SetupApp, AWindowThatCannotBeCreatedIsSetupsError) {
  auto shell = std::make_shared<test::FakeEngine>();
  auto& app = shell->make_app(config::build_app_config());
  // Building the window is the first step, so its failure is returned and nothing after it runs.
  app.fail_build_window = true;
  RecordingSteps rec{shell, {}, {}, false};
  auto result = app::setup_app_with(app, true, rec.steps());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "fake: the window could not be created");
  EXPECT_EQ(shell->log(), (std::vector<std::string>{"window.build:main"}));
}

using SetupAppDeathTest = ::testing::Test;

TEST(SetupAppDeathTest, ConfigurationFaultsEndTheProcessWithTheirMessages) {
  // The threadsafe style runs each death test in a fresh process of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(config::AppConfig&)> spoil;
    const char* message;
  } cases[] = {
      {"front-end is a folder", [](auto& c) { c.frontend_dist = "../dist"; },
       "build\\.frontendDist must be the site's URL"},
      {"no main window", [](auto& c) { c.windows.front().label = "Main"; },
       "has no window labelled \"main\""},
      {"no windows at all", [](auto& c) { c.windows.clear(); }, "has no window labelled \"main\""},
      {"empty schemes", [](auto& c) { c.plugins.deep_link.desktop.schemes.clear(); },
       "must set the desktop schemes of the deep-link"},
      {"no deep-link section", [](auto& c) { c.plugins.deep_link = {}; },
       "must set the desktop schemes of the deep-link"},
  };
  auto set_up = [](const config::AppConfig& config) {
    auto shell = std::make_shared<test::FakeEngine>();
    auto& app = shell->make_app(config);
    RecordingSteps rec{shell, {}, {}, false};
    (void)app::setup_app_with(app, false, rec.steps());
  };
  for (const auto& c : cases) {
    auto config = config::build_app_config();
    c.spoil(config);
    EXPECT_DEATH(set_up(config), c.message) << "Case: " << c.name;
  }
}

TEST(RunApp, RegistersServicesInOrderThenSetsUpAndRuns) {
  struct Case {
    const char* name;
    std::string pubkey;
    std::vector<std::string> services;
  } cases[] = {
      {"with a key",
       "RWQkey",
       {"service.add:single-instance", "service.add:deep-link", "service.add:opener",
        "service.add:window-state", "service.add:updater"}},
      {"blank key",
       " \u00a0\t",
       {"service.add:single-instance", "service.add:deep-link", "service.add:opener",
        "service.add:window-state"}},
  };
  // The start-up reachability check runs on a detached thread that may post its result after run
  // returns; the real application outlives it, so these shells live until the process ends.
  static std::vector<std::shared_ptr<test::FakeEngine>> outliving;
  // The real services run here: their lock, socket and state file go to folders of this test's
  // own, never to those of a Quorvane the user may have running.
  const auto folders =
      std::filesystem::temp_directory_path() / ("app-test-" + std::to_string(::getpid()));
  // The runtime folder is made owner-only before it is handed over as XDG_RUNTIME_DIR.
  std::filesystem::create_directories(folders / "runtime");
  std::filesystem::permissions(folders / "runtime", std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (folders / "runtime").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folders / "config").c_str(), 1);
  for (const auto& c : cases) {
    auto shell = std::make_shared<test::FakeEngine>();
    auto config = config_with_pubkey(c.pubkey);
    // The development endpoint is plain http, which the update service refuses at registration;
    // a closed loopback port keeps the update thread's one request local.
    config.plugins.updater.endpoints = {"https://127.0.0.1:9/desktop/latest.json"};
    // Kept in a static list so the shell lives as long as the process.
    outliving.push_back(shell);
    int code = app::run_app_with(shell->builder(), std::move(config));
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(shell->log_matching("service.add:"), c.services) << c.name;

    // Services initialise in registration order, before set-up; the window comes after.
    auto log = shell->log();
    // Index of the first matching log entry, or the log's size when there is none.
    auto pos = [&](const std::string& entry) {
      return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    EXPECT_LT(pos("service.init:single-instance"), pos("service.init:deep-link")) << c.name;
    EXPECT_LT(pos("service.init:window-state"), pos("setup")) << c.name;
    EXPECT_LT(pos("setup"), pos("window.build:main")) << c.name;
    EXPECT_LT(pos("window.show:main"), pos("run_event:Exit")) << c.name;
    // After running, the shared navigation state exists and a bridge handler is installed.
    EXPECT_TRUE(shell->app().try_state<navigation::Shared>()) << c.name;
    EXPECT_TRUE(shell->invoke_handler()) << c.name;
  }
  // Removes the folders that both cases' services wrote to.
  std::filesystem::remove_all(folders);
}

}  // namespace
}  // namespace quorvane
