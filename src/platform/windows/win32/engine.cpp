// The Win32 engine behind the application core: the message loop on the main thread, tasks posted
// through a message-only window, the monitors and the program's icons.
#include <cstdio>
#include <cstdlib>

#include <objbase.h>
#include <shobjidl.h>

#include "platform/windows/win32/adapter.h"
#include "platform/windows/win_text.h"
#include "shell/deferred_engine.h"

namespace quorvane::win32 {
namespace {

constexpr UINT WM_RUN_TASK = WM_APP + 1;
constexpr wchar_t TASK_WINDOW_CLASS[] = L"Quorvane.Tasks";

struct Task {
  std::function<void()> body;
};

LRESULT CALLBACK task_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_RUN_TASK) {
    std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
    task->body();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int icon_metric(int index) {
  int value = GetSystemMetrics(index);
  return value > 0 ? value : (index == SM_CXICON || index == SM_CYICON ? 32 : 16);
}

// WebView2 objects live in a single-threaded apartment on the thread that made them, and the
// runtime refuses to start in any other. The main thread enters one once and keeps it for the
// life of the process: the engine's objects may call into it until the very end, so it is never
// left. A host that already put the thread into the multithreaded apartment cannot be fixed here.
Expected<void> enter_single_threaded_apartment() {
  thread_local bool entered = false;  // in practice the main thread only
  if (entered)
    return {};
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (result == RPC_E_CHANGED_MODE)
    return fail(ErrorKind::Platform,
                "the main thread is already in a multithreaded COM apartment; the WebView2 engine "
                "needs a single-threaded one");
  if (FAILED(result))
    return fail(ErrorKind::Platform, "cannot initialise COM: " + windows::hresult_text(result));
  entered = true;
  return {};
}

}  // namespace

HICON load_program_icon(int width, int height) {
  auto icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512),
                                            IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (icon == nullptr)
    return nullptr;
  // An icon with only a mask has nothing to show: the windows then keep the system's default.
  ICONINFO info{};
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

Win32Engine::~Win32Engine() {
  if (task_window_ != nullptr)
    DestroyWindow(task_window_);
  if (big_icon_ != nullptr)
    DestroyIcon(big_icon_);
  if (small_icon_ != nullptr)
    DestroyIcon(small_icon_);
}

Expected<void> Win32Engine::prepare(shell::AppCore& core) {
  if (auto com = enter_single_threaded_apartment(); !com)
    return com;
  // The application's identity for the taskbar: set before any window exists, and the same ID
  // the installers put on the Start-menu shortcut, so pinning, jump lists and the engine's
  // notifications all belong to one application. Without it the shell derives an ID from the
  // executable's path, which a pinned shortcut does not match. A refusal changes nothing else.
  SetCurrentProcessExplicitAppUserModelID(windows::widen(core.config().identifier).c_str());
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW task_class{};
  task_class.cbSize = sizeof task_class;
  task_class.lpfnWndProc = &task_window_proc;
  task_class.hInstance = instance;
  task_class.lpszClassName = TASK_WINDOW_CLASS;
  if (RegisterClassExW(&task_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(ErrorKind::Platform,
                "cannot register the task window: " + windows::last_error_text());
  // Message-only: never shown, never enumerated, only a target for the main thread's tasks.
  task_window_ = CreateWindowExW(0, TASK_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 instance, nullptr);
  if (task_window_ == nullptr)
    return fail(ErrorKind::Platform,
                "cannot create the task window: " + windows::last_error_text());

  big_icon_ = load_program_icon(icon_metric(SM_CXICON), icon_metric(SM_CYICON));
  small_icon_ = load_program_icon(icon_metric(SM_CXSMICON), icon_metric(SM_CYSMICON));
  return {};
}

Expected<std::shared_ptr<shell::EngineWindow>> Win32Engine::create_window(
    shell::AppCore& core, shell::WindowBuildRequest request, shell::ShellScripts scripts) {
  auto window = std::make_shared<Win32Window>(*this, core, std::move(request), std::move(scripts));
  if (auto created = window->create(); !created) {
    // Every window hosts the browser engine, which must be installed on the machine.
    if (created.error().kind == RUNTIME_MISSING)
      return std::unexpected(report_missing_webview2());
    return std::unexpected(created.error());
  }
  return std::static_pointer_cast<shell::EngineWindow>(window);
}

void Win32Engine::engine_failed(const Error& error) {
  // A modal dialog runs a message loop of its own, which must never run inside the engine's
  // callback that reported the failure.
  post([error] {
    shell::AppCore::setup_failed(error.kind == RUNTIME_MISSING ? report_missing_webview2() : error);
  });
}

namespace {

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* monitors = reinterpret_cast<std::vector<shell::Monitor>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info))
    return TRUE;
  shell::Monitor m;
  m.name = windows::narrow(info.szDevice);
  m.position = {info.rcMonitor.left, info.rcMonitor.top};
  m.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
            static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
  HDC screen = GetDC(nullptr);
  m.scale_factor = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) / 96.0 : 1.0;
  if (screen != nullptr)
    ReleaseDC(nullptr, screen);
  monitors->push_back(std::move(m));
  return TRUE;
}

}  // namespace

std::vector<shell::Monitor> Win32Engine::monitors() const {
  std::vector<shell::Monitor> monitors;
  EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

void Win32Engine::post(std::function<void()> task) {
  auto owned = std::make_unique<Task>(Task{std::move(task)});
  // A full queue or a destroyed task window (the application is ending) drops the task; it is
  // freed here rather than leaked.
  if (PostMessageW(task_window_, WM_RUN_TASK, 0, reinterpret_cast<LPARAM>(owned.get())))
    owned.release();
}

void Win32Engine::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Win32Engine::quit_loop(int exit_code) {
  PostQuitMessage(exit_code);
}

}  // namespace quorvane::win32

namespace quorvane::shell {
std::unique_ptr<Builder> make_builder() {
  // The engine is made once the services have run: a second instance hands over and ends
  // without registering its task window or loading icons.
  return std::make_unique<CoreBuilder>([] {
    return std::make_unique<DeferredEngine>([]() -> Expected<std::unique_ptr<Engine>> {
      return std::make_unique<win32::Win32Engine>(win32::webview2_entry_points());
    });
  });
}
}  // namespace quorvane::shell
