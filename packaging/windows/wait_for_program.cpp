// A custom action of the MSI package, run before it replaces or removes anything: waits until the
// installed program has let go of its executable (up to 60 s), so Windows Installer does not meet
// a file still in use — a program that has just started the update and is ending, or a scanner
// that holds a freshly exited executable for a moment — and put the new file off until a restart.
// Always succeeds: the installation goes on either way, as it would without the wait.
#include <windows.h>
// The header below builds on the types of windows.h.
#include <msiquery.h>

#include <string>

#include "build_settings.h"

extern "C" __declspec(dllexport) UINT __stdcall WaitForProgram(MSIHANDLE install) {
  wchar_t folder[MAX_PATH + 1] = {};
  DWORD length = MAX_PATH;
  if (MsiGetPropertyW(install, L"INSTALLDIR", folder, &length) != ERROR_SUCCESS || length == 0)
    return ERROR_SUCCESS;
  std::wstring program = std::wstring(folder, length);
  if (program.back() != L'\\')
    program += L'\\';
  program += quorvane::build::EXE_NAME_WIDE;
  for (int look = 0; look < 240; ++look) {
    // A running or still mapped executable refuses writing and deleting.
    HANDLE file = CreateFileW(program.c_str(), GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      break;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      break;
    Sleep(250);
  }
  return ERROR_SUCCESS;
}
