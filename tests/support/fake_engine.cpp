/*
 * Implements the in-memory engine beneath the shared application core. InMemoryEngine answers the
 * core's engine calls by making FakeWindows and by queuing tasks in FakeEngine. FakeApp logs each
 * program call before passing it to AppCore. FakeBuilder collects services, the set-up hook and
 * the invoke handler, and build() hands them to a new FakeApp. FakeEngine holds the state they all
 * share: one log and one task deque, both behind mutex_. Services added after build() never reach
 * the app, because build() moves the collected list into it.
 */
#include "support/fake_engine.h"

#include <cstdio>
#include <cstdlib>

namespace quorvane::test {

// ---- InMemoryEngine ----------------------------------------------------------------------------

// The engine's side: windows in memory, tasks in the shell's queue, a loop that runs them.
class InMemoryEngine final : public shell::Engine {
 public:
  explicit InMemoryEngine(FakeEngine& shell) : shell_(shell) {}

  Expected<std::shared_ptr<shell::EngineWindow>> create_window(
      shell::AppCore&, shell::WindowBuildRequest request, shell::ShellScripts scripts) override {
    // A fake page runs no bridge client; the services' scripts follow the window's own.
    for (auto& script : scripts.services)
      request.page_scripts.push_back(std::move(script));
    // Service scripts end up after the request's own page scripts, so request().page_scripts lists
    // the window's scripts first and then each service's, in the order ShellScripts gives them.
    return shell_.make_window(std::move(request));
  }
  std::vector<shell::Monitor> monitors() const override { return shell_.app().monitors; }
  // The mutex is taken directly instead of through record(), so the log entry and the queued task
  // are added under one lock; calling record() here would lock the non-recursive mutex_ a second
  // time.
  void post(std::function<void()> task) override {
    std::lock_guard lock(shell_.mutex_);
    shell_.log_.push_back("task.post");
    shell_.tasks_.push_back(std::move(task));
  }
  // Runs what is posted until nothing is left, then ends as if the last window had closed.
  void run_loop() override {
    shell_.run_tasks();
    // If quit_loop() was called while the tasks ran, no exit is requested; otherwise request_exit
    // gets the code stored by exit(), or 0 when none was stored.
    if (!quit_)
      shell_.app().request_exit(shell_.app().exit_code.value_or(0));
  }
  void quit_loop(int) override { quit_ = true; }

 private:
  FakeEngine& shell_;
  bool quit_ = false;
};

// ---- FakeApp -------------------------------------------------------------------------------

FakeApp::FakeApp(FakeEngine& shell, config::AppConfig config,
                 std::vector<std::unique_ptr<shell::Service>> services,
                 shell::InvokeHandler handler)
    : AppCore(std::move(config), std::make_unique<InMemoryEngine>(shell), std::move(services),
              std::move(handler)),
      shell_(shell) {}

Expected<std::shared_ptr<shell::Window>> FakeApp::build_window(shell::WindowBuildRequest request) {
  shell_.record("window.build:" + request.config.label);
  if (fail_build_window)
    return fail(ErrorKind::Platform, "fake: the window could not be created");
  return AppCore::build_window(std::move(request));
}

void FakeApp::emit(std::string_view event, std::string payload) {
  shell_.record("event.emit:" + std::string(event));
  AppCore::emit(event, std::move(payload));
}

void FakeApp::listen(std::string_view event,
                     std::function<void(const std::string& payload)> listener) {
  shell_.record("event.listen:" + std::string(event));
  AppCore::listen(event, std::move(listener));
}

void FakeApp::exit(int code) {
  shell_.record("exit:" + std::to_string(code));
  // The code is kept before the core is told, so run_loop and tests reading exit_code afterwards
  // see it; exit(3) logs exit:3 and sets exit_code to 3.
  exit_code = code;
  AppCore::exit(code);
}

void FakeApp::deliver(const shell::RunEvent& event) {
  static constexpr const char* NAMES[] = {"Ready", "ExitRequested", "Exit", "WindowEvent", "Other"};
  // NAMES is indexed by the kind's integer value, so its entries must follow RunEventKind's
  // enumerator order.
  shell_.record(std::string("run_event:") + NAMES[static_cast<int>(event.kind)]);
  AppCore::deliver(event);
}

// ---- FakeEngine -----------------------------------------------------------------------------

namespace {

// Logs a service's initialisation and each window it is shown, around the service itself.
class LoggedService final : public shell::Service {
 public:
  LoggedService(FakeEngine& shell, std::unique_ptr<shell::Service> service)
      : shell_(shell), service_(std::move(service)) {}
  std::string_view name() const override { return service_->name(); }
  Expected<void> initialize(shell::App& app) override {
    shell_.record("service.init:" + std::string(name()));
    return service_->initialize(app);
  }
  void on_window_created(shell::App& app, shell::Window& window) override {
    shell_.record("service.window_created:" + std::string(name()) + ":" + window.label());
    service_->on_window_created(app, window);
  }
  void on_run_event(shell::App& app, const shell::RunEvent& event) override {
    service_->on_run_event(app, event);
  }
  std::vector<std::string> page_scripts() const override { return service_->page_scripts(); }

