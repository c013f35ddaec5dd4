#pragma once
// The system DLLs the program uses that are not KnownDLLs (bcrypt.dll, winhttp.dll). An import of
// such a DLL is looked up in the program's folder first, and a copy of the program run from
// Downloads shares that folder with whatever a page saved there. So they are not imported: they
// are loaded on first use from System32 alone, and their functions are reached through the typed
// tables below. Every other DLL the executable imports is a KnownDLL.

#include <windows.h>
// The headers below build on the types of windows.h.
#include <bcrypt.h>
#include <winhttp.h>

namespace quorvane::windows {

// From here on, LoadLibrary (the program's and the system's components' own) searches System32
// only, never the program's or the current folder. Called first thing at start.
void restrict_dll_search();

// LoadLibraryExW with the System32 search flag: the folder of the program is never searched.
HMODULE load_system_dll(const wchar_t* name);

// Missing entries make the whole table unavailable: nullptr, with the last error set.
struct WinHttp {
  HMODULE module;
  decltype(&::WinHttpCrackUrl) CrackUrl;
  decltype(&::WinHttpOpen) Open;
  decltype(&::WinHttpSetTimeouts) SetTimeouts;
  decltype(&::WinHttpConnect) Connect;
  decltype(&::WinHttpOpenRequest) OpenRequest;
  decltype(&::WinHttpSetOption) SetOption;
  decltype(&::WinHttpSendRequest) SendRequest;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse;
  decltype(&::WinHttpQueryHeaders) QueryHeaders;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable;
  decltype(&::WinHttpReadData) ReadData;
  decltype(&::WinHttpCloseHandle) CloseHandle;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser;
};
const WinHttp* winhttp();

struct BCrypt {
  HMODULE module;
  decltype(&::BCryptGenRandom) GenRandom;
};
const BCrypt* bcrypt();

}  // namespace quorvane::windows
