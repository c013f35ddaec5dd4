// Whole-file replacement that survives a crash or a power cut at any moment.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "os/os.h"

namespace quorvane::os {
namespace {

Error io_error(const std::string& what, int error_number) {
  return Error{ErrorKind::Io, what + ": " + std::strerror(error_number)};
}

}  // namespace

Expected<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const std::string target_name = file.filename().string();
  // A replacement cut short by a crash leaves its temporary file behind; with one writer per
  // file, any such leftover is stale and would otherwise pile up.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (is_replacement_temporary(entry.path().filename().string(), target_name) &&
        !entry.is_symlink(ec) && entry.is_regular_file(ec))
      ::unlink(entry.path().c_str());
  }
  // Beside the target, so the rename stays within one file system and is atomic. O_EXCL: a name
  // that exists already (a clash of the noise, or something planted) is never written through.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    std::uint64_t noise = 0;
    if (auto r = random_bytes(&noise, sizeof noise); !r)
      return r;
    temp = (folder / replacement_temporary_name(target_name, noise)).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int error_number = errno;
    if (fd < 0 && (error_number != EEXIST || attempt == 7))
      return std::unexpected(
          io_error("cannot create a temporary file in " + folder.string(), error_number));
  }
  auto abandon = [&](const std::string& what, int error_number) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(io_error(what, error_number));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return abandon("cannot write " + temp, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the new name points at it.
  if (::fsync(fd) != 0)
    return abandon("cannot flush " + temp, errno);
  if (::close(fd) != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_error("cannot close " + temp, error_number));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_error("cannot replace " + file.string(), error_number));
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace quorvane::os
