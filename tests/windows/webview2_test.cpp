// The WebView2 glue against the fake engine, under Wine: what it sets up, in which order, what it
// decides for each engine event and what it reports to the window's hooks, and how it fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "platform/windows/win32/adapter.h"
#include "platform/windows/win32/engine.h"
#include "platform/windows/win_text.h"
#include "win32_fixture.h"

namespace shell = quorvane::shell;
namespace fake = quorvane::fake_webview2;
using quorvane::wintest::pump_idle;
using quorvane::wintest::pump_until;

namespace {

std::wstring wide(const std::string& s) {
  return quorvane::windows::widen(s);
}

struct Seen {
  std::vector<std::string> asked;  // navigation hook
  std::vector<std::pair<std::string, shell::PageLoadKind>> loads;
  std::vector<std::string> new_windows;  // "url" for the user's, "url (script)" for a script's
  std::vector<std::string> process_failures;
  std::vector<std::string> download_events;  // "requested url" / "finished url path ok"
  std::vector<shell::InvokeRequest> calls;
  std::vector<shell::InvokeResponder> responders;
};

// Refuses any path that starts with /refused and every new window; sends downloads to C:\chosen.
shell::WindowHooks hooks_for(Seen& seen) {
  shell::WindowHooks hooks;
  hooks.navigation = [&seen](const quorvane::url::Url& url) {
    seen.asked.push_back(url.href());
    return !url.path().starts_with("/refused");
  };
  hooks.page_load = [&seen](const quorvane::url::Url& url, shell::PageLoadKind kind) {
    seen.loads.emplace_back(url.href(), kind);
  };
  hooks.new_window = [&seen](const shell::NewWindowRequest& request) {
    seen.new_windows.push_back(request.url.href() + (request.user_initiated ? "" : " (script)"));
    return shell::NewWindowResponse::Deny;
  };
  hooks.page_process_failed = [&seen](shell::PageProcessFailure failure) {
    seen.process_failures.push_back(failure == shell::PageProcessFailure::Exited ? "exited"
                                                                                 : "unresponsive");
  };
  hooks.download = [&seen](shell::Window&, shell::DownloadEvent& event) {
    if (event.kind == shell::DownloadEvent::Kind::Requested) {
      seen.download_events.push_back("requested " + event.url);
      if (event.url.ends_with("/refused.bin"))
        return false;
      *event.destination = std::filesystem::path(L"C:\\chosen") / event.destination->filename();
    } else {
      seen.download_events.push_back("finished " + event.url + " " +
                                     (event.path ? event.path->string() : "-") + " " +
                                     (event.success ? "ok" : "failed"));
    }
    return true;
  };
  return hooks;
}

// The whole Win32 shell with the glue and the fake engine: a real window, real messages.
class WebView2Test : public quorvane::wintest::ShellFixture {
 protected:
  // Builds the main window, with two page scripts, the zoom keys and the hooks above.
  void build(shell::InvokeHandler invoke = nullptr) {
    ASSERT_NO_FATAL_FAILURE(make_app("co.quorvane.webview2-test", std::move(invoke)));
    auto request = main_window_request();
    request.page_scripts = {"window.first = 1;", "window.second = 2; // ends in a comment"};
    request.zoom_hotkeys = true;
    request.hooks = hooks_for(seen_);
    auto built = app_->build_window(std::move(request));
    ASSERT_TRUE(built.has_value()) << built.error().message;
    window_ = *built;
  }
  // Builds the main window and waits for its start page.
  void start(shell::InvokeHandler invoke = nullptr) {
    ASSERT_NO_FATAL_FAILURE(build(std::move(invoke)));
    ASSERT_TRUE(
        pump_until([] { return fake::records().source == L"http://127.0.0.1:3000/manager"; }));
    seen_ = {};  // the start page's load is checked on its own
  }

  Seen seen_;
};

}  // namespace

