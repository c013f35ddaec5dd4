// The missing-runtime dialog. Whether a runtime is there is the engine loader's answer (see
// webview2/view.cpp): it knows every place a runtime may be installed.
#include <windows.h>

#include "platform/windows/shell/win32_shell.h"

namespace quorvane::win32_shell {

Error report_missing_webview2() {
  static constexpr wchar_t MESSAGE[] =
      L"Could not find the WebView2 Runtime. Quorvane needs the Microsoft Edge WebView2 Runtime "
      L"to show its window. Install it from Microsoft's WebView2 download page:\n\n"
      L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/\n\n"
      L"If it is already installed, it may have been installed for another user account only; "
      L"install it for this account as well.";
  MessageBoxW(nullptr, MESSAGE, L"Error", MB_OK | MB_ICONERROR);
  return Error{ErrorKind::Platform, "the WebView2 Runtime is not installed"};
}

}  // namespace quorvane::win32_shell
