// The Win32 window shell under Wine: a real main window's geometry round-trips through the
// system (SetWindowPos / GetWindowRect), hidden maximise, full screen and decorations, window
// events, monitors, and tasks posted from other threads.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/windows/win32/adapter.h"
#include "win32_fixture.h"

namespace shell = quorvane::shell;
using quorvane::wintest::pump_until;

namespace {

// Every test starts from a fresh application with the identifier "co.quorvane.shell-test"; the
// identity test at the end reads that same string back from the process, so the two must change
// together.
class ShellTest : public quorvane::wintest::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    make_app("co.quorvane.shell-test");
  }

  // Builds the main window hidden, with a 320x200 minimum. If navigations is given, the hook
  // records each URL's href and refuses any URL whose path is "/refused" by returning false. A
  // failed build records a test failure and yields nullptr, so callers assert the pointer before
  // using it.
  std::shared_ptr<shell::Window> build(std::vector<std::string>* navigations = nullptr) {
    auto request = main_window_request();
    request.config.min_width = 320;
    request.config.min_height = 200;
    request.config.visible = false;
    if (navigations != nullptr) {
      // The hook captures the vector's pointer, so the caller's vector must outlive every
      // navigation the window reports; the tests keep it on their own stack for the whole test.
      request.hooks.navigation = [navigations](const quorvane::url::Url& url) {
        navigations->push_back(url.href());
        return url.path() != "/refused";
      };
    }
    auto window = app_->build_window(std::move(request));
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
    return window ? *window : nullptr;
  }
};

}  // namespace

// Checks geometry both through the shell and through the system. The inner size is the client area
// (800x500). The outer size has the width of GetWindowRect and is taller than 500 because it
// includes the frame and title bar.
TEST_F(ShellTest, GeometryRoundTripsThroughTheSystem) {
  auto window = build();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(*window->is_visible());  // created hidden
  // The downcast to reach handle() relies on the fixture always building on the Win32 engine.
  auto* native = static_cast<quorvane::win32::Win32Window*>(window.get());

  ASSERT_TRUE(window->set_size({800, 500}));
  ASSERT_TRUE(window->set_position({123, 77}));
  EXPECT_EQ(*window->inner_size(), (shell::PhysicalSize{800, 500}));
  EXPECT_EQ(*window->outer_position(), (shell::PhysicalPosition{123, 77}));
  RECT rect{};
  GetWindowRect(native->handle(), &rect);
  EXPECT_EQ(rect.left, 123);
  EXPECT_EQ(rect.top, 77);
  RECT client{};
  GetClientRect(native->handle(), &client);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 500);
  auto outer = *window->outer_size();
  EXPECT_EQ(outer.width, static_cast<std::uint32_t>(rect.right - rect.left));
  EXPECT_GT(outer.height, 500u);  // frame and title bar

  // Negative positions (a monitor left of the primary one) survive the round trip.
  ASSERT_TRUE(window->set_position({-300, 40}));
  EXPECT_EQ(*window->outer_position(), (shell::PhysicalPosition{-300, 40}));
  EXPECT_TRUE(*window->is_decorated());
}

// The size is set to 700x450 before maximising so that after unmaximize the restored inner size
// can be compared with it, showing that the geometry from before maximising is kept.
TEST_F(ShellTest, HiddenMaximiseWaitsForShowAndRestores) {
  auto window = build();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->set_size({700, 450}));
  ASSERT_TRUE(window->maximize());
  // Maximising must not show the window before its geometry is final.
  EXPECT_FALSE(*window->is_visible());
  EXPECT_TRUE(*window->is_maximized());
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(*window->is_visible());
  EXPECT_TRUE(*window->is_maximized());
  ASSERT_TRUE(window->unmaximize());
  EXPECT_FALSE(*window->is_maximized());
  EXPECT_EQ(*window->inner_size(), (shell::PhysicalSize{700, 450}));
  EXPECT_FALSE(*window->is_minimized());
}

// The window is shown, sized and placed before going full screen, so leaving full screen can be
// checked to restore exactly (50,60) and 640x400. While full screen, the outer size must equal
// monitors[0].size and decorations must read as off.
TEST_F(ShellTest, FullScreenCoversTheMonitorAndComesBack) {
  auto window = build();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->set_size({640, 400}));
  ASSERT_TRUE(window->set_position({50, 60}));
  auto monitors = app_->available_monitors();
  ASSERT_FALSE(monitors.empty());
  ASSERT_TRUE(window->set_fullscreen(true));
  EXPECT_TRUE(*window->is_fullscreen());
  EXPECT_FALSE(*window->is_decorated());
  EXPECT_EQ(*window->outer_size(), monitors[0].size);
  ASSERT_TRUE(window->set_fullscreen(false));
  EXPECT_FALSE(*window->is_fullscreen());
  EXPECT_TRUE(*window->is_decorated());
  EXPECT_EQ(*window->outer_position(), (shell::PhysicalPosition{50, 60}));
  EXPECT_EQ(*window->inner_size(), (shell::PhysicalSize{640, 400}));

  // Decorations are toggled outside full screen and each setting is read back straight away.
  ASSERT_TRUE(window->set_decorations(false));
  EXPECT_FALSE(*window->is_decorated());
  ASSERT_TRUE(window->set_decorations(true));
  EXPECT_TRUE(*window->is_decorated());
}