TEST_F(WebView2Test, SetsUpProfileSettingsAndBoundsThenLoadsTheStartPageAfterTheScripts) {
  fake::reset({.auto_load = true});
  ASSERT_NO_FATAL_FAILURE(build());
  // Nothing loads inside the builder's own call.
  EXPECT_TRUE(fake::records().navigations.empty());
  ASSERT_TRUE(
      pump_until([] { return fake::records().source == L"http://127.0.0.1:3000/manager"; }));
  const auto& r = fake::records();

  // The profile is the user's own, under local application data, never beside the program.
  auto local = quorvane::os::data_folder();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(r.user_data_folder, (*local / L"co.quorvane.webview2-test").wstring());
  EXPECT_EQ(r.target_version, L"156.0.4314.35");

  EXPECT_EQ(r.dev_tools, false);
  EXPECT_EQ(r.zoom_control, true);
  EXPECT_EQ(r.accelerator_keys, true);
  EXPECT_EQ(r.swipe, false);
  EXPECT_EQ(r.web_messages, true);
  EXPECT_TRUE(r.visible);
  auto inner = *window_->inner_size();
  EXPECT_EQ(r.bounds.right - r.bounds.left, static_cast<LONG>(inner.width));
  EXPECT_EQ(r.bounds.bottom - r.bounds.top, static_cast<LONG>(inner.height));

  // The window's scripts first, in order, then the bridge's client and relay; each runs in the
  // top-level document only, and the first navigation waits for every registration.
  ASSERT_EQ(r.scripts.size(), 4u);
  for (const auto& script : r.scripts)
    EXPECT_TRUE(script.starts_with(L"if (window === window.top) {\n")) << script;
  EXPECT_NE(r.scripts[0].find(L"window.first = 1;"), std::wstring::npos);
  EXPECT_NE(r.scripts[1].find(L"window.second = 2; // ends in a comment\n}"), std::wstring::npos);
  EXPECT_NE(r.scripts[2].find(wide(app_->invoke_key())), std::wstring::npos);
  EXPECT_NE(r.scripts[3].find(L"chrome.webview"), std::wstring::npos);
  ASSERT_EQ(r.navigations, (std::vector<std::wstring>{L"http://127.0.0.1:3000/manager"}));
  EXPECT_EQ(r.completed_at_navigate[0], 4);

  // The start page went through the hook and was reported started, then finished.
  EXPECT_EQ(seen_.asked, (std::vector<std::string>{"http://127.0.0.1:3000/manager"}));
  ASSERT_EQ(seen_.loads.size(), 2u);
  EXPECT_EQ(seen_.loads[0].second, shell::PageLoadKind::Started);
  EXPECT_EQ(seen_.loads[1].second, shell::PageLoadKind::Finished);

  // The view follows the client area.
  ASSERT_TRUE(window_->set_size({700, 480}));
  EXPECT_EQ(fake::records().bounds.right, 700);
  EXPECT_EQ(fake::records().bounds.bottom, 480);
  const int moved = fake::records().parent_moved;
  ASSERT_TRUE(window_->set_position({40, 50}));
  EXPECT_GT(fake::records().parent_moved, moved);
}

TEST_F(WebView2Test, TopLevelNavigationsAreDecidedAndOnlyAllowedOnesReportLoads) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const wchar_t* uri;
    bool cancelled;
    bool hook_asked;
  };
  const Case cases[] = {
      {L"http://127.0.0.1:3000/sign-in", false, true},
      {L"http://127.0.0.1:3000/refused/page", true, true},
      {L"http://[::1", true, false},  // the engine's text does not parse: refused unasked
      {L"data:text/html,offline", false, true},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    seen_ = {};
    const std::uint64_t this_id = id++;
    EXPECT_EQ(fake::navigation_starting(c.uri, this_id), c.cancelled)
        << quorvane::windows::narrow(c.uri);
    EXPECT_EQ(seen_.asked.size(), c.hook_asked ? 1u : 0u) << quorvane::windows::narrow(c.uri);
    fake::navigation_completed(this_id, !c.cancelled);
    // Started and finished only for a navigation that went ahead.
    EXPECT_EQ(seen_.loads.size(), c.cancelled ? 0u : 2u) << quorvane::windows::narrow(c.uri);
  }

  // A redirect fires the event again with the same id: each hop is decided, a refused hop cancels
  // and the navigation's completion is then no page load.
  seen_ = {};
  EXPECT_FALSE(fake::navigation_starting(L"http://127.0.0.1:3000/sign-in", 77));
  EXPECT_TRUE(fake::navigation_starting(L"http://127.0.0.1:3000/refused/after-redirect", 77));
  fake::navigation_completed(77, false);
  EXPECT_EQ(seen_.asked.size(), 2u);
  ASSERT_EQ(seen_.loads.size(), 1u);
  EXPECT_EQ(seen_.loads[0].second, shell::PageLoadKind::Started);

  // Frames are never refused and never reach the hook.
  seen_ = {};
  EXPECT_FALSE(fake::frame_navigation_starting(L"http://127.0.0.1:3000/refused/in-a-frame"));
  EXPECT_TRUE(seen_.asked.empty());
  EXPECT_TRUE(seen_.loads.empty());

  // A completion the glue never saw start (another engine's id) is ignored.
  fake::navigation_completed(123456, true);
  EXPECT_TRUE(seen_.loads.empty());

  // The program's own navigation passes the hook like any other.
  ASSERT_TRUE(window_->navigate(*quorvane::url::parse("http://127.0.0.1:3000/refused/by-program")));
  ASSERT_TRUE(pump_until([&] { return !seen_.asked.empty(); }));
  pump_idle();
  EXPECT_EQ(fake::records().source, L"http://127.0.0.1:3000/manager");
}

