// What every engine's window owes, checked once by the core and therefore the same on the fake
// engine as on GTK and Win32: a window that is gone refuses every operation with one error before
// the engine hears of it, a URL the engine reports that does not parse is refused without asking
// the navigation hook, and (debug builds) an operation from a thread other than the main one stops
// the program.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_core.h"
#include "support/fake_engine.h"

namespace quorvane {
namespace {

template <class T>
std::optional<Error> error_of(const Expected<T>& result) {
  if (result)
    return std::nullopt;
  return result.error();
}

class EngineGuarantees : public ::testing::Test {
 protected:
  void SetUp() override {
    shell->make_app(config::AppConfig{});
    shell::WindowBuildRequest request;
    request.config.label = "main";
    request.start_url = *url::parse("https://app.example.com/manager");
    request.hooks.navigation = [this](const url::Url& url) {
      asked.push_back(url.href());
      return url.host() == "app.example.com";
    };
    auto built = shell->app().build_window(std::move(request));
    ASSERT_TRUE(built) << built.error().message;
    window = shell->window("main");
    asked.clear();
  }

  std::shared_ptr<test::FakeEngine> shell = std::make_shared<test::FakeEngine>();
  std::shared_ptr<test::FakeWindow> window;
  std::vector<std::string> asked;  // what the navigation hook was asked, in order
};

TEST_F(EngineGuarantees, AWindowThatIsGoneRefusesEveryOperationWithOneError) {
  window->destroy();
  const auto operations_before = window->operations.size();
  // The program holds the window as shell::Window, as every engine's.
  shell::Window& w = *shell->app().get_window("main");
  const auto next = *url::parse("https://app.example.com/next");
  const std::vector<std::pair<const char*, std::function<std::optional<Error>()>>> cases = {
      {"show", [&] { return error_of(w.show()); }},
      {"hide", [&] { return error_of(w.hide()); }},
      {"set_focus", [&] { return error_of(w.set_focus()); }},
      {"unminimize", [&] { return error_of(w.unminimize()); }},
      {"navigate", [&] { return error_of(w.navigate(next)); }},
      {"inner_size", [&] { return error_of(w.inner_size()); }},
      {"outer_size", [&] { return error_of(w.outer_size()); }},
      {"outer_position", [&] { return error_of(w.outer_position()); }},
      {"is_maximized", [&] { return error_of(w.is_maximized()); }},
      {"is_minimized", [&] { return error_of(w.is_minimized()); }},
      {"is_visible", [&] { return error_of(w.is_visible()); }},
      {"is_decorated", [&] { return error_of(w.is_decorated()); }},
      {"is_fullscreen", [&] { return error_of(w.is_fullscreen()); }},
      {"set_size",
       [&] {
         return error_of(w.set_size({800, 600}));
       }},
      {"set_position",
       [&] {
         return error_of(w.set_position({10, 20}));
       }},
      {"maximize", [&] { return error_of(w.maximize()); }},
      {"unmaximize", [&] { return error_of(w.unmaximize()); }},
      {"set_fullscreen", [&] { return error_of(w.set_fullscreen(true)); }},
      {"set_decorations", [&] { return error_of(w.set_decorations(false)); }},
  };
  for (const auto& [name, call] : cases) {
    auto error = call();
    ASSERT_TRUE(error) << "Case: " << name;
    EXPECT_EQ(error->kind, ErrorKind::Platform) << "Case: " << name;
    EXPECT_EQ(error->message, "the window \"main\" is gone") << "Case: " << name;
  }
  // None of them reached the engine, and no navigation was asked about.
  EXPECT_EQ(window->operations.size(), operations_before);
  EXPECT_TRUE(asked.empty());
}

TEST_F(EngineGuarantees, AUrlTheEngineReportsThatDoesNotParseIsRefusedWithoutAskingTheHook) {
  struct Case {
    const char* text;
    bool allowed;
    bool asked;
  } cases[] = {
      {"https://app.example.com/next", true, true},
      {"https://elsewhere.example/", false, true},  // the hook's own refusal
      {"not a url", false, false},
      {"https://exa mple.com/", false, false},
      {"http://[1::", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    asked.clear();
    EXPECT_EQ(window->engine_navigates(std::string_view(c.text)), c.allowed) << "Case: " << c.text;
    EXPECT_EQ(!asked.empty(), c.asked) << "Case: " << c.text;
  }
  EXPECT_EQ(window->loaded().back().href(), "https://app.example.com/next");

  // The helper every engine hands its URLs through: no text at all is no URL, and without a
  // navigation hook only what parses is let through.
  EXPECT_FALSE(shell::engine_url(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(shell::navigation_allowed({}, shell::engine_url("not a url")));
  EXPECT_TRUE(shell::navigation_allowed({}, shell::engine_url("https://any.example/")));
}

#ifdef NDEBUG
TEST(EngineGuaranteesOffMainThread, CheckedInDebugBuildsOnly) {
  GTEST_SKIP() << "release builds do not check the calling thread";
}
#else
TEST(EngineGuaranteesOffMainThread, AWindowOperationFromAnotherThreadStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](const std::function<void(test::FakeEngine&)>& off_main_thread) {
    auto shell = std::make_shared<test::FakeEngine>();
    shell->make_app(config::AppConfig{});
    shell::WindowBuildRequest request;
    request.config.label = "main";
    request.start_url = *url::parse("https://app.example.com/manager");
    if (!shell->app().build_window(std::move(request)))
      std::abort();
    // On the main thread all is well.
    if (!shell->window("main")->is_visible())
      std::abort();
    std::thread([&] { off_main_thread(*shell); }).join();
  };
  EXPECT_DEATH(run([](test::FakeEngine& s) { (void)s.window("main")->show(); }),
               "window shell: show called off the main thread");
  EXPECT_DEATH(run([](test::FakeEngine& s) { (void)s.window("main")->outer_position(); }),
               "window shell: outer_position called off the main thread");
  EXPECT_DEATH(run([](test::FakeEngine& s) {
                 shell::WindowBuildRequest second;
                 second.config.label = "second";
                 (void)s.app().build_window(std::move(second));
               }),
               "window shell: build_window called off the main thread");

  // A window no application registered (a test's own) is any thread's.
  test::FakeWindow own("own");
  bool shown = false;
  std::thread([&] { shown = own.show().has_value(); }).join();
  EXPECT_TRUE(shown);
}
#endif

}  // namespace
}  // namespace quorvane
