// What the update hand-off needs of Windows: the program's own path, new files and folders, the
// Windows folder, and starting an installer through the shell.
#include <windows.h>
// The headers below build on the types of windows.h.
#include <sddl.h>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/installer.h"
#include "platform/windows/installer_windows.h"
#include "platform/windows/win_text.h"

namespace quorvane::os {

// The kind of package this copy came in, which decides the installer an update asks for. The build
// writes "nsis"; packaging the MSI rewrites the text in the copy it puts into the package
// (packaging/windows/set_package_kind.py), so each copy keeps updating through its own kind.
// Volatile, so the compiler keeps the text in the file and reads it from there.
extern "C" __attribute__((used)) volatile const char quorvane_package_kind[32] =
    "QUORVANE-PACKAGE-KIND:nsis";

UpdatePlatform update_platform() {
  // The prefix's length only: a second copy of its text would make the field ambiguous to find.
  constexpr size_t prefix_size = sizeof("QUORVANE-PACKAGE-KIND:") - 1;
  std::string kind;
  for (size_t i = prefix_size; i < sizeof quorvane_package_kind; ++i) {
    char c = quorvane_package_kind[i];
    if (c == '\0')
      break;
    kind.push_back(c);
  }
  if (kind.empty())
    return {"windows", "x86_64", std::nullopt};
  return {"windows", "x86_64", kind};
}

Expected<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return fail(ErrorKind::Io, windows::last_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

// "D:P(A;OICI;FA;;;<user>)": the folder and everything created in it.
Expected<std::wstring> owner_only_sddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return fail(ErrorKind::Io, windows::last_error_text());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  std::string error = read ? std::string() : windows::last_error_text();
  CloseHandle(token);
  if (!read)
    return fail(ErrorKind::Io, error);
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
    return fail(ErrorKind::Io, windows::last_error_text());
  std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
  LocalFree(sid);
  return sddl;
}

Expected<bool> make_new_directory(const std::filesystem::path& path) {
  auto sddl = owner_only_sddl();
  if (!sddl)
    return std::unexpected(sddl.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return fail(ErrorKind::Io, windows::last_error_text());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  BOOL made = CreateDirectoryW(path.c_str(), &attributes);
  DWORD error = made ? ERROR_SUCCESS : GetLastError();
  LocalFree(descriptor);
  if (made)
    return true;
  if (error == ERROR_ALREADY_EXISTS)
    return false;
  return fail(ErrorKind::Io, windows::error_text(error) + ": " + windows::narrow(path.native()));
}

Expected<void> write_new_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes) {
  // CREATE_NEW refuses any existing name, a planted link included.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(ErrorKind::Io, windows::last_error_text() + ": " + windows::narrow(path.native()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      std::string error = windows::last_error_text();
      CloseHandle(file);
      // A partial installer must not be left for anyone to start.
      DeleteFileW(path.c_str());
      return fail(ErrorKind::Io, error + ": " + windows::narrow(path.native()));
    }
    done += written;
  }
  if (!CloseHandle(file)) {
    std::string error = windows::last_error_text();
    DeleteFileW(path.c_str());
    return fail(ErrorKind::Io, error + ": " + windows::narrow(path.native()));
  }
  return {};
}

namespace {

struct FileCloser {
  void operator()(HANDLE file) const {
    if (file != INVALID_HANDLE_VALUE)
      CloseHandle(file);
  }
};
using OwnedFile = std::unique_ptr<void, FileCloser>;

OwnedFile open_file(const std::filesystem::path& path, DWORD access, DWORD share,
                    DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return OwnedFile(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

// Whether the file behind `file`, read from its start, holds exactly `bytes`.
bool holds_exactly(HANDLE file, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::size_t at = 0;
  while (true) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return false;
    if (read == 0)
      return at == bytes.size();
    if (read > bytes.size() - at || std::memcmp(buffer.data(), bytes.data() + at, read) != 0)
      return false;
    at += read;
  }
}

}  // namespace

Expected<HeldFile> write_new_file_held(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> bytes) {
  auto failed = [&](std::string error) {
    // Nothing half-written or foreign is left for anyone to start.
    DeleteFileW(path.c_str());
    return fail(ErrorKind::Io, error + ": " + windows::narrow(path.native()));
  };
  // Written through a handle that lets others read, but not write, rename or delete.
  OwnedFile writer = open_file(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
  if (!writer)
    return fail(ErrorKind::Io, windows::last_error_text() + ": " + windows::narrow(path.native()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
    DWORD written = 0;
    if (!WriteFile(writer.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      std::string error = windows::last_error_text();
      writer.reset();
      return failed(error);
    }
    done += written;
  }
  // Windows starts no program while anyone holds it open for writing, so the writer has to go,
  // and a handle that denies writing cannot be opened while the writer is there. A bridge handle
  // keeps the file from being renamed or deleted while the one is swapped for the other; a writer
  // that slips in between is either still there (the hold below fails) or has left its mark (the
  // read-back below fails).
  OwnedFile bridge =
      open_file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!bridge) {
    std::string error = windows::last_error_text();
    writer.reset();
    return failed(error);
  }
  if (!CloseHandle(writer.release())) {
    std::string error = windows::last_error_text();
    bridge.reset();
    return failed(error);
  }
  OwnedFile held = open_file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  std::string held_error = held ? std::string() : windows::last_error_text();
  bridge.reset();
  if (!held)
    return failed(held_error);
  if (!holds_exactly(held.get(), bytes)) {
    held.reset();
    return failed("the installer was changed after it was written");
  }
  return HeldFile(reinterpret_cast<std::intptr_t>(held.release()));
}

Expected<HeldFile> hold_file_holding(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> bytes) {
  // Shared for reading only: from here on nobody can write, rename or delete it.
  OwnedFile held = open_file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!held)
    return fail(ErrorKind::Io, windows::last_error_text() + ": " + windows::narrow(path.native()));
  if (!holds_exactly(held.get(), bytes))
    return fail(ErrorKind::Io, "the installer was changed after it was unpacked: " +
                                   windows::narrow(path.native()));
  return HeldFile(reinterpret_cast<std::intptr_t>(held.release()));
}

void HeldFile::release() {
  if (handle_ != NO_HANDLE)
    CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, NO_HANDLE)));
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
  return windows::narrow(value);
}

std::string shell_execute_error(int result) {
  switch (result) {
    case 0:
      return "the system is out of memory or resources";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
      return windows::error_text(static_cast<DWORD>(result));
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 32:
      return "the specified DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(result);
  }
}

Expected<void> start_installer(const std::filesystem::path& file,
                               const std::vector<std::string>& args) {
  std::wstring parameters = windows::widen(installer_parameters(args));
  // No owner window and no working folder; no elevation is asked for here (the installer asks
  // for it itself when it needs it).
  HINSTANCE started =
      ShellExecuteW(nullptr, L"open", file.c_str(),
                    parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW);
  // Above 32 means started; the rest are the shell's failure codes.
  int result = static_cast<int>(reinterpret_cast<INT_PTR>(started));
  if (result > 32)
    return {};
  return fail(ErrorKind::Io, shell_execute_error(result));
}

}  // namespace quorvane::os
