/*
 * Implements a fake shell that plays the whole platform in memory. FakeApp keeps windows by label
 * together with event listeners, and FakeWindow keeps its visible state and logs each operation.
 * FakeShell holds the single log, the task queue, the services, the set-up hook and the run-event
 * callback. FakeBuilder collects these, and build() makes the app and initialises the services in
 * order. FakeApplication::run then drives set-up, the queued tasks, Ready, the queued tasks again,
 * and finally ExitRequested and Exit. Listeners and posted tasks run only inside run_tasks(), on
 * the thread that calls it.
 */
#include "support/fake_shell.h"

#include <cstdio>
#include <cstdlib>

namespace quorvane::test {

// ---- FakeWindow ----------------------------------------------------------------------------

FakeWindow::FakeWindow(FakeShell& shell, shell::WindowBuildRequest request)
    : shell_(shell), label_(request.config.label), request_(std::move(request)) {
  visible = request_.config.visible;
  maximized = request_.config.maximized;
  fullscreen = request_.config.fullscreen;
  decorated = request_.config.decorations;
  // The starting state mirrors the config, with width and height cast to unsigned 32-bit.
  inner = {static_cast<std::uint32_t>(request_.config.width),
           static_cast<std::uint32_t>(request_.config.height)};
}

// Every operation is logged first, whether it fails or not; callers change the window's state only
// on success, so a failed show leaves visible as it was.
Expected<void> FakeWindow::op(const std::string& name, bool failing) {
  shell_.record("window." + name + ":" + label_);
  if (failing)
    return fail(ErrorKind::Platform, "fake: " + name + " failed");
  return {};
}

Expected<void> FakeWindow::show() {
  auto r = op("show", fail_next.show);
  if (r)
    visible = true;
  return r;
}
Expected<void> FakeWindow::hide() {
  auto r = op("hide", fail_next.hide);
  if (r)
    visible = false;
  return r;
}
Expected<void> FakeWindow::set_focus() {
  auto r = op("focus", fail_next.focus);
  if (r)
    focused = true;
  return r;
}
Expected<void> FakeWindow::unminimize() {
  auto r = op("unminimize", fail_next.unminimize);
  if (r)
    minimized = false;
  return r;
}
Expected<void> FakeWindow::navigate(const url::Url& url) {
  // A successful navigation still passes through the navigation hook; if the hook refuses, the URL
  // is not added to loaded_, yet navigate() still returns success.
  auto r = op("navigate " + url.serialize(), fail_next.navigate);
  if (r)
    engine_navigates(url);
  return r;
}

Expected<shell::PhysicalSize> FakeWindow::inner_size() const {
  return inner;
}
Expected<shell::PhysicalSize> FakeWindow::outer_size() const {
  // Adds frame to inner; for example, inner 800x600 with frame 16x39 gives 816x639.
  return shell::PhysicalSize{inner.width + frame.width, inner.height + frame.height};
}
Expected<shell::PhysicalPosition> FakeWindow::outer_position() const {
  return position;
}

Expected<void> FakeWindow::set_size(shell::PhysicalSize size) {
  auto r = op("set_size " + std::to_string(size.width) + "x" + std::to_string(size.height),
              fail_next.set_size);
  if (r)
    inner = size;
  return r;
}
Expected<void> FakeWindow::set_position(shell::PhysicalPosition p) {
  auto r =
      op("set_position " + std::to_string(p.x) + "," + std::to_string(p.y), fail_next.set_position);
  if (r)
    position = p;
  return r;
}
Expected<void> FakeWindow::maximize() {
  auto r = op("maximize", fail_next.maximize);
  if (r)
    maximized = true;
  return r;
}
Expected<void> FakeWindow::unmaximize() {
  auto r = op("unmaximize", fail_next.maximize);
  if (r)
    maximized = false;
  return r;
}
Expected<void> FakeWindow::set_fullscreen(bool on) {
  auto r = op(on ? "fullscreen on" : "fullscreen off", fail_next.fullscreen);
  if (r)
    fullscreen = on;
  return r;
}
Expected<void> FakeWindow::set_decorations(bool on) {
  // Passing false means set_decorations never fails and always updates decorated.
  auto r = op(on ? "decorations on" : "decorations off", false);
  if (r)
    decorated = on;
  return r;
}

void FakeWindow::on_window_event(std::function<void(const shell::WindowEvent&)> handler) {
  handlers_.push_back(std::move(handler));
}

void FakeWindow::fire(const shell::WindowEvent& event) {
  // Handlers run in the order they were registered, then the same event goes to the shell as a
  // WindowEvent run event, reaching the services and the run callback.
  for (auto& handler : handlers_)
    handler(event);
  shell::RunEvent run_event;
  run_event.kind = shell::RunEventKind::WindowEvent;
  run_event.window_label = label_;
  run_event.window_event = event;
  shell_.deliver(run_event);
}

bool FakeWindow::engine_navigates(const url::Url& url) {
  // With no navigation hook every URL is allowed; loaded_ keeps only the allowed URLs, in the
  // order they were loaded.
  bool allowed = !request_.hooks.navigation || request_.hooks.navigation(url);
  if (allowed)
    loaded_.push_back(url);
  return allowed;
}

// ---- FakeApp -------------------------------------------------------------------------------

Expected<std::shared_ptr<shell::Window>> FakeApp::build_window(shell::WindowBuildRequest request) {
  // Logged before both refusals, so a failed or duplicate build still leaves its window.build
  // entry.
  shell_.record("window.build:" + request.config.label);
  if (fail_build_window)
    return fail(ErrorKind::Platform, "fake: the window could not be created");
  if (windows_.contains(request.config.label))
    return fail(ErrorKind::Platform, "a window labelled " + request.config.label + " exists");
  // Each service's page scripts are appended after the request's own, in the order the services
  // were added.
  for (const auto& service : shell_.services_) {
    for (auto& script : service->page_scripts())
      request.page_scripts.push_back(std::move(script));
  }
  auto window = std::make_shared<FakeWindow>(shell_, std::move(request));
  // The window is registered before the services hear of it, so on_window_created can find it
  // through get_window.
  windows_.emplace(window->label(), window);
  for (const auto& service : shell_.services_) {
    shell_.record("service.window_created:" + std::string(service->name()) + ":" + window->label());
    service->on_window_created(*this, *window);
  }
  // The engine's first load of the start address.
  window->engine_navigates(window->request().start_url);
  return std::static_pointer_cast<shell::Window>(window);
}

std::shared_ptr<shell::Window> FakeApp::get_window(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end())
    return nullptr;
  return it->second;
}

