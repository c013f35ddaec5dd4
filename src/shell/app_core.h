#pragma once
// The application core, written once for every engine: services in registration order, windows by
// label, named events delivered on the main thread, run events to the services before the
// program's callback, the last window closed ending the application, the run sequence (set-up
// hook, Ready, Exit), the builder and the page-call bridge's wiring. An engine adapter (GTK +
// WebKitGTK, Win32 + WebView2, the tests' fake) implements Engine and nothing of the above.
//
// Threads: everything runs on the main thread except post_task(), emit() and the state look-ups,
// which any thread may call.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace quorvane::shell {

class AppCore;

// The guarantees every engine owes, kept once here (window.cpp) rather than in each adapter; the
// window's own operations check theirs in Window itself.
//
// Debug builds stop the program at once, naming operation, when it is called from a thread other
// than main_thread (a default id accepts every thread): such a call must be posted to the main
// thread. Release builds check nothing.
void check_thread(std::thread::id main_thread, const char* operation);
// A URL as the engine reports it (its own text), for the window's hooks: nothing when there is no
// text or it does not parse. An engine hands its hooks only URLs made here.
std::optional<url::Url> engine_url(const char* text);
std::optional<url::Url> engine_url(std::string_view text);
// Whether the hooks let the top-level document go to target, a URL from engine_url: one that did
// not parse is refused without asking; with no navigation hook, every other one is allowed.
bool navigation_allowed(const WindowHooks& hooks, const std::optional<url::Url>& target);

// A window as an engine makes it: the program's Window plus the first load, which the core asks
// for once the window is registered and every service has seen it.
class EngineWindow : public Window {
 public:
  virtual void load_start() = 0;
};

// The scripts the shell adds to every top-level document of a window, after the window's own: the
// services' scripts in registration order, then the page's bridge client (with this run's key).
// An engine adds its own relay for the client after them.
struct ShellScripts {
  std::vector<std::string> services;
  std::string bridge_client;
};

// What an engine and its toolkit provide. Every call comes on the main thread except post().
class Engine {
 public:
  virtual ~Engine() = default;
  // Before the services initialise: only what they may need (a target for posted tasks). A second
  // instance ends during the services, so nothing slow or visible belongs here.
  [[nodiscard]] virtual Expected<void> prepare(AppCore&) { return {}; }
  // After the services: open the display, load the engine.
  [[nodiscard]] virtual Expected<void> start(AppCore&) { return {}; }
  // Creates the native window and its view from request, with scripts after the window's own.
  [[nodiscard]] virtual Expected<std::shared_ptr<EngineWindow>> create_window(
      AppCore& core, WindowBuildRequest request, ShellScripts scripts) = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  // Any thread: queues task for the main thread. A task that cannot be queued is dropped.
  virtual void post(std::function<void()> task) = 0;
  // Runs the main loop until quit_loop(); returns at once when quit_loop() came first.
  virtual void run_loop() = 0;
  virtual void quit_loop(int exit_code) = 0;
};

// A window's event subscribers. dispatch() tells them in subscription order, then hands the event
// to the services and the program as a window run event.
class WindowEventHandlers {
 public:
  void add(std::function<void(const WindowEvent&)> handler) {
    handlers_.push_back(std::move(handler));
  }
  void dispatch(AppCore& core, const std::string& label, const WindowEvent& event);

 private:
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

class AppCore : public App {
 public:
  AppCore(config::AppConfig config, std::unique_ptr<Engine> engine,
          std::vector<std::unique_ptr<Service>> services, InvokeHandler invoke_handler);
  ~AppCore() override;

  // Makes the invoke key, prepares the engine, initialises the services in registration order
  // (a second instance ends there), then starts the engine. The first error is returned.
  [[nodiscard]] Expected<void> initialize();
  // Posts the set-up hook and Ready as the loop's first task, runs the loop, then delivers Exit.
  // A set-up error ends the process (setup_failed). Returns the exit code.
  int run(SetupHook setup, RunEventCallback on_run_event);