// The events are checked with no pumping in between, so Moved and Resized must already have been
// delivered when set_position and set_size return. The test only searches for the matching kinds
// because other events may come between them.
TEST_F(ShellTest, MovesResizesAndCloseReachTheSubscribers) {
  auto window = build();
  ASSERT_NE(window, nullptr);
  std::vector<shell::WindowEvent> events;
  window->on_window_event([&](const shell::WindowEvent& e) { events.push_back(e); });
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->set_position({210, 120}));
  ASSERT_TRUE(window->set_size({660, 420}));
  bool moved = false, resized = false;
  for (const auto& e : events) {
    moved = moved || (e.kind == shell::WindowEventKind::Moved &&
                      e.position == shell::PhysicalPosition{210, 120});
    resized = resized || (e.kind == shell::WindowEventKind::Resized &&
                          e.size == shell::PhysicalSize{660, 420});
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(resized);

  auto* native = static_cast<quorvane::win32::Win32Window*>(window.get());
  // SendMessageW runs the window procedure synchronously, so the close request and the destruction
  // have both happened by the time it returns.
  SendMessageW(native->handle(), WM_CLOSE, 0, 0);
  // Close requested, then destroyed (focus changes may come between).
  std::vector<shell::WindowEventKind> ending;
  for (const auto& e : events) {
    if (e.kind == shell::WindowEventKind::CloseRequested ||
        e.kind == shell::WindowEventKind::Destroyed)
      ending.push_back(e.kind);
  }
  EXPECT_EQ(ending, (std::vector{shell::WindowEventKind::CloseRequested,
                                 shell::WindowEventKind::Destroyed}));
  // The application no longer finds "main", yet the test's shared_ptr keeps the object alive,
  // which is what lets the calls below answer with errors.
  EXPECT_EQ(app_->get_window("main"), nullptr);
  // A window that is gone answers with an error, not a crash.
  EXPECT_FALSE(window->inner_size().has_value());
  EXPECT_FALSE(window->show().has_value());
}

// The start URL reaches the hook only once messages are pumped. navigate() returns before the hook
// runs, so the count is still 1 just after it. The refused URL is still reported to the hook.
TEST_F(ShellTest, NavigationsAskTheHookAfterTheCallersTurn) {
  std::vector<std::string> navigations;
  auto window = build(&navigations);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return navigations.size() == 1; }));
  EXPECT_EQ(navigations[0], "http://127.0.0.1:3000/manager");
  ASSERT_TRUE(window->navigate(*quorvane::url::parse("http://127.0.0.1:3000/refused")));
  EXPECT_EQ(navigations.size(), 1u);  // not inside the caller's call
  ASSERT_TRUE(pump_until([&] { return navigations.size() == 2; }));
  EXPECT_EQ(navigations[1], "http://127.0.0.1:3000/refused");
}

// Posts 200 tasks from a second thread and joins it before any pumping, so every task is queued
// before the first one runs. Pumping here must then run each task on this thread in posting order.
// order is touched only by the tasks themselves.
TEST_F(ShellTest, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
  const DWORD main_thread = GetCurrentThreadId();
  std::vector<int> order;
  std::atomic<bool> off_main{false};
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i)
      app_->post_task([&, i] {
        off_main = off_main || GetCurrentThreadId() != main_thread;
        order.push_back(i);
      });
  });
  poster.join();
  ASSERT_TRUE(pump_until([&] { return order.size() == 200; }));
  EXPECT_FALSE(off_main);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(order[i], i);
}

TEST_F(ShellTest, ProgramIconLoadsAtTheSystemsSize) {
  // Falls back to 32 when the system reports no icon size, so the size to expect is always
  // positive.
  int cx = GetSystemMetrics(SM_CXICON) > 0 ? GetSystemMetrics(SM_CXICON) : 32;
  int cy = GetSystemMetrics(SM_CYICON) > 0 ? GetSystemMetrics(SM_CYICON) : 32;
  HICON icon = quorvane::win32::load_program_icon(cx, cy);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  // GetIconInfo returns copies of the colour and mask bitmaps that the caller owns, which is why
  // both are deleted before DestroyIcon.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, cx);
  EXPECT_EQ(bitmap.bmHeight, cy);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST_F(ShellTest, TheProcessCarriesTheApplicationsIdentity) {
  // Set by the engine's preparation from the configuration's identifier, which the installers
  // also write on the Start-menu shortcut.
  PWSTR id = nullptr;
  // The string is allocated with COM's task allocator and freed with CoTaskMemFree below.
  // E_NOTIMPL means the system cannot report the ID, so the test is skipped rather than failed.
  const HRESULT read = GetCurrentProcessExplicitAppUserModelID(&id);
  if (read == E_NOTIMPL)
    GTEST_SKIP() << "this system cannot read a process's application ID back (Wine 8)";
  ASSERT_EQ(read, S_OK);
  EXPECT_STREQ(id, L"co.quorvane.shell-test");
  CoTaskMemFree(id);
}
