// Whole-file replacement that survives a crash or a power cut at any moment.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os.h"

namespace quorvane::os {
namespace {

Error io_error(const std::string& what, int error_number) {
  return Error{ErrorKind::Io, what + ": " + std::strerror(error_number)};
}

}  // namespace

Expected<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  // A replacement cut short by a crash leaves its temporary file behind; with one writer per
  // file, any such leftover is stale and would otherwise pile up.
  const std::string prefix = file.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && entry.is_regular_file(ec) &&
        !entry.is_symlink(ec))
      ::unlink(entry.path().c_str());
  }
  // Beside the target, so the rename stays within one file system and is atomic.
  std::string temp = (folder / (file.filename().string() + ".XXXXXX")).string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(io_error("cannot create a temporary file in " + folder.string(), errno));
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
