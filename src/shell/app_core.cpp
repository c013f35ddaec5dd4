/*
 * Implements the engine-independent application core. Construction wires the engine's post into
 * the task gate, initialize() readies the invoke key, the engine and the services, and
 * build_window() registers each engine window before the services see it. run() then drives the
 * set-up hook, Ready, the loop and Exit. Run events fan out through deliver(), first to the
 * services and then to the program's callback, while quitting_ and exited_ make ExitRequested and
 * Exit go out once each. Page calls from bridge_message are tracked weakly per window, so
 * page_process_failed can refuse the ones still waiting.
 */
#include "shell/app_core.h"

#include <cstdio>
#include <cstdlib>

#include "os/os.h"
#include "shell/bridge_protocol.h"

namespace quorvane::shell {

void WindowEventHandlers::dispatch(AppCore& core, const std::string& label,
                                   const WindowEvent& event) {
  auto handlers = handlers_;  // a handler may subscribe another
  for (auto& handler : handlers)
    handler(event);
  RunEvent run_event;
  run_event.kind = RunEventKind::WindowEvent;
  run_event.window_label = label;
  run_event.window_event = event;
  core.deliver(run_event);
}

AppCore::AppCore(config::AppConfig config, std::unique_ptr<Engine> engine,
                 std::vector<std::unique_ptr<Service>> services, InvokeHandler invoke_handler)
    : config_(std::move(config)),
      services_(std::move(services)),
      invoke_handler_(std::move(invoke_handler)),
      engine_(std::move(engine)) {
  // The engine outlives the gate's closing in the destructor.
  open_task_poster(
      [engine = engine_.get()](std::function<void()> task) { engine->post(std::move(task)); });
}

// Returns false without a gate, or when the gate has no application or no post function. Otherwise
// it queues a wrapper and returns true, even though the task may still be skipped later.
bool TaskPoster::post(std::function<void(App&)> task) const {
  if (!gate_)
    return false;
  // Held while the task is handed to the engine, so the application cannot go in between.
  std::lock_guard lock(gate_->mutex);
  if (gate_->app == nullptr || !gate_->post)
    return false;
  gate_->post([gate = gate_, task = std::move(task)] {
    // Runs on the main thread at some later time. The application pointer is read again under the
    // gate's lock, and the task is skipped if it has become null since posting.
    App* app = nullptr;
    {
      std::lock_guard lock(gate->mutex);
      app = gate->app;
    }
    if (app != nullptr)
      task(*app);
  });
  return true;
}

Expected<std::filesystem::path> AppCore::profile_folder() const {
  auto data = os::data_folder();
  if (!data)
    return fail(ErrorKind::Platform,
                "cannot find the per-user data folder for the browser profile");
  return *data / config_.identifier;
}

AppCore::~AppCore() {
  close_task_poster();
  // The windows go before the engine that made them. Taken out of the maps first: a window that
  // is still open reports its own destruction, which must find nothing left to remove.
  auto windows = std::move(windows_);
  auto closed = std::move(closed_);
  // A moved-from map is only valid, not guaranteed empty. Clearing makes sure that a window
  // destroyed while the local copies are released finds no entry to remove.
  windows_.clear();
  closed_.clear();
  windows.clear();
  closed.clear();
}

Expected<void> AppCore::initialize() {
  auto key = make_invoke_key();
  // A failed key stops initialisation before the engine is prepared or any service runs.
  if (!key)
    return std::unexpected(key.error());
  invoke_key_ = std::move(*key);
  if (auto r = engine_->prepare(*this); !r)
    return r;
  for (const auto& service : services_) {
    if (auto r = service->initialize(*this); !r)
      return r;
  }
  return engine_->start(*this);
}

Expected<std::shared_ptr<Window>> AppCore::build_window(WindowBuildRequest request) {
  check_thread(main_thread_, "build_window");
  const std::string label = request.config.label;
  // Labels are unique. A duplicate is refused before the engine is asked to create anything.
  if (windows_.contains(label))
    return fail(ErrorKind::Platform, "a window labelled \"" + label + "\" already exists");
  ShellScripts scripts;
  for (const auto& service : services_) {
    for (auto& script : service->page_scripts())
      scripts.services.push_back(std::move(script));
  }
  scripts.bridge_client = bridge_client_script(invoke_key_);
  auto window = engine_->create_window(*this, std::move(request), std::move(scripts));
  if (!window)
    return std::unexpected(window.error());
  // From here on the window's operations are the main thread's only.
  (*window)->main_thread_ = main_thread_;
  // Registered before the services hear of it and before the first load, so get_window already
  // finds it by label during on_window_created.
  windows_.emplace(label, *window);
  for (const auto& service : services_)
    service->on_window_created(*this, **window);
  (*window)->load_start();
  return std::static_pointer_cast<Window>(*window);
}

std::shared_ptr<Window> AppCore::get_window(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end())
    return nullptr;
  return it->second;
}

void AppCore::emit(std::string_view event, std::string payload) {
  // Posting makes every listener run on the main thread whatever thread called emit. listeners_ is
  // only read inside the task, so a listener added after emit but before the task runs is still
  // called.
  post_task([this, name = std::string(event), payload = std::move(payload)] {
    auto it = listeners_.find(name);
    if (it == listeners_.end())
      return;
    auto listeners = it->second;  // a listener may add listeners
    for (auto& listener : listeners)
      listener(payload);
  });
}

void AppCore::listen(std::string_view event,
                     std::function<void(const std::string& payload)> listener) {
  listeners_[std::string(event)].push_back(std::move(listener));
}

void AppCore::exit(int code) {
  request_exit(code);
}

