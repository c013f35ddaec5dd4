// The missing-runtime dialog. Whether a runtime is there is the engine loader's answer (see
// webview2/view.cpp): it knows every place a runtime may be installed.
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "os/os.h"
#include "platform/windows/win32/adapter.h"

namespace quorvane::win32 {
namespace {

constexpr wchar_t DOWNLOAD_PAGE[] =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// The dialog's text, with the download page's address either as it is or as a link.
std::wstring message(bool link) {
  const std::wstring address =
      link ? std::wstring(L"<a href=\"") + DOWNLOAD_PAGE + L"\">" + DOWNLOAD_PAGE + L"</a>"
           : std::wstring(DOWNLOAD_PAGE);
  return L"Could not find the WebView2 Runtime. Quorvane needs the Microsoft Edge WebView2 Runtime "
         L"to show its window. Install it from Microsoft's WebView2 download page:\n\n" +
         address +
         L"\n\nIf it is already installed, it may have been installed for another user account "
         L"only; install it for this account as well.";
}

HRESULT CALLBACK on_dialog_event(HWND, UINT event, WPARAM, LPARAM lparam, LONG_PTR) {
  // Only the one link of the text can be clicked; its address is ours, not the event's.
  if (event == TDN_HYPERLINK_CLICKED && lparam != 0 &&
      std::wstring(reinterpret_cast<const wchar_t*>(lparam)) == DOWNLOAD_PAGE)
    (void)os::open_with_default_handler(
        "https://developer.microsoft.com/en-us/microsoft-edge/webview2/");
  return S_OK;
}

}  // namespace

Error report_missing_webview2() {
  // A task dialog shows the same title, icon, text and single OK button as a message box, with
  // the address clickable; where the common controls 6 are missing, the message box shows it as
  // plain text.
  const std::wstring linked = message(true);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = linked.c_str();
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pfCallback = &on_dialog_event;
  auto show = task_dialog_indirect();
  if (show == nullptr || FAILED(show(&config, nullptr, nullptr, nullptr)))
    MessageBoxW(nullptr, message(false).c_str(), L"Error", MB_OK | MB_ICONERROR);
  return Error{ErrorKind::Platform, "the WebView2 Runtime is not installed"};
}

}  // namespace quorvane::win32