TEST_F(WebView2Test, NewWindowsAreHandledWithoutAWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(fake::new_window_requested(L"https://example.com/elsewhere"));
  EXPECT_EQ(seen_.new_windows, (std::vector<std::string>{"https://example.com/elsewhere"}));
  EXPECT_TRUE(fake::new_window_requested(L"not a url"));
  EXPECT_EQ(seen_.new_windows.size(), 1u);
  // Whether the user started it comes with the request.
  EXPECT_TRUE(fake::new_window_requested(L"https://example.com/timer", false));
  EXPECT_EQ(seen_.new_windows.back(), "https://example.com/timer (script)");
}

// Each kind of process failure: the page's renderer lost or hung reaches the window's hook (a
// main-thread task later, never inside the engine's event); a frame's renderer and the helper
// processes do not; the browser process makes the view again, then the hook is told.
TEST_F(WebView2Test, ProcessFailuresReachTheHookAndABrowserExitMakesTheViewAgain) {
  std::vector<shell::InvokeResponder> responders;
  ASSERT_NO_FATAL_FAILURE(
      start([&](shell::App&, const shell::InvokeRequest&, shell::InvokeResponder respond) {
        responders.push_back(std::move(respond));
      }));
  const auto scripts = fake::records().scripts;
  const int handlers = fake::records().handlers;
  ASSERT_EQ(fake::records().controllers, 1);
  struct Case {
    fake::ProcessFailure kind;
    std::vector<std::string> told;
  } cases[] = {
      {fake::ProcessFailure::RenderExited, {"exited"}},
      {fake::ProcessFailure::RenderUnresponsive, {"unresponsive"}},
      {fake::ProcessFailure::FrameRenderExited, {}},
      {fake::ProcessFailure::GpuExited, {}},
  };
  for (const auto& c : cases) {
    seen_ = {};
    fake::process_failed(c.kind);
    EXPECT_TRUE(seen_.process_failures.empty()) << "not inside the engine's event";
    pump_idle();
    EXPECT_EQ(seen_.process_failures, c.told) << static_cast<int>(c.kind);
  }
  EXPECT_EQ(fake::records().environments, 1);

  // A call the lost page made is never answered: not to the engine's error page, nor to the
  // page loaded next.
  ASSERT_TRUE(fake::load(L"http://127.0.0.1:3000/manager"));
  fake::web_message(L"http://127.0.0.1:3000/manager",
                    L"{\"url\":\"\",\"request\":\"{\\\"cmd\\\":\\\"x\\\",\\\"key\\\":"
                    L"\\\"k\\\",\\\"callback\\\":1,\\\"error\\\":2}\"}");
  ASSERT_EQ(responders.size(), 1u);
  fake::process_failed(fake::ProcessFailure::RenderExited);
  pump_idle();
  responders[0](shell::InvokeResponse{true, nullptr});
  EXPECT_TRUE(fake::records().posted.empty());

  seen_ = {};
  fake::process_failed(fake::ProcessFailure::BrowserExited);
  ASSERT_TRUE(window_->navigate(*quorvane::url::parse("http://127.0.0.1:3000/sign-in")));
  ASSERT_TRUE(
      pump_until([] { return fake::records().source == L"http://127.0.0.1:3000/sign-in"; }));
  const auto& r = fake::records();
  EXPECT_EQ(seen_.process_failures, (std::vector<std::string>{"exited"}));
  EXPECT_EQ(r.environments, 2);
  EXPECT_EQ(r.controllers, 2);
  EXPECT_TRUE(r.visible);
  // The same settings, scripts and handlers on the new view, and the load waited for them all.
  EXPECT_EQ(r.zoom_control, true);
  EXPECT_EQ(r.swipe, false);
  ASSERT_EQ(r.scripts.size(), 2 * scripts.size());
  EXPECT_TRUE(std::equal(scripts.begin(), scripts.end(), r.scripts.begin() + scripts.size()));
  EXPECT_EQ(r.handlers, handlers);
  EXPECT_EQ(r.completed_at_navigate.back(), r.scripts_completed);
  // The new view answers events as the first did.
  EXPECT_TRUE(fake::new_window_requested(L"https://example.com/after"));
  EXPECT_EQ(seen_.new_windows, (std::vector<std::string>{"https://example.com/after"}));
}

