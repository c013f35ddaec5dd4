#pragma once
// The window shell as the program's behaviour code sees it: an application built from AppConfig
// with services registered in order, a set-up hook, a run-event callback, application state by
// type, windows with page scripts and four hooks, main-thread tasks, named events and the page-call
// bridge. The application core (app_core.h) implements it once, over the engine adapters of
// GTK + WebKitGTK (src/platform/linux/gtk), Win32 + WebView2 (src/platform/windows) and the
// tests' fake engine (tests/support).
//
// Threads: everything here runs on the main thread except post_task(), emit() and the state
// look-ups, which any thread may call.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "error.h"
#include "url/url.h"

namespace quorvane::shell {

// Geometry is in physical pixels throughout; it is never converted.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

enum class PageLoadKind { Started, Finished };
enum class NewWindowResponse { Allow, Deny };

// A page's request for a new window (window.open, a link with a new-window target).
struct NewWindowRequest {
  url::Url url;
  // The engine says the user started it (a click or a key press the request came from); false
  // for a script acting on its own, from a timer or a finished download.
  bool user_initiated = false;
};

// What became of the engine's process that runs a window's page.
enum class PageProcessFailure {
  Exited,        // ended, crashed or was killed
  Unresponsive,  // alive, but has stopped answering
};

struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;  // the download's URL text
  // Requested: the destination the engine proposes; the hook may change it in place, and leaves
  // an absolute path there whenever it allows the download. An engine that proposes only a file
  // name (WebKitGTK) gives the folder it saves into on its own as engine_folder.
  std::filesystem::path* destination = nullptr;
  std::filesystem::path engine_folder;
  // Finished: the path the engine reports, if any, and whether the download succeeded.
  std::optional<std::filesystem::path> path;
  bool success = false;
};

class Window;

// The four hooks of a window. Each is optional; a missing one allows everything.
// The navigation policy's inputs as values, for an engine that decides top-level requests away
// from the main thread.
struct NavigationInputs {
  url::Url site_url;
  bool on_payment_page = false;
};

struct WindowHooks {
  // Asked before each top-level navigation (links, scripts, redirects, program-started loads).
  // true lets it proceed. A URL the engine reports that does not parse is refused by the shell.
  std::function<bool(const url::Url&)> navigation;
  // Told when a top-level page starts and finishes loading.
  std::function<void(const url::Url&, PageLoadKind)> page_load;
  // Asked when the page wants a new window (window.open, target=_blank).
  std::function<NewWindowResponse(const NewWindowRequest&)> new_window;
  // Asked when a download is requested (true lets it go on); told when it ends.
  std::function<bool(Window&, DownloadEvent&)> download;
  // Optional: read when the window is built and again after every page-load notification, by an
  // engine that decides top-level requests before they are sent, where the navigation hook cannot
  // be called (WebKitGTK's web processes). The navigation hook still decides what such an engine
  // refuses and performs the effects.
  std::function<NavigationInputs()> navigation_inputs;
  // Told, through AppCore::page_process_failed, when the process running the window's page has
  // gone or stopped answering; the page's pending calls have been refused by then. The window
  // itself is still there, showing whatever the engine shows for a page it lost.
  std::function<void(PageProcessFailure)> page_process_failed;
};

struct WindowBuildRequest {
  config::WindowConfig config;
  url::Url start_url;                     // the resolved start address
  std::vector<std::string> page_scripts;  // top-level document only, at document start, in order
  bool zoom_hotkeys = false;
  WindowHooks hooks;
};

enum class WindowEventKind {
  Moved,
  Resized,
  CloseRequested,
  Destroyed,
  Focused,
  ScaleFactorChanged
};
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
  bool focused = false;       // Focused
};

