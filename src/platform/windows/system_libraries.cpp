/*
 * Each getter below builds its table once, in a static set by a lambda, so concurrent first calls
 * wait for a single load. A failed load or lookup is cached as nullptr too: later calls return it
 * at once without trying again.
 */
#include "platform/windows/system_libraries.h"

namespace quorvane::windows {
namespace {

// GetProcAddress gives every export one type; the signatures are the SDK headers' declarations.
template <class Function>
bool resolve(HMODULE module, const char* name, Function& out) {
  // GetProcAddress returns a FARPROC, which goes through void* before the cast to the typed
  // pointer; a missing export leaves out null, so the call returns false.
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return out != nullptr;
}

}  // namespace

void restrict_dll_search() {
  // Windows 8 and later (and Windows 7 with KB2533623); the program supports nothing older.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE load_system_dll(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

const WinHttp* winhttp() {
  // Loaded once and kept for the life of the process (handles outlive any one request).
  static const WinHttp* table = []() -> const WinHttp* {
    // The table is a function-local static of its own, so the pointer handed out stays valid for
    // the life of the process.
    static WinHttp t{};
    t.module = load_system_dll(L"winhttp.dll");
    if (t.module == nullptr)
      return nullptr;
    // The && chain stops at the first missing export, leaving later members null; the table is
    // then withheld whole.
    const bool all = resolve(t.module, "WinHttpCrackUrl", t.CrackUrl) &&
                     resolve(t.module, "WinHttpOpen", t.Open) &&
                     resolve(t.module, "WinHttpSetTimeouts", t.SetTimeouts) &&
                     resolve(t.module, "WinHttpConnect", t.Connect) &&
                     resolve(t.module, "WinHttpOpenRequest", t.OpenRequest) &&
                     resolve(t.module, "WinHttpSetOption", t.SetOption) &&
                     resolve(t.module, "WinHttpSendRequest", t.SendRequest) &&
                     resolve(t.module, "WinHttpReceiveResponse", t.ReceiveResponse) &&
                     resolve(t.module, "WinHttpQueryHeaders", t.QueryHeaders) &&
                     resolve(t.module, "WinHttpQueryDataAvailable", t.QueryDataAvailable) &&
                     resolve(t.module, "WinHttpReadData", t.ReadData) &&
                     resolve(t.module, "WinHttpCloseHandle", t.CloseHandle) &&
                     resolve(t.module, "WinHttpGetIEProxyConfigForCurrentUser",
                             t.GetIEProxyConfigForCurrentUser);
    return all ? &t : nullptr;
  }();
  return table;
}

const BCrypt* bcrypt() {
  static const BCrypt* table = []() -> const BCrypt* {
    static BCrypt t{};
    t.module = load_system_dll(L"bcrypt.dll");
    if (t.module == nullptr)
      return nullptr;
    // bcrypt.dll needs one export only, so one failed lookup makes the table unavailable.
    return resolve(t.module, "BCryptGenRandom", t.GenRandom) ? &t : nullptr;
  }();
  return table;
}

}  // namespace quorvane::windows