// How the engine raises its navigation events, as documented, and the page loads the window is
// told of: a page is "finished" only by a navigation of its own that completed successfully.
TEST_F(WebView2Test, PageLoadsFollowOnlyNavigationsThatCompletedThemselves) {
  ASSERT_NO_FATAL_FAILURE(start());
  using Loads = std::vector<std::pair<std::string, shell::PageLoadKind>>;
  constexpr auto STARTED = shell::PageLoadKind::Started;
  constexpr auto FINISHED = shell::PageLoadKind::Finished;
  struct Case {
    const char* name;
    std::function<void()> engine;
    Loads loads;
  };
  const Case cases[] = {
      {"redirect hops share the id; the last hop is the page",
       [] {
         fake::load(L"http://127.0.0.1:3000/sign-in",
                    {L"http://127.0.0.1:3000/sso", L"http://127.0.0.1:3000/manager?signed-in"});
       },
       {{"http://127.0.0.1:3000/sign-in", STARTED},
        {"http://127.0.0.1:3000/manager?signed-in", FINISHED}}},
      {"a refused redirect hop ends the navigation without a page",
       [] { fake::load(L"http://127.0.0.1:3000/sign-in", {L"http://127.0.0.1:3000/refused/x"}); },
       {{"http://127.0.0.1:3000/sign-in", STARTED}}},
      {"a navigation superseded by a newer one reports nothing for the newer page",
       [] {
         fake::supersede(L"http://127.0.0.1:3000/payment/checkout", L"http://127.0.0.1:3000/plans");
       },
       {{"http://127.0.0.1:3000/payment/checkout", STARTED},
        {"http://127.0.0.1:3000/plans", STARTED},
        {"http://127.0.0.1:3000/plans", FINISHED}}},
      {"a navigation that turns into a download leaves the current page",
       [] {
         fake::navigation_to_download(L"http://127.0.0.1:3000/files/report.pdf",
                                      L"C:\\engine\\report.pdf");
       },
       {{"http://127.0.0.1:3000/files/report.pdf", STARTED}}},
      {"a navigation that cannot connect shows no page of its own",
       [] {
         EXPECT_FALSE(fake::navigation_starting(L"http://127.0.0.1:3000/plans", 501));
         fake::navigation_completed(501, false, fake::WebError::Unreachable);
       },
       {{"http://127.0.0.1:3000/plans", STARTED}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.loads.clear();
    c.engine();
    EXPECT_EQ(seen_.loads, c.loads);
  }
}

TEST_F(WebView2Test, LaunchingAnotherApplicationIsAlwaysCancelled) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Top-level links were decided by the navigation hook; a frame's scheme link does nothing.
  EXPECT_TRUE(fake::launching_external_uri_scheme(L"mailto:help@example.com",
                                                  L"http://127.0.0.1:3000", true));
  EXPECT_TRUE(
      fake::launching_external_uri_scheme(L"ms-settings:privacy", L"https://ads.example", false));
}

TEST_F(WebView2Test, MinimisedOrHiddenTheViewIsHiddenAndKeepsItsBounds) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto* native = static_cast<quorvane::win32::Win32Window*>(window_.get());
  ASSERT_TRUE(window_->show());
  ASSERT_TRUE(window_->set_size({640, 400}));
  const RECT shown = fake::records().bounds;
  EXPECT_TRUE(fake::records().visible);

  ShowWindow(native->handle(), SW_MINIMIZE);
  pump_idle();
  EXPECT_FALSE(fake::records().visible);
  EXPECT_TRUE(EqualRect(&fake::records().bounds, &shown));  // not the empty client area

  ShowWindow(native->handle(), SW_RESTORE);
  pump_idle();
  EXPECT_TRUE(fake::records().visible);
  EXPECT_TRUE(EqualRect(&fake::records().bounds, &shown));

  ShowWindow(native->handle(), SW_MINIMIZE);
  ASSERT_TRUE(window_->maximize());
  pump_idle();
  EXPECT_TRUE(fake::records().visible);
  RECT client{};
  GetClientRect(native->handle(), &client);
  EXPECT_TRUE(EqualRect(&fake::records().bounds, &client));

  ASSERT_TRUE(window_->hide());
  EXPECT_FALSE(fake::records().visible);
  ASSERT_TRUE(window_->show());
  EXPECT_TRUE(fake::records().visible);
}

