// A DLL planted beside a program under a system DLL's name (bcrypt.dll, winhttp.dll). Loading it
// leaves "<its file name>.loaded" beside it, so a test sees whether the program ever took it. Its
// exports (planted.def) are the names the program used to import from both DLLs, every one the same
// stub that fails cleanly: an x64 call leaves the stack to the caller, so one body serves all.
#include <windows.h>

extern "C" ULONG_PTR planted_stub() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Nothing from the C++ library: the DLL stands alone beside the program.
    wchar_t path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      lstrcatW(path, L".loaded");
      HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    }
  }
  return TRUE;
}