void FakeApp::post_task(std::function<void()> task) {
  std::lock_guard lock(shell_.mutex_);
  shell_.log_.push_back("task.post");
  shell_.tasks_.push_back(std::move(task));
}

void FakeApp::emit(std::string_view event, std::string payload) {
  shell_.record("event.emit:" + std::string(event));
  // Listeners run on the main thread, like the real shells' do.
  post_task([this, name = std::string(event), payload = std::move(payload)] {
    auto it = listeners_.find(name);
    if (it == listeners_.end())
      return;
    auto listeners = it->second;  // a listener may add listeners
    for (auto& listener : listeners)
      listener(payload);
  });
}

void FakeApp::listen(std::string_view event,
                     std::function<void(const std::string& payload)> listener) {
  shell_.record("event.listen:" + std::string(event));
  listeners_[std::string(event)].push_back(std::move(listener));
}

void FakeApp::exit(int code) {
  shell_.record("exit:" + std::to_string(code));
  // Only the code is recorded; the run goes on, and FakeApplication::run reads exit_code after the
  // tasks to pick its return value and the ExitRequested code.
  exit_code = code;
}

// ---- FakeShell -----------------------------------------------------------------------------

class FakeBuilder final : public shell::Builder {
 public:
  explicit FakeBuilder(std::shared_ptr<FakeShell> shell) : shell_(std::move(shell)) {}

