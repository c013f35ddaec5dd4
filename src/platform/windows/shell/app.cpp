// The Win32 application: builder, message loop on the main thread, tasks posted through a
// message-only window, named events, application state and window lookup by label.
#include <cstdio>
#include <cstdlib>

#include "platform/windows/shell/win32_shell.h"
#include "platform/windows/win_text.h"
#include "services/bridge.h"
#include "web_scripts.h"

namespace quorvane::win32_shell {
namespace {

// WM_APP and above is the range for an application's private messages, so this cannot clash with
// system messages reaching the task window.
constexpr UINT WM_RUN_TASK = WM_APP + 1;
constexpr wchar_t TASK_WINDOW_CLASS[] = L"Quorvane.Tasks";

struct Task {
  std::function<void()> body;
};

// lparam carries the Task that post_task allocated; wrapping it takes ownership, so it is freed
// after the body returns.
LRESULT CALLBACK task_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_RUN_TASK) {
    std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
    task->body();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Falls back to 32 for the large icon metrics and 16 for the small ones when the system reports
// zero or less.
int icon_metric(int index) {
  int value = GetSystemMetrics(index);
  return value > 0 ? value : (index == SM_CXICON || index == SM_CYICON ? 32 : 16);
}

}  // namespace

// Returns nullptr when the resource is missing or has only a mask; a returned icon belongs to the
// caller, who must DestroyIcon it.
HICON load_program_icon(int width, int height) {
  auto icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512),
                                            IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (icon == nullptr)
    return nullptr;
  // An icon with only a mask has nothing to show: the windows then keep the system's default.
  ICONINFO info{};
  // GetIconInfo hands out bitmaps the caller must delete; both are deleted here whether or not the
  // icon is kept.
  bool has_colour = GetIconInfo(icon, &info) && info.hbmColor != nullptr;
  if (info.hbmColor != nullptr)
    DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr)
    DeleteObject(info.hbmMask);
  if (!has_colour) {
    DestroyIcon(icon);
    return nullptr;
  }
  return icon;
}

Win32App::Win32App(config::AppConfig config, std::vector<std::unique_ptr<shell::Service>> services,
                   shell::InvokeHandler invoke_handler, WebView2EntryPoints engine)
    : config_(std::move(config)),
      services_(std::move(services)),
      invoke_handler_(std::move(invoke_handler)),
      engine_(engine) {}

// Windows are dropped before the task window and icons are destroyed, so their destructors still
// find those alive.
Win32App::~Win32App() {
  windows_.clear();
  closed_.clear();
  if (task_window_ != nullptr)
    DestroyWindow(task_window_);
  if (big_icon_ != nullptr)
    DestroyIcon(big_icon_);
  if (small_icon_ != nullptr)
    DestroyIcon(small_icon_);
}