// A window of the application. Its operations are the same on every engine: each runs on the main
// thread only (a debug build stops the program at once when one comes from another thread, as it
// must be posted instead) and fails with `the window "<label>" is gone` once the native window has
// been destroyed, without reaching the engine. An engine implements the do_ functions and alive();
// they are called only after those checks.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  Expected<void> show();
  Expected<void> hide();
  Expected<void> set_focus();
  Expected<void> unminimize();
  Expected<void> navigate(const url::Url& url);

  // Geometry reads and writes (physical pixels).
  Expected<PhysicalSize> inner_size() const;
  Expected<PhysicalSize> outer_size() const;
  Expected<PhysicalPosition> outer_position() const;
  Expected<bool> is_maximized() const;
  Expected<bool> is_minimized() const;
  Expected<bool> is_visible() const;
  Expected<bool> is_decorated() const;
  Expected<bool> is_fullscreen() const;
  Expected<void> set_size(PhysicalSize inner);
  Expected<void> set_position(PhysicalPosition outer);
  Expected<void> maximize();
  Expected<void> unmaximize();
  Expected<void> set_fullscreen(bool on);
  Expected<void> set_decorations(bool on);

  // Window events (moved, resized, close requested, ...), in subscription order.
  virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;

 protected:
  // Whether the native window still exists; false from its destruction on.
  virtual bool alive() const = 0;

  virtual Expected<void> do_show() = 0;
  virtual Expected<void> do_hide() = 0;
  virtual Expected<void> do_set_focus() = 0;
  virtual Expected<void> do_unminimize() = 0;
  virtual Expected<void> do_navigate(const url::Url& url) = 0;
  virtual Expected<PhysicalSize> do_inner_size() const = 0;
  virtual Expected<PhysicalSize> do_outer_size() const = 0;
  virtual Expected<PhysicalPosition> do_outer_position() const = 0;
  virtual Expected<bool> do_is_maximized() const = 0;
  virtual Expected<bool> do_is_minimized() const = 0;
  virtual Expected<bool> do_is_visible() const = 0;
  virtual Expected<bool> do_is_decorated() const = 0;
  virtual Expected<bool> do_is_fullscreen() const = 0;
  virtual Expected<void> do_set_size(PhysicalSize inner) = 0;
  virtual Expected<void> do_set_position(PhysicalPosition outer) = 0;
  virtual Expected<void> do_maximize() = 0;
  virtual Expected<void> do_unmaximize() = 0;
  virtual Expected<void> do_set_fullscreen(bool on) = 0;
  virtual Expected<void> do_set_decorations(bool on) = 0;

 private:
  friend class AppCore;
  // What every operation checks before it reaches the engine: the calling thread, then that the
  // window is alive.
  [[nodiscard]] Expected<void> admit(const char* operation) const;
  // The thread that runs the event loop, given by the application core when it registers the
  // window. A window no core has registered (a test's own window) accepts every thread.
  std::thread::id main_thread_;
};

// Application state looked up by type: one value per type, shared by reference count.
class StateRegistry {
 public:
  // Registers value unless one of its type is there already; returns whether it was registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end())
      return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

enum class RunEventKind { Ready, ExitRequested, Exit, WindowEvent, Other };
struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
  std::string window_label;      // WindowEvent
  WindowEvent window_event;      // WindowEvent
  std::optional<int> exit_code;  // ExitRequested
  // Exit: the system is ending the session (log off, shut down) and may end the process as soon
  // as this event has been delivered.
  bool session_ending = false;
};

// A page's call to the program, as the bridge transport delivers it.
struct InvokeRequest {
  std::string command;
  nlohmann::json args;  // a JSON object
  std::string key;      // the invoke key the page sent ("" when missing)
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
  std::string page_url;  // the URL of the calling document
  std::string window_label;
};
struct InvokeResponse {
  bool ok = false;
  nlohmann::json value;  // ok: the result; otherwise a JSON string with the error text
};
// respond() may be called at most once; not calling it leaves the page's promise pending.
using InvokeResponder = std::function<void(InvokeResponse)>;
class App;
using InvokeHandler = std::function<void(App&, const InvokeRequest&, InvokeResponder)>;