TEST_F(WebView2Test, DownloadsTakeTheHooksPathAndReportTheirEnd) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto first =
      fake::download_starting(L"http://127.0.0.1:3000/files/report.pdf", L"C:\\engine\\report.pdf");
  EXPECT_FALSE(first.cancelled);
  EXPECT_EQ(first.path, L"C:\\chosen\\report.pdf");
  auto second =
      fake::download_starting(L"http://127.0.0.1:3000/files/two.zip", L"C:\\engine\\two.zip");
  auto refused =
      fake::download_starting(L"http://127.0.0.1:3000/refused.bin", L"C:\\engine\\refused.bin");
  EXPECT_TRUE(refused.cancelled);

  // The engine's reported path wins; without one the hook gets none and falls back itself.
  fake::download_finished(first.id, true, L"C:\\chosen\\report (1).pdf");
  fake::download_finished(second.id, false);
  // A second state change of a finished download is not reported again.
  fake::download_finished(first.id, true);
  EXPECT_EQ(seen_.download_events,
            (std::vector<std::string>{
                "requested http://127.0.0.1:3000/files/report.pdf",
                "requested http://127.0.0.1:3000/files/two.zip",
                "requested http://127.0.0.1:3000/refused.bin",
                "finished http://127.0.0.1:3000/files/report.pdf C:\\chosen\\report (1).pdf ok",
                "finished http://127.0.0.1:3000/files/two.zip C:\\chosen\\two.zip failed",
            }));
}

// A download ends when it completes or is interrupted for good; a pause (an interruption that can
// resume) is not its end.
TEST_F(WebView2Test, APausedDownloadHasNotEnded) {
  ASSERT_NO_FATAL_FAILURE(start());
  using State = fake::DownloadState;
  struct Step {
    State state;
    bool can_resume;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* end;  // the one finished report, or nullptr for none
  };
  const Case cases[] = {
      {"paused, resumed, completed",
       {{State::Interrupted, true}, {State::InProgress, false}, {State::Completed, false}},
       "ok"},
      {"paused, then cancelled",
       {{State::Interrupted, true}, {State::Interrupted, false}},
       "failed"},
      {"paused and never resumed", {{State::Interrupted, true}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.download_events.clear();
    auto started =
        fake::download_starting(L"http://127.0.0.1:3000/files/big.iso", L"C:\\engine\\big.iso");
    ASSERT_FALSE(started.cancelled);
    for (const auto& step : c.steps)
      fake::download_state(started.id, step.state, step.can_resume);
    std::vector<std::string> expected{"requested http://127.0.0.1:3000/files/big.iso"};
    if (c.end)
      expected.push_back(
          std::string("finished http://127.0.0.1:3000/files/big.iso C:\\chosen\\big.iso ") + c.end);
    EXPECT_EQ(seen_.download_events, expected);
  }
}

TEST_F(WebView2Test, BridgeAnswersTheCurrentDocumentOnly) {
  std::vector<shell::InvokeRequest> calls;
  std::vector<shell::InvokeResponder> responders;
  ASSERT_NO_FATAL_FAILURE(
      start([&](shell::App&, const shell::InvokeRequest& request, shell::InvokeResponder respond) {
        calls.push_back(request);
        responders.push_back(std::move(respond));
      }));
  auto message = [](const char* claimed_url, int callback) {
    return L"{\"url\":\"" + wide(claimed_url) +
           L"\",\"request\":\"{\\\"cmd\\\":\\\"plugin:opener|open_url\\\",\\\"args\\\":{},"
           L"\\\"key\\\":\\\"k\\\",\\\"callback\\\":" +
           std::to_wstring(callback) + L",\\\"error\\\":" + std::to_wstring(callback + 1) + L"}\"}";
  };
  // The page claims another address; the engine's word for the sender is what counts.
  fake::web_message(L"http://127.0.0.1:3000/manager", message("https://evil.example/", 10));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].page_url, "http://127.0.0.1:3000/manager");
  EXPECT_EQ(calls[0].command, "plugin:opener|open_url");
  EXPECT_EQ(calls[0].window_label, "main");
  responders[0](shell::InvokeResponse{false, "Command plugin:opener|open_url not allowed by ACL"});
  ASSERT_EQ(fake::records().posted.size(), 1u);
  EXPECT_NE(fake::records().posted[0].find(L"\"id\":11"), std::wstring::npos);
  // A responder answers once.
  responders[0](shell::InvokeResponse{true, nullptr});
  EXPECT_EQ(fake::records().posted.size(), 1u);

  // Messages from a document that is not the one shown, and malformed ones, are dropped.
  fake::web_message(L"https://other.example/manager", message("http://127.0.0.1:3000/", 20));
  fake::web_message(L"http://127.0.0.1:3000/manager", L"not json");
  fake::web_message(L"http://127.0.0.1:3000/manager", L"{\"url\":\"x\"}");
  // Posted as an object rather than text: not the bridge's.
  fake::web_message(L"http://127.0.0.1:3000/manager", message("", 15), false);
  EXPECT_EQ(calls.size(), 1u);

  // A call from this document whose answer comes after the page was replaced gets no answer:
  // the new document never sees it.
  fake::web_message(L"http://127.0.0.1:3000/manager", message("", 30));
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_TRUE(fake::load(L"http://127.0.0.1:3000/sign-in"));
  responders[1](shell::InvokeResponse{false, "late"});
  EXPECT_EQ(fake::records().posted.size(), 1u);

  // The offline page (a data URL, an opaque origin) is still answered.
  ASSERT_TRUE(fake::load(L"data:text/html,offline"));
  fake::web_message(L"data:text/html,offline", message("", 40));
  ASSERT_EQ(calls.size(), 3u);
  responders[2](shell::InvokeResponse{false, "refused"});
  EXPECT_EQ(fake::records().posted.size(), 2u);
}

