// The single-instance lock and hand-over on Win32: a named mutex, a hidden window found by class
// and title, and WM_COPYDATA. The bytes and what they mean are the portable code's business.
#include <windows.h>

#include <thread>

#include "os/instance_channel.h"
#include "platform/windows/win_text.h"

namespace quorvane::os {
namespace {

// WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW: never activated, never
// drawn, never hit by the mouse, never on the taskbar.
constexpr DWORD INSTANCE_WINDOW_EX_STYLE = 0x080800A0;

class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

struct WindowState {
  HandoverReceiver receiver;
};

LRESULT CALLBACK instance_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // Every kind is answered TRUE; which kinds mean something is decided by the receiver.
      if (state != nullptr && data != nullptr && state->receiver) {
        std::string_view payload(static_cast<const char*>(data->lpData),
                                 data->lpData != nullptr ? data->cbData : 0);
        state->receiver(static_cast<std::uint64_t>(data->dwData), payload);
      }
      return TRUE;
    }
    case WM_DESTROY: {
      auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete state;
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

class WindowEndpoint final : public HandoverEndpoint {
 public:
  WindowEndpoint(HWND window, std::wstring class_name)
      : window_(window), class_name_(std::move(class_name)) {}
  ~WindowEndpoint() override {
    DestroyWindow(window_);
    UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  }

 private:
  HWND window_;
  std::wstring class_name_;
};

}  // namespace

Expected<std::unique_ptr<InstanceLock>> acquire_instance_lock(const InstanceNames& names) {
  std::wstring name = windows::widen(names.lock);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  if (mutex == nullptr)
    return fail(ErrorKind::Platform,
                "cannot create the instance lock: " + windows::last_error_text());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return std::unique_ptr<InstanceLock>();
  }
  return std::unique_ptr<InstanceLock>(std::make_unique<MutexLock>(mutex));
}

// The window belongs to the calling (main) thread, so its messages, and with them the receiver,
// run there whenever the thread pumps messages; posting is not needed on this platform.
Expected<std::unique_ptr<HandoverEndpoint>> open_handover_endpoint(const InstanceNames& names,
                                                                   HandoverReceiver receiver,
                                                                   MainThreadPoster /*post*/) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  std::wstring class_name = windows::widen(names.window_class);
  std::wstring title = windows::widen(names.window_title);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &instance_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name.c_str();
  if (RegisterClassExW(&window_class) == 0)
    return fail(ErrorKind::Platform,
                "cannot register the instance window class: " + windows::last_error_text());

  auto* state = new WindowState{std::move(receiver)};
  HWND window = CreateWindowExW(INSTANCE_WINDOW_EX_STYLE, class_name.c_str(), title.c_str(), 0, 0,
                                0, 0, 0, nullptr, nullptr, instance, state);
  if (window == nullptr) {
    std::string error = windows::last_error_text();
    delete state;  // WM_CREATE may not have stored it; WM_DESTROY never ran
    UnregisterClassW(class_name.c_str(), instance);
    return fail(ErrorKind::Platform, "cannot create the instance window: " + error);
  }
  SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
  return std::unique_ptr<HandoverEndpoint>(
      std::make_unique<WindowEndpoint>(window, std::move(class_name)));
}

HandoverResult send_handover(const InstanceNames& names, std::uint64_t kind,
                             std::string_view payload, const HandoverTiming& timing) {
  std::wstring class_name = windows::widen(names.window_class);
  std::wstring title = windows::widen(names.window_title);
  HWND window = nullptr;
  for (int look = 0; look < timing.tries; ++look) {
    window = FindWindowW(class_name.c_str(), title.c_str());
    if (window != nullptr)
      break;
    // The first instance may still be starting: its window appears once its services run.
    if (look + 1 < timing.tries)
      std::this_thread::sleep_for(timing.interval);
  }
  if (window == nullptr)
    return HandoverResult::NoEndpoint;

  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Lets the first instance bring its window to the front, which the system otherwise refuses
  // to a process that is not in the foreground.
  if (owner != 0)
    AllowSetForegroundWindow(owner);

  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(kind);
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = const_cast<char*>(payload.data());
  DWORD_PTR answer = 0;
  LRESULT sent =
      SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                          static_cast<UINT>(timing.send_limit.count()), &answer);
  return sent != 0 ? HandoverResult::Delivered : HandoverResult::Failed;
}

[[noreturn]] void exit_process(int code) {
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace quorvane::os