// Posts tasks to the main thread for as long as the application lives and drops them after: what
// background work that may outlive the application holds instead of the App itself. Copyable;
// post() may be called from any thread, at any time.
class TaskPoster {
 public:
  // The application while it lives, null after, and how its tasks reach the main thread: not
  // through the App itself, whose destructors may be running on the main thread meanwhile.
  struct Gate {
    std::mutex mutex;
    App* app = nullptr;
    std::function<void(std::function<void()>)> post;
  };
  explicit TaskPoster(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  // Queues task to run on the main thread with the application; false (and task dropped) once the
  // application is gone. A task queued before it went never runs after.
  bool post(std::function<void(App&)> task) const;

 private:
  std::shared_ptr<Gate> gate_;
};

// The application handle.
class App {
 public:
  App() : post_gate_(std::make_shared<TaskPoster::Gate>()) { post_gate_->app = this; }
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  virtual ~App() { close_task_poster(); }
  virtual const config::AppConfig& config() const = 0;

  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_.try_get<T>();
  }

  virtual Expected<std::shared_ptr<Window>> build_window(WindowBuildRequest request) = 0;
  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;

  // Any thread: runs task on the main thread, in posting order.
  virtual void post_task(std::function<void()> task) = 0;
  // For background work that may still run when the application is gone.
  TaskPoster task_poster() const { return TaskPoster(post_gate_); }
  // Named application events; listeners run on the main thread.
  virtual void emit(std::string_view event, std::string payload) = 0;
  virtual void listen(std::string_view event,
                      std::function<void(const std::string& payload)> listener) = 0;

  // The per-run secret that page calls must carry.
  virtual const std::string& invoke_key() const = 0;
  // Ends the event loop; the exit events still run.
  virtual void exit(int code) = 0;

 protected:
  // Task posters queue their tasks with post (any thread), which must stay usable until
  // close_task_poster(); until this is called they drop every task.
  void open_task_poster(std::function<void(std::function<void()>)> post) {
    std::lock_guard lock(post_gate_->mutex);
    post_gate_->post = std::move(post);
  }
  // From here on no task poster queues anything: an implementation calls it first thing in its
  // destructor, before anything open_task_poster's function needs is gone.
  void close_task_poster() {
    std::lock_guard lock(post_gate_->mutex);
    post_gate_->app = nullptr;
    post_gate_->post = nullptr;
  }

 private:
  StateRegistry state_;
  std::shared_ptr<TaskPoster::Gate> post_gate_;
};

// A platform service of the shell. The shell calls initialize() in registration order when the
// application is built (before any window), on_window_created() for each window, and
// on_run_event() for each run event before the program's own callback.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  virtual Expected<void> initialize(App&) { return {}; }
  virtual void on_window_created(App&, Window&) {}
  virtual void on_run_event(App&, const RunEvent&) {}
  // Scripts the service adds to every window's top-level documents, after the window's own.
  virtual std::vector<std::string> page_scripts() const { return {}; }
};

using SetupHook = std::function<Expected<void>(App&)>;
using RunEventCallback = std::function<void(App&, const RunEvent&)>;

class Application {
 public:
  virtual ~Application() = default;
  virtual App& handle() = 0;
  // Runs the event loop on the calling (main) thread: calls the set-up hook once when the loop is
  // ready (an error ends the process with "Failed to setup app: " and the error), then delivers run
  // events. Returns the exit code when the loop ends.
  virtual int run(RunEventCallback on_run_event) = 0;
};

class Builder {
 public:
  virtual ~Builder() = default;
  virtual Builder& add_service(std::unique_ptr<Service> service) = 0;
  virtual Builder& setup(SetupHook hook) = 0;
  virtual Builder& invoke_handler(InvokeHandler handler) = 0;
  // Builds the application; services initialise in registration order.
  virtual Expected<std::unique_ptr<Application>> build(config::AppConfig config) = 0;
};

// The platform's shell. Defined by src/platform/<os>; the tests use their fake shell instead.
std::unique_ptr<Builder> make_builder();

// A fresh per-run secret for App::invoke_key: 16 bytes from the system's generator as 32 lower-case
// hex digits. Every shell makes its key here, so all of them are equally hard to guess. Fails when
// the system's generator does.
[[nodiscard]] Expected<std::string> make_invoke_key();

}  // namespace quorvane::shell
