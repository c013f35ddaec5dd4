// Replacing a file as one step on Windows: a new temporary file beside the target, flushed, then
// moved over the target.
#include <windows.h>

#include <cstdint>

#include "os/os.h"
#include "platform/windows/win_text.h"

namespace quorvane::os {

Expected<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const std::string target_name = windows::narrow(file.filename().native());
  // A replacement cut short leaves its temporary file behind; with one writer per file, any such
  // leftover is stale and would otherwise pile up. Only exact temporary names are removed.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (is_replacement_temporary(windows::narrow(entry.path().filename().native()), target_name) &&
        !entry.is_symlink(ec) && entry.is_regular_file(ec))
      DeleteFileW(entry.path().c_str());
  }
  std::uint64_t noise = 0;
  if (auto r = random_bytes(&noise, sizeof noise); !r)
    return r;
  const std::filesystem::path temporary =
      folder / windows::widen(replacement_temporary_name(target_name, noise));

  auto failed = [&](const std::string& what) {
    std::string text =
        what + ": " + windows::last_error_text() + ": " + windows::narrow(file.native());
    DeleteFileW(temporary.c_str());
    return fail(ErrorKind::Io, text);
  };
  HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(ErrorKind::Io,
                windows::last_error_text() + ": " + windows::narrow(temporary.native()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      CloseHandle(handle);
      return failed("cannot write");
    }
    done += written;
  }
  if (!FlushFileBuffers(handle)) {
    CloseHandle(handle);
    return failed("cannot flush");
  }
  if (!CloseHandle(handle))
    return failed("cannot close");
  if (!MoveFileExW(temporary.c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failed("cannot replace");
  return {};
}

}  // namespace quorvane::os