  shell::Builder& add_service(std::unique_ptr<shell::Service> service) override {
    shell_->record("service.add:" + std::string(service->name()));
    shell_->services_.push_back(std::move(service));
    return *this;
  }
  shell::Builder& setup(shell::SetupHook hook) override {
    shell_->setup_ = std::move(hook);
    return *this;
  }
  shell::Builder& invoke_handler(shell::InvokeHandler handler) override {
    shell_->invoke_handler_ = std::move(handler);
    return *this;
  }
  Expected<std::unique_ptr<shell::Application>> build(config::AppConfig config) override;

 private:
  std::shared_ptr<FakeShell> shell_;
};

class FakeApplication final : public shell::Application {
  // Reaches into the shell the way the real application owns its loop.
 public:
  explicit FakeApplication(std::shared_ptr<FakeShell> shell) : shell_(std::move(shell)) {}
  shell::App& handle() override { return shell_->app(); }
  int run(shell::RunEventCallback on_run_event) override {
    // Stored first so that any run event delivered during set-up already reaches the callback.
    shell_->on_run_event_ = std::move(on_run_event);
    shell_->record("setup");
    if (shell_->setup_) {
      if (auto r = shell_->setup_(shell_->app()); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().message.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
    // Tasks posted during set-up, emitted events included, run before Ready is delivered.
    shell_->run_tasks();
    shell::RunEvent event;
    event.kind = shell::RunEventKind::Ready;
    shell_->deliver(event);
    shell_->run_tasks();
    // An exit() call at any point before this sets the code; exit(2) in a task makes run return 2
    // and makes ExitRequested carry 2.
    int code = shell_->app().exit_code.value_or(0);
    event.kind = shell::RunEventKind::ExitRequested;
    event.exit_code = code;
    shell_->deliver(event);
    event.kind = shell::RunEventKind::Exit;
    event.exit_code.reset();
    shell_->deliver(event);
    return code;
  }

 private:
  std::shared_ptr<FakeShell> shell_;
};

Expected<std::unique_ptr<shell::Application>> FakeBuilder::build(config::AppConfig config) {
  shell_->app_ = std::make_unique<FakeApp>(*shell_, std::move(config));
  // Services are initialised in the order they were added; the first failure returns its error,
  // later services stay uninitialised, and app_ stays set.
  for (const auto& service : shell_->services_) {
    shell_->record("service.init:" + std::string(service->name()));
    if (auto r = service->initialize(shell_->app()); !r)
      return std::unexpected(r.error());
  }
  return std::unique_ptr<shell::Application>(std::make_unique<FakeApplication>(shell_));
}

std::unique_ptr<shell::Builder> FakeShell::builder() {
  return std::make_unique<FakeBuilder>(shared_from_this());
}

FakeApp& FakeShell::make_app(config::AppConfig config) {
  // No service is initialised here, though services_ still receive run events through deliver().
  app_ = std::make_unique<FakeApp>(*this, std::move(config));
  return *app_;
}

std::shared_ptr<FakeWindow> FakeShell::window(std::string_view label) const {
  if (!app_)
    return nullptr;
  auto it = app_->windows_.find(label);
  return it == app_->windows_.end() ? nullptr : it->second;
}

std::vector<std::string> FakeShell::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeShell::record(std::string entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

std::vector<std::string> FakeShell::log_matching(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& entry : log()) {
    if (entry.starts_with(prefix))
      out.push_back(entry);
  }
  return out;
}

std::size_t FakeShell::run_tasks() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty())
        return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock so it can post more tasks; those run in the same call, so a
    // task that always posts another keeps this call from returning.
    task();
    ++ran;
  }
}

void FakeShell::deliver(const shell::RunEvent& event) {
  static constexpr const char* NAMES[] = {"Ready", "ExitRequested", "Exit", "WindowEvent", "Other"};
  // Logged even when there is no app; NAMES is indexed by the kind's integer value, so it must
  // follow RunEventKind's order.
  record(std::string("run_event:") + NAMES[static_cast<int>(event.kind)]);
  if (!app_)
    return;
  // Services see the event in the order they were added, and only then the callback given to
  // run().
  for (const auto& service : services_)
    service->on_run_event(*app_, event);
  if (on_run_event_)
    on_run_event_(*app_, event);
}

}  // namespace quorvane::test
