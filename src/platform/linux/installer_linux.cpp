// Linux stand-ins for the update hand-off: exclusive creation of the temporary folder and the
// installer file, and starting the installer directly (no shell) in a session of its own so that
// it outlives the program.

#include "os/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace quorvane::os {

UpdatePlatform update_platform() {
  return UpdatePlatform{"linux", "x86_64", std::nullopt};
}

Expected<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(ErrorKind::Io, ec.message());
  return path;
}

Expected<bool> make_new_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0)
    return true;
  if (errno == EEXIST)
    return false;
  return fail(ErrorKind::Io, std::string(std::strerror(errno)) + ": " + path.string());
}

Expected<void> write_new_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes) {
  // O_EXCL also refuses a symbolic link planted under the name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0)
    return fail(ErrorKind::Io, std::string(std::strerror(errno)) + ": " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      int saved = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(ErrorKind::Io, std::string(std::strerror(saved)) + ": " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    return fail(ErrorKind::Io, std::string(std::strerror(errno)) + ": " + path.string());
  return {};
}

Expected<HeldFile> write_new_file_held(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> bytes) {
  if (auto written = write_new_file(path, bytes); !written)
    return std::unexpected(written.error());
  return HeldFile();
}

Expected<HeldFile> hold_file_holding(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> bytes) {
  // Nothing needs holding here (see write_new_file_held); the file is still read back, so a
  // changed file is refused as on Windows.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return fail(ErrorKind::Io, std::string(std::strerror(errno)) + ": " + path.string());
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t at = 0;
  bool same = true;
  while (same) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      same = got == 0 && at == bytes.size();
      break;
    }
    auto n = static_cast<std::size_t>(got);
    same = n <= bytes.size() - at && std::memcmp(buffer.data(), bytes.data() + at, n) == 0;
    at += n;
  }
  ::close(fd);
  if (!same)
    return fail(ErrorKind::Io, "the installer was changed after it was unpacked: " + path.string());
  return HeldFile();
}

void HeldFile::release() {
  if (handle_ != NO_HANDLE)
    ::close(static_cast<int>(std::exchange(handle_, NO_HANDLE)));
}

std::optional<std::string> system_root() {
  return std::nullopt;
}

Expected<void> start_installer(const std::filesystem::path& file,
                               const std::vector<std::string>& args) {
  std::string program = file.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (auto& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return fail(ErrorKind::Io, std::strerror(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(ErrorKind::Io, std::strerror(rc));
  }
  // The installer gets no descriptor of ours beyond the standard three, and a session of its own
  // so that it is not ended with the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return fail(ErrorKind::Io, std::strerror(rc));
  return {};
}

}  // namespace quorvane::os
