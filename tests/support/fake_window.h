#pragma once
// The one window double of the tests: the fake engine's windows, and a window on its own for tests
// of a single module. It keeps its geometry and state in plain fields a test may set, records each
// operation it is asked for, fails the operations a test names, and delivers window events the way
// a window manager would: the user's moves and resizes (move_to, resize_to), on request the
// program's own geometry changes too, and events queued until the next query.
//
// Typical use:
//   auto window = std::make_shared<test::FakeWindow>("main");  // on screen, 1280x800 at 0,0
//   window->geometry_events = true;          // set_size and set_position answer with an event
//   window->fail_next.set_position = true;   // every later set_position fails
//   ... code under test ...
//   EXPECT_EQ(window->operations, (std::vector<std::string>{"set_size 800x600"}));
//
// Any thread may call the operations and queries of a window on its own, as a window manager's
// thread would: each one reads and writes the fields under a lock, and events run on the calling
// thread with no lock held. A test reads and sets the fields directly only while no other thread
// uses the window. A window the application core has registered (the fake engine's) takes them
// from the main thread only, as every engine's window does (shell::Window checks).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_core.h"

namespace quorvane::test {

// What a test can make a fake window operation return: each flag fails every later call of that
// operation (unmaximize fails with maximize).
struct FakeFailures {
  bool show = false, hide = false, focus = false, unminimize = false, navigate = false;
  bool set_size = false, set_position = false, maximize = false, fullscreen = false;
};

class FakeWindow final : public shell::EngineWindow {
 public:
  // A window already on screen, with no page and no hooks.
  explicit FakeWindow(std::string label = "main") { request_.config.label = std::move(label); }
  // A window as an engine builds it: state and size from the request's window configuration; the
  // request's navigation hook decides what navigate() and the first load reach.
  explicit FakeWindow(shell::WindowBuildRequest request) : request_(std::move(request)) {
    const auto& config = request_.config;
    visible = config.visible;
    maximized = config.maximized;
    fullscreen = config.fullscreen;
    decorated = config.decorations;
    inner = {static_cast<std::uint32_t>(config.width), static_cast<std::uint32_t>(config.height)};
  }
  ~FakeWindow() override {
    if (on_destroyed)
      on_destroyed();
  }

  const std::string& label() const override { return request_.config.label; }

  void on_window_event(std::function<void(const shell::WindowEvent&)> handler) override {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
  }
  // The engine's first load of the start address.
  void load_start() override { engine_navigates(request_.start_url); }

  // The request the window was built from: its config, start URL, page scripts, zoom switch and
  // hooks (empty for a window made from a label).
  const shell::WindowBuildRequest& request() const { return request_; }
  // Runs the navigation hook as the engine would for a top-level navigation (true: allowed).
  bool engine_navigates(const url::Url& url) { return engine_navigates(std::optional(url)); }
  // The same for the URL text the engine reports, which is refused when it does not parse.
  bool engine_navigates(std::string_view text) { return engine_navigates(shell::engine_url(text)); }
  // The URLs the navigation hook let through, in order; the last is "current".
  const std::vector<url::Url>& loaded() const { return loaded_; }

  // Delivers a window event to the handlers, in subscription order, then to after_event.
  void fire(const shell::WindowEvent& event) {
    std::vector<std::function<void(const shell::WindowEvent&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers = handlers_;  // a handler may subscribe another
    }
    for (auto& handler : handlers)
      handler(event);
    if (after_event)
      after_event(event);
  }
  // The window manager destroys the native window: the handlers hear Destroyed, and from then on
  // every operation fails as it does on a window that is gone.
  void destroy() {
    gone_ = true;
    shell::WindowEvent event;
    event.kind = shell::WindowEventKind::Destroyed;
    fire(event);
  }
  // The user's doing: the window manager moves or resizes the window, and says so.
  void move_to(shell::PhysicalPosition p) { move(p, true); }
  void resize_to(shell::PhysicalSize s) { resize(s, true); }

  // Geometry and state (physical pixels).
  shell::PhysicalSize inner{1280, 800};
  shell::PhysicalSize frame{0, 0};  // outer minus inner
  shell::PhysicalPosition position{0, 0};
  bool maximized = false, minimized = false, visible = true, decorated = true, fullscreen = false;
  bool focused = false;

  FakeFailures fail_next;
  // The program's own set_size and set_position raise Resized and Moved at once, on the calling
  // thread, as a window manager's answer would.
  bool geometry_events = false;
  // Where maximize() puts the window, with Moved and Resized (unset: the geometry stays).
  std::optional<std::pair<shell::PhysicalPosition, shell::PhysicalSize>> maximized_geometry;
  // A move the window manager has queued: delivered by the next query, as some shells deliver
  // what is pending before they answer one.
  std::optional<shell::PhysicalPosition> pending_move;

  // Every operation asked for, failed ones too, in order: "show", "hide", "focus", "unminimize",
  // "navigate <url>", "set_size WxH", "set_position X,Y", "maximize", "unmaximize",
  // "fullscreen on|off", "decorations on|off".
  std::vector<std::string> operations;
  // Told each operation as it is recorded (the fake shell writes them into its log).
  std::function<void(const std::string& operation)> on_operation;
  // Told each event after the window's own handlers (the fake shell makes it a run event).
  std::function<void(const shell::WindowEvent&)> after_event;
  // Called when the object goes, as a toolkit reports a window it is made to destroy.
  std::function<void()> on_destroyed;

