// The test flavour's control channel, linked only into that flavour of the program: a
// message-only window through which a test in another process plays the engine's part (a link
// followed in the page, a new-window request, a download, a page message) and reads what the
// program did (WM_COPYDATA; dwData is the command, the data UTF-16 text).
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_webview2/control.h"
#include "fake_webview2/fake_webview2.h"

namespace quorvane::fake_webview2 {
namespace {

std::wstring escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\n')
      out += L"\\n";
    else if (c == L'\\')
      out += L"\\\\";
    else
      out += c;
  }
  return out;
}

std::string utf8(const std::wstring& text) {
  if (text.empty())
    return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

bool fail_process(const std::wstring& kind) {
  if (kind == L"browser")
    process_failed(ProcessFailure::BrowserExited);
  else if (kind == L"browser-runtime-gone")
    process_failed(ProcessFailure::BrowserExited, true);
  else if (kind == L"render")
    process_failed(ProcessFailure::RenderExited);
  else if (kind == L"unresponsive")
    process_failed(ProcessFailure::RenderUnresponsive);
  else if (kind == L"frame")
    process_failed(ProcessFailure::FrameRenderExited);
  else if (kind == L"gpu")
    process_failed(ProcessFailure::GpuExited);
  else
    return false;
  return true;
}

LRESULT run(ULONG_PTR command, const std::wstring& text) {
  const auto newline = text.find(L'\n');
  const std::wstring first = text.substr(0, newline);
  const std::wstring rest = newline == std::wstring::npos ? L"" : text.substr(newline + 1);
  switch (command) {
    case CONTROL_LINK:
      return load(first) ? 1 : 0;
    case CONTROL_NEW_WINDOW:
      return new_window_requested(first) ? 1 : 0;
    case CONTROL_DOWNLOAD: {
      auto started = download_starting(first, rest);
      if (started.cancelled)
        return 0;
      // The engine saves the file where the program told it to, then reports the end.
      { std::ofstream(std::filesystem::path(started.path), std::ios::binary) << "downloaded"; }
      download_finished(started.id, true);
      return 1;
    }
    case CONTROL_SCRIPT_NEW_WINDOW:
      return new_window_requested(first, false) ? 1 : 0;
    case CONTROL_PROCESS_FAILED:
      return fail_process(first) ? 1 : 0;
    case CONTROL_MESSAGE:
      web_message(first, rest);
      return static_cast<LRESULT>(records().posted.size());
    case CONTROL_PERMISSION:
      return permission_requested(first, Permission::Notifications);
    case CONTROL_PERMISSION_ANSWER: {
      auto answer = permission_answer(_wtoi(first.c_str()));
      if (!answer)
        return 0;
      return *answer == PermissionState::Default ? 1 : *answer == PermissionState::Allow ? 2 : 3;
    }
    case CONTROL_DUMP: {
      std::ofstream out(std::filesystem::path(first), std::ios::binary);
      const auto& r = records();
      for (const auto& s : r.scripts)
        out << "script\t" << utf8(escaped(s)) << "\n";
      for (const auto& n : r.navigations)
        out << "navigation\t" << utf8(escaped(n)) << "\n";
      for (const auto& p : r.posted)
        out << "posted\t" << utf8(escaped(p)) << "\n";
      out << "source\t" << utf8(escaped(r.source)) << "\n";
      out << "callback_depth\t" << r.callback_depth << "\n";
      out << "end\n";
      return 1;
    }
    default:
      return 0;
  }
}

LRESULT CALLBACK control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    std::wstring text(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    return run(data->dwData, text);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// How the engine misbehaves in this run, from QUORVANE_FAKE_ENGINE (unset: it works):
// "no-runtime" (the loader's synchronous answer without a runtime), "no-runtime-later" and
// "fails-later" (failures the environment's completion reports).
void configure_from_environment() {
  wchar_t value[64] = {};
  if (GetEnvironmentVariableW(L"QUORVANE_FAKE_ENGINE", value, 64) == 0)
    return;
  const std::wstring mode = value;
  const HRESULT no_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  Options options;
  if (mode == L"no-runtime")
    options.environment_result = no_runtime;
  else if (mode == L"no-runtime-later")
    options.environment_status = no_runtime;
  else if (mode == L"fails-later")
    options.environment_status = E_ACCESSDENIED;
  reset(options);
}

// Made before main, on the main thread, whose message loop then serves it.
const HWND control_window = [] {
  configure_from_environment();
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = &control_proc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = CONTROL_WINDOW_CLASS;
  RegisterClassExW(&c);
  return CreateWindowExW(0, CONTROL_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         c.hInstance, nullptr);
}();

}  // namespace
}  // namespace quorvane::fake_webview2