  const config::AppConfig& config() const override { return config_; }
  Expected<std::shared_ptr<Window>> build_window(WindowBuildRequest request) override;
  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::vector<Monitor> available_monitors() const override { return engine_->monitors(); }
  void post_task(std::function<void()> task) override { engine_->post(std::move(task)); }
  void emit(std::string_view event, std::string payload) override;
  void listen(std::string_view event,
              std::function<void(const std::string& payload)> listener) override;
  const std::string& invoke_key() const override { return invoke_key_; }
  void exit(int code) override;

  // For the engine adapters.
  // The browser profile (cookies, storage, the site's permissions): the identifier's folder under
  // the per-user data folder, never beside the program. An error when there is no such folder.
  [[nodiscard]] Expected<std::filesystem::path> profile_folder() const;
  // Run events go to every service first, then to the program's callback. Virtual so that a test
  // double can watch them go by.
  virtual void deliver(const RunEvent& event);
  // The window is gone; the last one ends the application.
  void window_destroyed(std::string_view label);
  // Ends the loop as the shell does by itself: ExitRequested (with code, when one is given) to the
  // services and the program, then the loop is told to quit. Only the first request counts.
  void request_exit(std::optional<int> code);
  // The system is ending the session and may end the process once the caller returns: the exit
  // runs now, as the end of the loop would run it (ExitRequested, then Exit marked as the end of
  // the session), and the end of the loop delivers no second Exit.
  void end_session();
  bool has_invoke_handler() const { return static_cast<bool>(invoke_handler_); }
  // A page call for the program's invoke handler (nothing happens without one).
  void invoke(const InvokeRequest& request, InvokeResponder respond);
  // A relay's message from a window's top-level document: parsed, given to the invoke handler,
  // and its answer encoded and passed to send_reply at most once. A malformed message, or a call
  // the handler leaves unanswered, never reaches send_reply.
  void bridge_message(std::string_view window_label, std::string_view text,
                      std::function<void(std::string reply)> send_reply);
  // The engine's process that ran the window's page has gone or stopped answering. Every call of
  // that window still waiting for its answer is refused now, with an error reply (a page that is
  // still there learns at once; a later answer from the handler goes nowhere, so it can never
  // reach the document loaded next); then the window's hook is told. Every engine reports such a
  // failure here, never to the hook directly.
  void page_process_failed(std::string_view window_label,
                           const std::function<void(PageProcessFailure)>& hook,
                           PageProcessFailure failure);
  // Writes "Failed to setup app: " and the error to standard error and aborts: set-up failed,
  // directly or through an engine that could not finish a window it had already built.
  [[noreturn]] static void setup_failed(const Error& error);

 private:
  config::AppConfig config_;
  std::vector<std::unique_ptr<Service>> services_;
  InvokeHandler invoke_handler_;
  // After the services: the engine goes first, once the windows it made are gone.
  std::unique_ptr<Engine> engine_;
  RunEventCallback on_run_event_;
  std::string invoke_key_;
  bool exited_ = false;  // Exit delivered
  std::map<std::string, std::shared_ptr<EngineWindow>, std::less<>> windows_;
  // A closed window's object lives on until the loop ends: engine callbacks may still name it.
  std::vector<std::shared_ptr<EngineWindow>> closed_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>, std::less<>>
      listeners_;
  // Page calls given to the invoke handler and not yet answered, by window label. A call lives as
  // long as its responder: one the handler drops on purpose (left pending) is not kept here.
  struct PendingCall;
  std::map<std::string, std::vector<std::weak_ptr<PendingCall>>, std::less<>> pending_calls_;
  int exit_code_ = 0;
  bool quitting_ = false;
  // The thread the application was made on, which runs its event loop: its windows' operations
  // are checked against it.
  std::thread::id main_thread_ = std::this_thread::get_id();
};

// A builder for an engine made by make_engine when the application is built.
class CoreBuilder final : public Builder {
 public:
  explicit CoreBuilder(std::function<std::unique_ptr<Engine>()> make_engine)
      : make_engine_(std::move(make_engine)) {}
  Builder& add_service(std::unique_ptr<Service> service) override;
  Builder& setup(SetupHook hook) override;
  Builder& invoke_handler(InvokeHandler handler) override;
  Expected<std::unique_ptr<Application>> build(config::AppConfig config) override;

 private:
  std::function<std::unique_ptr<Engine>()> make_engine_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
};

}  // namespace quorvane::shell