TEST_F(WebView2Test, ClosingTheWindowClosesTheControllerAndSilencesLateEvents) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_GT(fake::records().handlers, 0);
  auto* native = static_cast<quorvane::win32::Win32Window*>(window_.get());
  SendMessageW(native->handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(fake::records().closed);
  // Closed in WM_DESTROY, while the engine's own windows in the client area still existed.
  EXPECT_TRUE(fake::records().view_alive_at_close);
  EXPECT_EQ(fake::records().handlers, 0);
  seen_ = {};
  // Whatever the engine still delivers reaches nobody.
  EXPECT_FALSE(fake::navigation_starting(L"http://127.0.0.1:3000/refused/late", 5));
  EXPECT_TRUE(seen_.asked.empty());
}

namespace {

// The glue on its own, for the failures: they end set-up, which the whole shell would turn into
// the end of the process.
struct Failure {
  const char* name;
  fake::Options options;
  bool sync;             // create_webview2_view itself fails
  bool runtime_missing;  // ... as a missing runtime
};

}  // namespace

TEST(WebView2Failures, EndSetUpAndNeverNavigate) {
  ASSERT_NO_FATAL_FAILURE(quorvane::wintest::enter_single_threaded_apartment());
  const HRESULT no_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const Failure cases[] = {
      {"no runtime version", {.runtime_installed = false}, true, true},
      {"environment refused at once (Wine without a runtime)",
       {.environment_result = no_runtime},
       true,
       true},
      {"environment refused at once for another reason",
       {.environment_result = E_ACCESSDENIED},
       true,
       false},
      {"environment fails later", {.environment_status = no_runtime}, false, true},
      {"controller fails later", {.controller_status = E_FAIL}, false, false},
      {"a script registration fails", {.script_status = E_FAIL}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset(c.options);
    HWND parent = CreateWindowExW(0, L"Static", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    std::vector<quorvane::Error> failures;
    quorvane::win32::EngineHost host;
    host.parent = parent;
    host.user_data_folder = L"C:\\profile";
    host.page_scripts = {"1;"};
    host.failed = [&](quorvane::Error e) { failures.push_back(e); };
    auto view = quorvane::win32::create_webview2_view(fake::entry_points(), host);
    if (c.sync) {
      ASSERT_FALSE(view.has_value());
      EXPECT_EQ(view.error().kind == quorvane::win32::RUNTIME_MISSING, c.runtime_missing)
          << view.error().message;
    } else {
      ASSERT_TRUE(view.has_value());
      (*view)->navigate(*quorvane::url::parse("http://127.0.0.1:3000/manager"));
      ASSERT_TRUE(pump_until([&] { return !failures.empty(); }));
      pump_idle();
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].kind == quorvane::win32::RUNTIME_MISSING, c.runtime_missing)
          << failures[0].message;
    }
    EXPECT_TRUE(fake::records().navigations.empty());
    view = std::unexpected(quorvane::Error{});
    DestroyWindow(parent);
  }
  fake::reset();
}