 private:
  FakeEngine& shell_;
  std::unique_ptr<shell::Service> service_;
};

}  // namespace

class FakeBuilder final : public shell::Builder {
 public:
  explicit FakeBuilder(std::shared_ptr<FakeEngine> shell) : shell_(std::move(shell)) {}

  shell::Builder& add_service(std::unique_ptr<shell::Service> service) override {
    shell_->record("service.add:" + std::string(service->name()));
    // The add is logged under the service's own name, then the service is wrapped, so the list the
    // app later receives holds only LoggedService objects.
    shell_->services_.push_back(std::make_unique<LoggedService>(*shell_, std::move(service)));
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
  std::shared_ptr<FakeEngine> shell_;
};

class FakeApplication final : public shell::Application {
 public:
  explicit FakeApplication(std::shared_ptr<FakeEngine> shell) : shell_(std::move(shell)) {}
  shell::App& handle() override { return shell_->app(); }
  int run(shell::RunEventCallback on_run_event) override {
    // The hook captures the shared pointer rather than this, so it keeps the engine alive while
    // the core holds it; setup is logged even without a hook, and a missing hook counts as
    // success.
    auto setup = [shell = shell_](shell::App& app) -> Expected<void> {
      shell->record("setup");
      return shell->setup_ ? shell->setup_(app) : Expected<void>();
    };
    return shell_->app().run(std::move(setup), std::move(on_run_event));
  }

 private:
  std::shared_ptr<FakeEngine> shell_;
};

Expected<std::unique_ptr<shell::Application>> FakeBuilder::build(config::AppConfig config) {
  // services_ is moved out, so it is empty after this and a second build would make an app with no
  // services; the invoke handler is copied and stays in the engine.
  shell_->app_ = std::make_unique<FakeApp>(*shell_, std::move(config), std::move(shell_->services_),
                                           shell_->invoke_handler_);
  if (auto r = shell_->app_->initialize(); !r)
    return std::unexpected(r.error());
  return std::unique_ptr<shell::Application>(std::make_unique<FakeApplication>(shell_));
}

std::unique_ptr<shell::Builder> FakeEngine::builder() {
  return std::make_unique<FakeBuilder>(shared_from_this());
}

FakeApp& FakeEngine::make_app(config::AppConfig config) {
  // With no services and a null handler, this app never sees anything added through builder().
  app_ = std::make_unique<FakeApp>(*this, std::move(config),
                                   std::vector<std::unique_ptr<shell::Service>>{}, nullptr);
  // There is no caller to return the error to, so a failed initialisation prints it and ends the
  // process.
  if (auto r = app_->initialize(); !r) {
    std::fprintf(stderr, "fake shell: %s\n", r.error().message.c_str());
    std::abort();
  }
  return *app_;
}

std::shared_ptr<FakeWindow> FakeEngine::window(std::string_view label) const {
  if (!app_)
    return nullptr;
  // Every window of a fake application is a fake window.
  return std::static_pointer_cast<FakeWindow>(app_->get_window(label));
}

std::shared_ptr<FakeWindow> FakeEngine::make_window(shell::WindowBuildRequest request) {
  auto window = std::make_shared<FakeWindow>(std::move(request));
  // Both hooks capture this as a raw pointer, so the engine must outlive every window it makes;
  // the label is copied when the window is created.
  window->on_operation = [this, label = window->label()](const std::string& operation) {
    record("window." + operation + ":" + label);
  };
  window->after_event = [this, label = window->label()](const shell::WindowEvent& event) {
    if (!app_)
      return;
    shell::RunEvent run_event;
    run_event.kind = shell::RunEventKind::WindowEvent;
    run_event.window_label = label;
    run_event.window_event = event;
    app_->deliver(run_event);
  };
  return window;
}

std::vector<std::string> FakeEngine::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeEngine::record(std::string entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

std::vector<std::string> FakeEngine::log_matching(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& entry : log()) {
    if (entry.starts_with(prefix))
      out.push_back(entry);
  }
  return out;
}

std::size_t FakeEngine::run_tasks() {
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
    // The task runs outside the lock so it can post more tasks, which take mutex_; those join the
    // back of the deque and run in this same call.
    task();
    ++ran;
  }
}

}  // namespace quorvane::test
