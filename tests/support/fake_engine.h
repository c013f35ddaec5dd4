#pragma once
// An in-memory engine for wiring tests, under the same application core as the real engines
// (src/shell/app_core.h). It records every operation it is asked for in one log (in order), and
// lets the test drive what the real engine would: hooks, window events, monitors, posted tasks,
// events and run events.
//
// Typical use:
//   auto shell = std::make_shared<test::FakeEngine>();
//   int code = run_app_with(shell->builder(), config);   // or build an app directly:
//   auto& app = shell->make_app(config);                 // FakeApp without any service
//   ... shell->log() ... shell->window("main")->request().hooks.navigation(url) ...
//
// Single-threaded except post_task() and emit(), which any thread may call; run_tasks() runs what
// was posted, on the calling thread.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_core.h"
#include "support/fake_window.h"

namespace quorvane::test {

class FakeEngine;

// The application core over the fake engine, with every call of the program's logged.
class FakeApp final : public shell::AppCore {
 public:
  FakeApp(FakeEngine& shell, config::AppConfig config,
          std::vector<std::unique_ptr<shell::Service>> services, shell::InvokeHandler handler);
  Expected<std::shared_ptr<shell::Window>> build_window(shell::WindowBuildRequest request) override;
  void emit(std::string_view event, std::string payload) override;
  void listen(std::string_view event,
              std::function<void(const std::string& payload)> listener) override;
  // Logged and kept in exit_code; then the application ends as the real ones do.
  void exit(int code) override;
  void deliver(const shell::RunEvent& event) override;

  std::vector<shell::Monitor> monitors{{"fake-0", {0, 0}, {1920, 1080}, 1.0}};
  bool fail_build_window = false;
  std::optional<int> exit_code;

 private:
  FakeEngine& shell_;
};

class FakeEngine : public std::enable_shared_from_this<FakeEngine> {
 public:
  // A builder whose build() makes this shell's app (initialising its services in order) and
  // whose run() is the core's: the set-up hook and Ready, then the posted tasks until none is
  // left; then, unless the program asked to exit earlier, ExitRequested and Exit to the services
  // and the callback. Returns the exit code (0 unless exit() said otherwise). A set-up error
  // writes "Failed to setup app: " and the error, and aborts.
  std::unique_ptr<shell::Builder> builder();
  // An app with no services, for tests that call setup_app or build windows themselves.
  FakeApp& make_app(config::AppConfig config);

  FakeApp& app() { return *app_; }
  // The application ends (as when run_app_with returns) while its windows and queued tasks stay.
  void end_app() { app_.reset(); }
  bool has_app() const { return app_ != nullptr; }
  std::shared_ptr<FakeWindow> window(std::string_view label) const;
  // A window built from request that writes its operations into the log and hands its events to
  // this shell's app (when there is one) as run events: what the fake engine makes.
  std::shared_ptr<FakeWindow> make_window(shell::WindowBuildRequest request);
  shell::InvokeHandler& invoke_handler() { return invoke_handler_; }

  // The operation log. Entries: "service.add:<name>", "service.init:<name>",
  // "service.window_created:<name>:<label>", "setup", "window.build:<label>",
  // "window.<op>:<label>" (show, hide, focus, unminimize, navigate <url>, set_size WxH,
  // set_position X,Y, maximize, unmaximize, fullscreen on|off, decorations on|off),
  // "task.post", "event.emit:<name>", "event.listen:<name>", "run_event:<kind>", "exit:<code>".
  std::vector<std::string> log() const;
  void record(std::string entry);
  // Log entries that start with prefix, in order.
  std::vector<std::string> log_matching(std::string_view prefix) const;

  // Runs posted tasks (and the tasks they post) until none is left; returns how many ran.
  std::size_t run_tasks();
  // Delivers a run event to every service, then to the run-event callback given to run().
  void deliver(const shell::RunEvent& event) { app_->deliver(event); }

 private:
  friend class FakeApp;
  friend class InMemoryEngine;
  friend class FakeBuilder;
  friend class FakeApplication;
  mutable std::mutex mutex_;  // guards log_ and tasks_
  std::vector<std::string> log_;
  std::deque<std::function<void()>> tasks_;
  std::unique_ptr<FakeApp> app_;
  std::vector<std::unique_ptr<shell::Service>> services_;
  shell::SetupHook setup_;
  shell::InvokeHandler invoke_handler_;
};

}  // namespace quorvane::test