void AppCore::request_exit(std::optional<int> code) {
  // The code is recorded even after quitting has begun. For example, request_exit(3) followed by
  // request_exit(7) sends one ExitRequested, but run() returns 7.
  if (code)
    exit_code_ = *code;
  if (quitting_)
    return;
  quitting_ = true;
  RunEvent requested;
  requested.kind = RunEventKind::ExitRequested;
  requested.exit_code = code;
  deliver(requested);
  engine_->quit_loop(exit_code_);
}

void AppCore::end_session() {
  if (exited_)
    return;
  // ExitRequested goes out before exited_ is set. Exit follows, and run() later sees exited_ and
  // delivers no second one.
  request_exit(std::nullopt);
  exited_ = true;
  RunEvent done;
  done.kind = RunEventKind::Exit;
  done.session_ending = true;
  deliver(done);
}

void AppCore::deliver(const RunEvent& event) {
  for (const auto& service : services_)
    service->on_run_event(*this, event);
  if (on_run_event_)
    on_run_event_(*this, event);
}

void AppCore::window_destroyed(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end())
    return;
  // Kept alive in closed_ instead of being released, because engine callbacks may still name this
  // window.
  closed_.push_back(it->second);
  windows_.erase(it);
  // The last window gone ends the application; nothing holds it open.
  if (windows_.empty())
    request_exit(std::nullopt);
}

void AppCore::invoke(const InvokeRequest& request, InvokeResponder respond) {
  if (invoke_handler_)
    invoke_handler_(*this, request, std::move(respond));
}

struct AppCore::PendingCall {
  InvokeRequest request;
  std::function<void(std::string reply)> send_reply;
  bool answered = false;
};

namespace {
constexpr const char* PAGE_PROCESS_FAILED_TEXT =
    "The page's process ended before the call was answered";
}  // namespace

void AppCore::bridge_message(std::string_view window_label, std::string_view text,
                             std::function<void(std::string reply)> send_reply) {
  if (!invoke_handler_)
    return;
  auto request = parse_bridge_message(text, window_label);
  if (!request)
    return;
  // The responder lambda below owns the call. pending_calls_ keeps only a weak reference, so a
  // responder the handler drops releases the call.
  auto call = std::make_shared<PendingCall>(*request, std::move(send_reply));
  auto& pending = pending_calls_[std::string(window_label)];
  // Calls whose responders are gone are pruned on each new message, so the list for a busy window
  // does not keep growing.
  std::erase_if(pending, [](const auto& weak) { return weak.expired(); });
  pending.push_back(call);
  invoke(*request, [call](InvokeResponse response) {
    if (call->answered)
      return;  // one answer per call; a refused call stays refused
    call->answered = true;
    call->send_reply(encode_bridge_reply(call->request, response));
  });
}

void AppCore::page_process_failed(std::string_view window_label,
                                  const std::function<void(PageProcessFailure)>& hook,
                                  PageProcessFailure failure) {
  if (auto it = pending_calls_.find(window_label); it != pending_calls_.end()) {
    // The entry is taken out of the map before any reply goes out. A call that arrives later for
    // this window starts a fresh list.
    auto refused = std::move(it->second);
    pending_calls_.erase(it);
    for (const auto& weak : refused) {
      auto call = weak.lock();
      // Skipped: calls the handler already answered, or whose responder no longer exists.
      if (!call || call->answered)
        continue;
      call->answered = true;
      call->send_reply(encode_bridge_reply(
          call->request, InvokeResponse{false, nlohmann::json(PAGE_PROCESS_FAILED_TEXT)}));
    }
  }
  if (hook)
    hook(failure);
}

void AppCore::setup_failed(const Error& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.message.c_str());
  std::fflush(stderr);
  std::abort();
}

int AppCore::run(SetupHook setup, RunEventCallback on_run_event) {
  on_run_event_ = std::move(on_run_event);
  // Set-up runs as the loop's first task, so it runs inside the running loop and before Ready is
  // delivered.
  post_task([this, setup = std::move(setup)] {
    if (setup) {
      if (auto r = setup(*this); !r)
        setup_failed(r.error());
    }
    RunEvent ready;
    ready.kind = RunEventKind::Ready;
    deliver(ready);
  });
  engine_->run_loop();
  // end_session may already have delivered Exit, marked as the end of the session.
  if (!exited_) {
    exited_ = true;
    RunEvent done;
    done.kind = RunEventKind::Exit;
    deliver(done);
  }
  return exit_code_;
}

namespace {

// Keeps the set-up hook until run(), which moves it into the core, so only the first run gets it.
class CoreApplication final : public Application {
 public:
  CoreApplication(std::unique_ptr<AppCore> core, SetupHook setup)
      : core_(std::move(core)), setup_(std::move(setup)) {}
  App& handle() override { return *core_; }
  int run(RunEventCallback on_run_event) override {
    return core_->run(std::move(setup_), std::move(on_run_event));
  }

 private:
  std::unique_ptr<AppCore> core_;
  SetupHook setup_;
};

}  // namespace

Builder& CoreBuilder::add_service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& CoreBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& CoreBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Expected<std::unique_ptr<Application>> CoreBuilder::build(config::AppConfig config) {
  // The engine is made only here, at build time, and receives the services in the order they were
  // added.
  auto core = std::make_unique<AppCore>(std::move(config), make_engine_(), std::move(services_),
                                        std::move(invoke_handler_));
  if (auto r = core->initialize(); !r)
    return std::unexpected(r.error());
  return std::unique_ptr<Application>(
      std::make_unique<CoreApplication>(std::move(core), std::move(setup_)));
}

}  // namespace quorvane::shell