 private:
  // The operations as this engine performs them, once the window has admitted them.
  bool alive() const override { return !gone_; }
  Expected<void> do_show() override {
    return attempt("show", fail_next.show, [this] { visible = true; });
  }
  Expected<void> do_hide() override {
    return attempt("hide", fail_next.hide, [this] { visible = false; });
  }
  Expected<void> do_set_focus() override {
    return attempt("focus", fail_next.focus, [this] { focused = true; });
  }
  Expected<void> do_unminimize() override {
    return attempt("unminimize", fail_next.unminimize, [this] { minimized = false; });
  }
  Expected<void> do_navigate(const url::Url& url) override {
    auto r = attempt("navigate " + url.serialize(), fail_next.navigate, [] {});
    if (r)
      engine_navigates(url);
    return r;
  }

  Expected<shell::PhysicalSize> do_inner_size() const override {
    return query([this] { return inner; });
  }
  Expected<shell::PhysicalSize> do_outer_size() const override {
    return query([this] {
      return shell::PhysicalSize{inner.width + frame.width, inner.height + frame.height};
    });
  }
  Expected<shell::PhysicalPosition> do_outer_position() const override {
    return query([this] { return position; });
  }
  Expected<bool> do_is_maximized() const override {
    return query([this] { return maximized; });
  }
  Expected<bool> do_is_minimized() const override {
    return query([this] { return minimized; });
  }
  Expected<bool> do_is_visible() const override {
    return query([this] { return visible; });
  }
  Expected<bool> do_is_decorated() const override {
    return query([this] { return decorated; });
  }
  Expected<bool> do_is_fullscreen() const override {
    return query([this] { return fullscreen; });
  }

  Expected<void> do_set_size(shell::PhysicalSize size) override {
    auto r = attempt("set_size " + std::to_string(size.width) + "x" + std::to_string(size.height),
                     fail_next.set_size, [] {});
    if (r)
      resize(size, geometry_events);
    return r;
  }
  Expected<void> do_set_position(shell::PhysicalPosition p) override {
    auto r = attempt("set_position " + std::to_string(p.x) + "," + std::to_string(p.y),
                     fail_next.set_position, [] {});
    if (r)
      move(p, geometry_events);
    return r;
  }
  Expected<void> do_maximize() override {
    auto r = attempt("maximize", fail_next.maximize, [this] { maximized = true; });
    if (r && maximized_geometry) {
      move(maximized_geometry->first, true);
      resize(maximized_geometry->second, true);
    }
    return r;
  }
  Expected<void> do_unmaximize() override {
    return attempt("unmaximize", fail_next.maximize, [this] { maximized = false; });
  }
  Expected<void> do_set_fullscreen(bool on) override {
    return attempt(on ? "fullscreen on" : "fullscreen off", fail_next.fullscreen,
                   [this, on] { fullscreen = on; });
  }
  Expected<void> do_set_decorations(bool on) override {
    return attempt(on ? "decorations on" : "decorations off", false,
                   [this, on] { decorated = on; });
  }

  template <class Change>
  Expected<void> attempt(const std::string& operation, bool failing, Change change) {
    {
      std::lock_guard lock(mutex_);
      operations.push_back(operation);
    }
    if (on_operation)
      on_operation(operation);
    if (failing)
      return fail(ErrorKind::Platform, "fake: " + operation + " failed");
    std::lock_guard lock(mutex_);
    change();
    return {};
  }
  template <class Read>
  auto query(Read read) const -> decltype(read()) {
    // A query runs the handlers of what is queued, as a real window's can; the object itself is
    // never const, only this view of it.
    const_cast<FakeWindow*>(this)->deliver_pending();
    std::lock_guard lock(mutex_);
    return read();
  }
  void deliver_pending() {
    std::optional<shell::PhysicalPosition> p;
    {
      std::lock_guard lock(mutex_);
      p = std::exchange(pending_move, std::nullopt);
    }
    if (p)
      move_to(*p);
  }
  void move(shell::PhysicalPosition p, bool raise) {
    {
      std::lock_guard lock(mutex_);
      position = p;
    }
    if (raise) {
      shell::WindowEvent event;
      event.kind = shell::WindowEventKind::Moved;
      event.position = p;
      fire(event);
    }
  }
  void resize(shell::PhysicalSize s, bool raise) {
    {
      std::lock_guard lock(mutex_);
      inner = s;
    }
    if (raise) {
      shell::WindowEvent event;
      event.kind = shell::WindowEventKind::Resized;
      event.size = s;
      fire(event);
    }
  }

  bool engine_navigates(const std::optional<url::Url>& target) {
    const bool allowed = shell::navigation_allowed(request_.hooks, target);
    if (allowed) {
      std::lock_guard lock(mutex_);
      loaded_.push_back(*target);
    }
    return allowed;
  }

  mutable std::mutex mutex_;
  std::atomic<bool> gone_{false};
  shell::WindowBuildRequest request_;
  std::vector<std::function<void(const shell::WindowEvent&)>> handlers_;
  std::vector<url::Url> loaded_;
};

}  // namespace quorvane::test