TEST(WebView2Failures, AViewDroppedWhileTheEngineStartsClosesTheLateController) {
  ASSERT_NO_FATAL_FAILURE(quorvane::wintest::enter_single_threaded_apartment());
  fake::reset();
  HWND parent = CreateWindowExW(0, L"Static", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  quorvane::win32::EngineHost host;
  host.parent = parent;
  host.user_data_folder = L"C:\\profile";
  bool failed = false;
  host.failed = [&](quorvane::Error) { failed = true; };
  {
    auto view = quorvane::win32::create_webview2_view(fake::entry_points(), host);
    ASSERT_TRUE(view.has_value());
    (*view)->navigate(*quorvane::url::parse("http://127.0.0.1:3000/manager"));
    ASSERT_TRUE(pump_until([] { return fake::records().controller_requested; }));
    EXPECT_FALSE(fake::records().controller);
  }
  // The controller still arrives, for nobody: it is closed at once and nothing loads.
  ASSERT_TRUE(pump_until([] { return fake::records().controller; }));
  pump_idle();
  EXPECT_TRUE(fake::records().closed);
  EXPECT_TRUE(fake::records().navigations.empty());
  EXPECT_FALSE(failed);
  DestroyWindow(parent);
  fake::reset();
}

// The runtime creates its environment only on a thread in a single-threaded apartment. Each case
// runs on a fresh thread, in the apartment a host might have left it in: the shell's prepare step
// enters the apartment itself, or refuses with its own words when the thread is already in the
// multithreaded one.
TEST(WebView2Apartment, TheShellEntersASingleThreadedApartmentOrSaysWhyItCannot) {
  struct Case {
    const char* name;
    std::optional<DWORD> before;  // the apartment the thread is in before the shell starts
    bool starts;
  };
  const Case cases[] = {
      {"no COM yet", std::nullopt, true},
      {"already single-threaded", COINIT_APARTMENTTHREADED, true},
      {"already multithreaded", COINIT_MULTITHREADED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<quorvane::Error> error;
    bool created = false;
    std::thread([&] {
      if (c.before)
        CoInitializeEx(nullptr, *c.before);
      fake::reset();
      quorvane::config::AppConfig config;
      config.identifier = "co.quorvane.apartment-test";
      auto app = quorvane::wintest::win32_app(config, fake::entry_points());
      if (auto initialized = app->initialize(); !initialized) {
        error = initialized.error();
        return;
      }
      shell::WindowBuildRequest request;
      request.config.label = "main";
      request.start_url = *quorvane::url::parse("http://127.0.0.1:3000/manager");
      auto built = app->build_window(std::move(request));
      if (!built) {
        error = built.error();
        return;
      }
      created = pump_until([] { return fake::records().controller; });
      built->reset();
      app.reset();
      fake::reset();
    }).join();
    if (c.starts) {
      EXPECT_FALSE(error) << error->message;
      EXPECT_TRUE(created);
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->message.find("multithreaded COM apartment"), std::string::npos)
          << error->message;
    }
  }
}

// The fake itself refuses what the runtime refuses, whoever calls it.
TEST(WebView2Apartment, TheEngineRefusesAThreadOutsideASingleThreadedApartment) {
  struct Case {
    const char* name;
    std::optional<DWORD> apartment;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no COM", std::nullopt, CO_E_NOTINITIALIZED},
      {"multithreaded", COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
      {"single-threaded", COINIT_APARTMENTTHREADED, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT result = E_FAIL;
    std::thread([&] {
      if (c.apartment)
        CoInitializeEx(nullptr, *c.apartment);
      fake::reset();
      HWND parent = CreateWindowExW(0, L"Static", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      quorvane::win32::EngineHost host;
      host.parent = parent;
      host.user_data_folder = L"C:\\profile";
      auto view = quorvane::win32::create_webview2_view(fake::entry_points(), host);
      result = view ? S_OK : E_FAIL;
      if (!view) {
        EXPECT_NE(view.error().message.find(quorvane::windows::hresult_text(c.expected)),
                  std::string::npos)
            << view.error().message;
      }
      view = std::unexpected(quorvane::Error{});
      DestroyWindow(parent);
      fake::reset();
    }).join();
    EXPECT_EQ(result == S_OK, c.expected == S_OK);
  }
}

namespace {

// The glue on its own, over a plain parent window, with a host the test writes.
class WebView2Glue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(quorvane::wintest::enter_single_threaded_apartment());
    fake::reset();
    parent_ = CreateWindowExW(0, L"Static", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
    host_.parent = parent_;
    host_.user_data_folder = L"C:\\profile";
  }
  void TearDown() override {
    view_.reset();
    DestroyWindow(parent_);
    fake::reset();
  }
  void create() {
    auto view = quorvane::win32::create_webview2_view(fake::entry_points(), host_);
    ASSERT_TRUE(view.has_value()) << view.error().message;
    view_ = std::move(*view);
  }

  HWND parent_ = nullptr;
  quorvane::win32::EngineHost host_;
  std::unique_ptr<quorvane::win32::EngineView> view_;
};

}  // namespace

TEST_F(WebView2Glue, AFocusRequestBeforeTheViewExistsMovesFocusInOnceItDoes) {
  ASSERT_NO_FATAL_FAILURE(create());
  view_->focus();  // the window takes the keyboard while the engine is still starting
  EXPECT_EQ(fake::records().focus_moves, 0);
  ASSERT_TRUE(pump_until([] { return fake::records().controller; }));
  pump_idle();
  EXPECT_EQ(fake::records().focus_moves, 1);
  view_->focus();
  EXPECT_EQ(fake::records().focus_moves, 2);
}

// Site permissions as the other engine decides them: the site's own origin is asked, with the
// shared words, after the engine's event has returned, and the answer is remembered in the file;
// every other origin and every other kind is refused without a prompt.
TEST_F(WebView2Glue, PermissionsAreTheSitesToAskAndRememberedOthersAreRefused) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("quorvane-permissions-" + std::to_string(GetCurrentProcessId()) + ".json");
  std::filesystem::remove(file);
  std::vector<std::function<void()>> posted;
  std::vector<std::string> asked;
  std::vector<int> depth_when_asked;
  std::optional<quorvane::shell::Answer> reply;  // nullopt: the prompt is closed unanswered
  host_.post = [&](std::function<void()> task) { posted.push_back(std::move(task)); };
  host_.site = quorvane::url::parse("http://127.0.0.1:3000/")->origin();
  host_.permissions = std::make_shared<quorvane::shell::PermissionStore>(file);
  host_.ask_permission = [&](const std::string& text,
                             std::function<void(std::optional<quorvane::shell::Answer>)> respond) {
    asked.push_back(text);
    depth_when_asked.push_back(fake::records().callback_depth);
    respond(reply);
  };
  ASSERT_NO_FATAL_FAILURE(create());
  ASSERT_TRUE(pump_until([] { return fake::records().controller; }));
  pump_idle();
  auto run_posted = [&] {
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& task : tasks)
      task();
  };

  using P = fake::Permission;
  using S = fake::PermissionState;
  const std::string words = quorvane::shell::permission_prompt_text(
      *host_.site, {quorvane::shell::Feature::Notifications});
  struct Case {
    const char* name;
    const wchar_t* uri;
    P kind;
    std::optional<quorvane::shell::Answer> reply;
    bool prompt;
    S answer;
  };
  const Case cases[] = {
      {"another origin", L"https://ads.example/frame", P::Notifications, std::nullopt, false,
       S::Deny},
      {"a kind the site permissions do not cover", L"http://127.0.0.1:3000/manager",
       P::OtherSensors, std::nullopt, false, S::Deny},
      {"the site, prompt closed unanswered", L"http://127.0.0.1:3000/manager", P::Notifications,
       std::nullopt, true, S::Deny},
      {"the site, asked again and allowed", L"http://127.0.0.1:3000/manager", P::Notifications,
       quorvane::shell::Answer::Allow, true, S::Allow},
      {"the site, remembered", L"http://127.0.0.1:3000/settings", P::Notifications, std::nullopt,
       false, S::Allow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    reply = c.reply;
    const int id = fake::permission_requested(c.uri, c.kind);
    run_posted();
    EXPECT_EQ(fake::permission_answer(id), c.answer);
    if (c.prompt) {
      ASSERT_EQ(asked, std::vector<std::string>{words});
      EXPECT_EQ(depth_when_asked.back(), 0) << "prompted inside the engine's event";
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
  // The answer is in the shared file, which a new run reads.
  quorvane::shell::PermissionStore again(file);
  EXPECT_EQ(again.find(*host_.site, quorvane::shell::Feature::Notifications),
            quorvane::shell::Answer::Allow);

  // A request still waiting when the view goes is refused, not left hanging.
  const int waiting = fake::permission_requested(L"http://127.0.0.1:3000/", P::Camera);
  EXPECT_FALSE(fake::permission_answer(waiting).has_value());
  view_.reset();
  EXPECT_EQ(fake::permission_answer(waiting), S::Deny);
  run_posted();
  std::filesystem::remove(file);
}