// The invoke key and task window exist before any service initializes, so a service may already
// post tasks there.
Expected<void> Win32App::initialize() {
  auto key = shell::make_invoke_key();
  if (!key)
    return std::unexpected(key.error());
  invoke_key_ = std::move(*key);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW task_class{};
  task_class.cbSize = sizeof task_class;
  task_class.lpfnWndProc = &task_window_proc;
  task_class.hInstance = instance;
  task_class.lpszClassName = TASK_WINDOW_CLASS;
  // An existing class is accepted so a second Win32App in the same process reuses the
  // registration.
  if (RegisterClassExW(&task_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(ErrorKind::Platform, "cannot register the task window: " + win::last_error_text());
  // Message-only: never shown, never enumerated, only a target for the main thread's tasks.
  task_window_ = CreateWindowExW(0, TASK_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 instance, nullptr);
  if (task_window_ == nullptr)
    return fail(ErrorKind::Platform, "cannot create the task window: " + win::last_error_text());

  big_icon_ = load_program_icon(icon_metric(SM_CXICON), icon_metric(SM_CYICON));
  small_icon_ = load_program_icon(icon_metric(SM_CXSMICON), icon_metric(SM_CYSMICON));

  // The first failing service stops initialization and its error is returned; services after it
  // are not initialized.
  for (const auto& service : services_) {
    if (auto r = service->initialize(*this); !r)
      return r;
  }
  return {};
}

Expected<std::shared_ptr<shell::Window>> Win32App::build_window(shell::WindowBuildRequest request) {
  // Copied because request is moved into the window below.
  const std::string label = request.config.label;
  // Labels are unique only among live windows; window_destroyed erases a label, so it can be built
  // again.
  if (windows_.contains(label))
    return fail(ErrorKind::Platform, "a window labelled \"" + label + "\" already exists");
  auto window = std::make_shared<Win32Window>(*this, std::move(request));
  if (auto created = window->create(); !created) {
    // Every window hosts the browser engine, which must be installed on the machine.
    if (created.error().kind == RUNTIME_MISSING)
      return std::unexpected(report_missing_webview2());
    return std::unexpected(created.error());
  }
  // A window is registered only once create succeeds; services then see it before load_start
  // begins the page.
  windows_.emplace(label, window);
  for (const auto& service : services_)
    service->on_window_created(*this, *window);
  window->load_start();
  return std::static_pointer_cast<shell::Window>(window);
}

std::shared_ptr<shell::Window> Win32App::get_window(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end())
    return nullptr;
  return it->second;
}

// Service scripts come first, in service order; the bridge client and its relay always come last.
std::vector<std::string> Win32App::service_page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& service : services_) {
    for (auto& script : service->page_scripts())
      scripts.push_back(std::move(script));
  }
  // The page-call bridge: the page's client, then the engine's relay for it.
  scripts.push_back(services::bridge_client_script(invoke_key_));
  scripts.emplace_back(web::BRIDGE_RELAY_WEBVIEW2_JS);
  return scripts;
}

// Never returns: a missing runtime is first turned into its report, then the message is printed
// and the process aborts.
void Win32App::engine_failed(const Error& error) {
  Error reported = error;
  if (error.kind == RUNTIME_MISSING)
    reported = report_missing_webview2();
  std::fprintf(stderr, "Failed to setup app: %s\n", reported.message.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* monitors = reinterpret_cast<std::vector<shell::Monitor>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info))
    return TRUE;
  shell::Monitor m;
  m.name = win::narrow(info.szDevice);
  m.position = {info.rcMonitor.left, info.rcMonitor.top};
  m.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
            static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
  HDC screen = GetDC(nullptr);
  // The scale comes from the screen's LOGPIXELSX, not this monitor's, so every monitor gets the
  // same factor, e.g. 144 dpi gives 1.5.
  m.scale_factor = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) / 96.0 : 1.0;
  if (screen != nullptr)
    ReleaseDC(nullptr, screen);
  monitors->push_back(std::move(m));
  return TRUE;
}

}  // namespace

