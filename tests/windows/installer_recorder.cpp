// Helper for installer_test: stands in for an installer (or for msiexec.exe). Appends its own
// command line, as the system gave it, and a line break to the file named by
// QUORVANE_RECORD_FILE.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  wchar_t target[MAX_PATH];
  if (GetEnvironmentVariableW(L"QUORVANE_RECORD_FILE", target, MAX_PATH) == 0)
    return 2;
  const wchar_t* line = GetCommandLineW();
  int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
  FILE* out = _wfopen(target, L"ab");
  if (out == nullptr)
    return 1;
  std::fprintf(out, "%s\n", text.c_str());
  std::fclose(out);
  return 0;
}
