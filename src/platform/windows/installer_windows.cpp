// What the update hand-off needs of Windows: the program's own path, new files and folders, the
// Windows folder, and starting an installer through the shell.
#include <windows.h>
// The headers below build on the types of windows.h.
#include <shellapi.h>

#include "platform/installer.h"
#include "platform/windows/win_text.h"

namespace quorvane::os {

UpdatePlatform update_platform() {
  return {"windows", "x86_64", "nsis"};
}

Expected<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return fail(ErrorKind::Io, win::last_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

Expected<bool> make_new_directory(const std::filesystem::path& path) {
  // The default security of a folder inside the user's own temporary folder gives the user (and
  // the system and administrators) access, nobody else.
  if (CreateDirectoryW(path.c_str(), nullptr))
    return true;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS)
    return false;
  return fail(ErrorKind::Io, win::error_text(error) + ": " + win::narrow(path.native()));
}

Expected<void> write_new_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes) {
  // CREATE_NEW refuses any existing name, a planted link included.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(ErrorKind::Io, win::last_error_text() + ": " + win::narrow(path.native()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      std::string error = win::last_error_text();
      CloseHandle(file);
      // A partial installer must not be left for anyone to start.
      DeleteFileW(path.c_str());
      return fail(ErrorKind::Io, error + ": " + win::narrow(path.native()));
    }
    done += written;
  }
  if (!CloseHandle(file)) {
    std::string error = win::last_error_text();
    DeleteFileW(path.c_str());
    return fail(ErrorKind::Io, error + ": " + win::narrow(path.native()));
  }
  return {};
}

std::optional<std::string> system_root() {
  DWORD needed = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (needed == 0)
    return std::nullopt;
  std::wstring value(needed, L'\0');
  DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), needed);
  if (length == 0 || length >= needed)
    return std::nullopt;
  value.resize(length);
  // Valid Unicode only: an unpaired surrogate makes the value unusable.
  for (std::size_t i = 0; i < value.size(); ++i) {
    wchar_t c = value[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF)
        return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return win::narrow(value);
}

int start_installer(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::wstring parameters = win::widen(installer_parameters(args));
  // No owner window and no working folder; no elevation is asked for here (the installer asks
  // for it itself when it needs it).
  HINSTANCE result =
      ShellExecuteW(nullptr, L"open", file.c_str(),
                    parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW);
  return static_cast<int>(reinterpret_cast<INT_PTR>(result));
}

std::string installer_error_text(int code) {
  return win::error_text(static_cast<DWORD>(code));
}

}  // namespace quorvane::os
