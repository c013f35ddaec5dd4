// Whether the WebView2 runtime is installed, read where its installer records it: the version
// value "pv" of the runtime's client key, per machine (the 32-bit registry view on 64-bit Windows)
// or per user. A missing, empty or all-zero version means not installed.
#include <windows.h>

#include "platform/windows/shell/win32_shell.h"

namespace quorvane::win32_shell {
namespace {

constexpr wchar_t RUNTIME_CLIENT_KEY[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t MACHINE_RUNTIME_CLIENT_KEY_WOW64[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-"
    L"00C3A9A7E4C5}";

std::optional<std::wstring> read_version(HKEY root, const wchar_t* key) {
  wchar_t buffer[64] = {};
  DWORD size = sizeof buffer;
  LSTATUS status = RegGetValueW(root, key, L"pv", RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring version(buffer);
  if (version.empty() || version == L"0.0.0.0")
    return std::nullopt;
  return version;
}

}  // namespace

std::optional<std::wstring> installed_webview2_version() {
  if (auto v = read_version(HKEY_LOCAL_MACHINE, MACHINE_RUNTIME_CLIENT_KEY_WOW64))
    return v;
  if (auto v = read_version(HKEY_LOCAL_MACHINE, RUNTIME_CLIENT_KEY))
    return v;
  return read_version(HKEY_CURRENT_USER, RUNTIME_CLIENT_KEY);
}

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
