#pragma once
// The whole Win32 shell over the fake WebView2 engine, for the tests of the shell and of the glue:
// the fake engine stands in for an installed runtime, so real windows can be built and their real
// messages pumped.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_webview2/fake_webview2.h"
#include "platform/windows/win32/adapter.h"

namespace quorvane::wintest {

// An application on the Win32 engine with the given entry points and no services, as the program's
// builder makes one (without deferring the engine); initialize() it before use.
inline std::unique_ptr<shell::AppCore> win32_app(config::AppConfig config,
                                                 win32::WebView2EntryPoints entry_points,
                                                 shell::InvokeHandler invoke = nullptr) {
  return std::make_unique<shell::AppCore>(
      std::move(config), std::make_unique<win32::Win32Engine>(entry_points),
      std::vector<std::unique_ptr<shell::Service>>{}, std::move(invoke));
}

// Runs queued messages (and so posted tasks) until pred holds or the time is up. One message at a
// time, so a test can stop between two steps of the engine.
template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else {
      Sleep(2);
    }
  }
  return true;
}

// Runs what is queued now and what that queues in turn, briefly.
inline void pump_idle() {
  MSG message;
  for (int i = 0; i < 5; ++i) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(2);
  }
}

// The apartment the runtime requires of the thread that creates a view, for the tests that drive
// the glue without the shell (whose engine enters it in its prepare step).
inline void enter_single_threaded_apartment() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_TRUE(SUCCEEDED(result)) << std::hex << result;
}

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override { fake_webview2::reset(); }
  void TearDown() override {
    window_.reset();
    app_.reset();
    fake_webview2::reset();
  }

  // The shell's application over the fake engine, initialised, with no services.
  void make_app(const std::string& identifier, shell::InvokeHandler invoke = nullptr) {
    config::AppConfig config;
    config.identifier = identifier;
    app_ = win32_app(config, fake_webview2::entry_points(), std::move(invoke));
    ASSERT_TRUE(app_->initialize());
  }
  // The main window's request: "main", titled "Quorvane", 640x400, starting at "/manager".
  static shell::WindowBuildRequest main_window_request() {
    shell::WindowBuildRequest request;
    request.config.label = "main";
    request.config.title = "Quorvane";
    request.config.width = 640;
    request.config.height = 400;
    request.start_url = *url::parse("http://127.0.0.1:3000/manager");
    return request;
  }

  std::unique_ptr<shell::AppCore> app_;
  std::shared_ptr<shell::Window> window_;
};

}  // namespace quorvane::wintest
