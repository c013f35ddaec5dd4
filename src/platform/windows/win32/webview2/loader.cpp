// The product's engine: WebView2Loader.dll from the program's own folder. It is loaded by full
// path at run time rather than through an import library, so a missing DLL is the program's to
// report (with the missing-runtime dialog) instead of the system refusing to start the program.
#include <windows.h>

#include <string>

#include "platform/windows/win32/engine.h"

namespace quorvane::win32 {
namespace {

std::wstring loader_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos)
    return {};
  return path.substr(0, slash + 1) + L"WebView2Loader.dll";
}

template <class Function>
Function find(HMODULE module, const char* name) {
  // GetProcAddress gives every export the same type; the loader's documented signatures are ours.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

WebView2EntryPoints webview2_entry_points() {
  // Loaded once and kept for the life of the process: the engine calls back into it.
  static const WebView2EntryPoints entry_points = [] {
    WebView2EntryPoints found;
    const std::wstring path = loader_path();
    if (path.empty())
      return found;
    // The DLL's own dependencies are looked up beside it and in the system folder only.
    HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
      return found;
    found.create_environment = find<decltype(found.create_environment)>(
        module, "CreateCoreWebView2EnvironmentWithOptions");
    found.available_version = find<decltype(found.available_version)>(
        module, "GetAvailableCoreWebView2BrowserVersionString");
    if (found.create_environment == nullptr || found.available_version == nullptr)
      found = {};
    return found;
  }();
  return entry_points;
}

}  // namespace quorvane::win32