std::vector<shell::Monitor> Win32App::available_monitors() const {
  std::vector<shell::Monitor> monitors;
  EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

// The task runs later, when the thread that created task_window_ in initialize dispatches
// messages.
void Win32App::post_task(std::function<void()> task) {
  auto owned = std::make_unique<Task>(Task{std::move(task)});
  // A full queue or a destroyed task window (the application is ending) drops the task; it is
  // freed here rather than leaked.
  if (PostMessageW(task_window_, WM_RUN_TASK, 0, reinterpret_cast<LPARAM>(owned.get())))
    owned.release();
}

void Win32App::emit(std::string_view event, std::string payload) {
  // Listeners run inside a posted task, never during emit; an event that has no listener at that
  // time is dropped.
  post_task([this, name = std::string(event), payload = std::move(payload)] {
    auto it = listeners_.find(name);
    if (it == listeners_.end())
      return;
    // Iterating a copy keeps the loop valid when a listener adds listeners; new ones first hear
    // the next emit of the event.
    auto listeners = it->second;  // a listener may add listeners
    for (auto& listener : listeners)
      listener(payload);
  });
}

void Win32App::listen(std::string_view event,
                      std::function<void(const std::string& payload)> listener) {
  listeners_[std::string(event)].push_back(std::move(listener));
}

void Win32App::exit(int code) {
  request_exit(code);
}

// A later code replaces an earlier one even after quitting began, but ExitRequested and
// PostQuitMessage happen once. So the last window closing, then exit(3), makes run return 3.
void Win32App::request_exit(std::optional<int> code) {
  if (code)
    exit_code_ = *code;
  if (quitting_)
    return;
  quitting_ = true;
  shell::RunEvent requested;
  requested.kind = shell::RunEventKind::ExitRequested;
  requested.exit_code = code;
  deliver(requested);
  PostQuitMessage(exit_code_);
}

// Services hear each event first, in order, then the callback given to run.
void Win32App::deliver(const shell::RunEvent& event) {
  for (const auto& service : services_)
    service->on_run_event(*this, event);
  if (on_run_event_)
    on_run_event_(*this, event);
}

void Win32App::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end())
    return;
  // The destroyed window stays referenced in closed_ until Win32App is destroyed, so its object
  // outlives removal from windows_.
  closed_.push_back(it->second);
  windows_.erase(it);
  // The last window gone ends the application; nothing holds it open.
  if (windows_.empty())
    request_exit(std::nullopt);
}

// Setup runs as the first posted task, once the loop below dispatches; Ready follows it. Exit is
// delivered after GetMessageW returns zero on WM_QUIT, or -1.
int Win32App::run(shell::SetupHook setup, shell::RunEventCallback on_run_event) {
  on_run_event_ = std::move(on_run_event);
  post_task([this, setup = std::move(setup)] {
    if (setup) {
      if (auto r = setup(*this); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().message.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
    shell::RunEvent ready;
    ready.kind = shell::RunEventKind::Ready;
    deliver(ready);
  });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  shell::RunEvent done;
  done.kind = shell::RunEventKind::Exit;
  deliver(done);
  return exit_code_;
}

namespace {

class Win32Application final : public shell::Application {
 public:
  Win32Application(std::unique_ptr<Win32App> app, shell::SetupHook setup)
      : app_(std::move(app)), setup_(std::move(setup)) {}
  shell::App& handle() override { return *app_; }
  int run(shell::RunEventCallback on_run_event) override {
    return app_->run(std::move(setup_), std::move(on_run_event));
  }

 private:
  std::unique_ptr<Win32App> app_;
  shell::SetupHook setup_;
};

class Win32Builder final : public shell::Builder {
 public:
  shell::Builder& add_service(std::unique_ptr<shell::Service> service) override {
    services_.push_back(std::move(service));
    return *this;
  }
  shell::Builder& setup(shell::SetupHook hook) override {
    setup_ = std::move(hook);
    return *this;
  }
  shell::Builder& invoke_handler(shell::InvokeHandler handler) override {
    invoke_handler_ = std::move(handler);
    return *this;
  }
  // A failed initialize returns its error and the half-built app is destroyed here; the services
  // and handler moved into it go with it.
  Expected<std::unique_ptr<shell::Application>> build(config::AppConfig config) override {
    auto app = std::make_unique<Win32App>(std::move(config), std::move(services_),
                                          std::move(invoke_handler_), webview2_entry_points());
    if (auto r = app->initialize(); !r)
      return std::unexpected(r.error());
    return std::unique_ptr<shell::Application>(
        std::make_unique<Win32Application>(std::move(app), std::move(setup_)));
  }

 private:
  std::vector<std::unique_ptr<shell::Service>> services_;
  shell::SetupHook setup_;
  shell::InvokeHandler invoke_handler_;
};

}  // namespace
}  // namespace quorvane::win32_shell

namespace quorvane::shell {
std::unique_ptr<Builder> make_builder() {
  return std::make_unique<win32_shell::Win32Builder>();
}
}  // namespace quorvane::shell
