// Single instance on Linux: an flock()ed lock file and a Unix stream socket, both in a folder that
// only the user can enter. The kernel drops an flock() when its holder dies, so a crashed first
// instance never blocks the next start; the socket it leaves behind is replaced by whoever holds
// the lock next.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "os/instance_channel.h"
#include "os/os.h"

namespace quorvane::os {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far above any real command line; a larger announcement is not a hand-over.
constexpr std::uint32_t MAX_PAYLOAD = 16u << 20;

Error os_error(const std::string& what, int error_number = errno) {
  return Error{ErrorKind::Io, what + ": " + std::strerror(error_number)};
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Only a folder of our own user that nobody else may enter will do: anyone who could create
// files there could pose as the first instance, hold the lock so that every start gives up, or
// read the arguments handed over.
bool is_private_folder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The folder, opened without following a symbolic link at its end, if it is private.
Expected<Fd> open_private_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd)
    return std::unexpected(os_error("cannot open " + folder.string()));
  if (!is_private_folder(fd.get()))
    return fail(ErrorKind::Io, folder.string() + " is not a private folder of this user");
  return fd;
}

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/')
    return std::nullopt;
  return fs::path(value);
}

// Creates each missing folder of path, owner-only as the base-directory convention asks.
void create_folders(const fs::path& path) {
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return;  // the open that follows reports what is wrong
  }
}

// Where the lock and the hand-over socket live. The session's runtime folder when it is ours;
// otherwise a folder in the user's own state folder (XDG_STATE_HOME or ~/.local/state), which no
// other user can create first. A shared temporary folder would not do: anyone can make the
// predictable name there before us.
struct InstanceFolder {
  fs::path path;
  Fd fd;
};

Expected<InstanceFolder> instance_folder(const InstanceNames& names) {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
    if (auto fd = open_private_folder(*runtime))
      return InstanceFolder{*runtime, std::move(*fd)};
  }
  std::optional<fs::path> state = absolute_env("XDG_STATE_HOME");
  if (!state) {
    auto home = absolute_env("HOME");
    if (!home)
      return fail(ErrorKind::NotFound,
                  "neither a private runtime folder nor a home folder for the instance lock");
    state = *home / ".local" / "state";
  }
  const fs::path folder = *state / names.lock;
  create_folders(folder);
  auto fd = open_private_folder(folder);
  if (!fd)
    return std::unexpected(fd.error());
  return InstanceFolder{folder, std::move(*fd)};
}

// The socket's address. A path too long for sun_path (a deep home folder) is reached through the
// opened folder instead, whose /proc/self/fd name is short.
Expected<sockaddr_un> socket_address(const InstanceFolder& folder, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = (folder.path / name).native();
  if (text.size() >= sizeof(address.sun_path))
    text = "/proc/self/fd/" + std::to_string(folder.fd.get()) + "/" + name;
  if (text.size() >= sizeof(address.sun_path))
    return fail(ErrorKind::Io, "the hand-over socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return false;
  return credentials.uid == ::geteuid();
}

// Waits for fd to be ready until the deadline; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (n > 0)
      return (p.revents & events) != 0;
    if (n < 0 && errno != EINTR)
      return false;
  }
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline))
      return false;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_ready(fd, POLLIN, deadline))
      return false;
    ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n == 0)
      return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        continue;
      return false;
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The frame: the instance window title and a NUL (so a stray client of another program is told
// apart), the kind as 8 bytes and the payload length as 4 bytes, both little-endian, the payload.
std::string frame(const InstanceNames& names, std::uint64_t kind, std::string_view payload) {
  std::string bytes = names.window_title;
  bytes.push_back('\0');
  for (int i = 0; i < 8; ++i)
    bytes.push_back(static_cast<char>((kind >> (8 * i)) & 0xFF));
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  bytes.append(payload);
  return bytes;
}

class LinuxInstanceLock final : public InstanceLock {
 public:
  explicit LinuxInstanceLock(Fd fd) : fd_(std::move(fd)) {}

 private:
  Fd fd_;  // the flock() lasts as long as this descriptor
};

struct EndpointState {
  InstanceNames names;
  fs::path path;
  Fd listener;
  HandoverReceiver receiver;
  MainThreadPoster post;
  std::atomic<bool> stopping{false};
};

// Reads one hand-over from an accepted connection, has the main thread handle it and answers
// once it is done, so the sender's wait covers the handling, as a window message's would.
void serve(const std::shared_ptr<EndpointState>& state, int fd) {
  if (!peer_is_same_user(fd))
    return;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string magic(state->names.window_title.size() + 1, '\0');
  if (!read_exact(fd, magic.data(), magic.size(), deadline) ||
      std::string_view(magic).substr(0, magic.size() - 1) != state->names.window_title ||
      magic.back() != '\0')
    return;
  unsigned char header[12];
  if (!read_exact(fd, reinterpret_cast<char*>(header), sizeof header, deadline))
    return;
  std::uint64_t kind = 0;
  for (int i = 7; i >= 0; --i)
    kind = (kind << 8) | header[i];
  std::uint32_t length = 0;
  for (int i = 11; i >= 8; --i)
    length = (length << 8) | header[i];
  if (length > MAX_PAYLOAD)
    return;
  std::string payload(length, '\0');
  if (!read_exact(fd, payload.data(), payload.size(), deadline))
    return;

  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  state->post([state, done, kind, payload = std::move(payload)] {
    state->receiver(kind, payload);
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  {
    std::unique_lock lock(done->mutex);
    done->cv.wait_until(lock, deadline, [&] { return done->done; });
  }
  const char ack = 1;
  (void)write_all(fd, std::string_view(&ack, 1), deadline);
}

void listen_loop(std::shared_ptr<EndpointState> state) {
  while (!state->stopping.load()) {
    int fd = ::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (state->stopping.load())
        return;
      // Out of descriptors or memory: back off rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    Fd connection(fd);
    // One at a time: the next second instance waits in the backlog.
    serve(state, connection.get());
  }
}

class LinuxHandoverEndpoint final : public HandoverEndpoint {
 public:
  explicit LinuxHandoverEndpoint(std::shared_ptr<EndpointState> state) : state_(std::move(state)) {}
  ~LinuxHandoverEndpoint() override {
    state_->stopping.store(true);
    ::unlink(state_->path.c_str());
    // Wakes the listening thread from accept(); it sees the flag and ends on its own.
    ::shutdown(state_->listener.get(), SHUT_RDWR);
  }

 private:
  std::shared_ptr<EndpointState> state_;
};

}  // namespace

Expected<std::unique_ptr<InstanceLock>> acquire_instance_lock(const InstanceNames& names) {
  auto folder = instance_folder(names);
  if (!folder)
    return std::unexpected(folder.error());
  const fs::path path = folder->path / names.lock;
  Fd fd(::openat(folder->fd.get(), names.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600));
  if (!fd)
    return std::unexpected(os_error("cannot open " + path.string()));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno == EWOULDBLOCK)
      return nullptr;
    return std::unexpected(os_error("cannot lock " + path.string()));
  }
  return std::make_unique<LinuxInstanceLock>(std::move(fd));
}

Expected<std::unique_ptr<HandoverEndpoint>> open_handover_endpoint(const InstanceNames& names,
                                                                   HandoverReceiver receiver,
                                                                   MainThreadPoster post) {
  auto folder = instance_folder(names);
  if (!folder)
    return std::unexpected(folder.error());
  auto state = std::make_shared<EndpointState>();
  state->names = names;
  state->path = folder->path / names.window_class;
  state->receiver = std::move(receiver);
  state->post = std::move(post);
  auto address = socket_address(*folder, names.window_class);
  if (!address)
    return std::unexpected(address.error());
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener)
    return std::unexpected(os_error("cannot create the hand-over socket"));
  // We hold the lock, so whatever socket is there belongs to a first instance that is gone.
  ::unlinkat(folder->fd.get(), names.window_class.c_str(), 0);
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*address),
             sizeof(sockaddr_un)) != 0)
    return std::unexpected(os_error("cannot bind " + state->path.string()));
  ::fchmodat(folder->fd.get(), names.window_class.c_str(), 0600, 0);
  if (::listen(state->listener.get(), SOMAXCONN) != 0)
    return std::unexpected(os_error("cannot listen on " + state->path.string()));
  try {
    std::thread(listen_loop, state).detach();
  } catch (const std::system_error& e) {
    return fail(ErrorKind::Io, std::string("cannot start the hand-over thread: ") + e.what());
  }
  return std::make_unique<LinuxHandoverEndpoint>(std::move(state));
}

HandoverResult send_handover(const InstanceNames& names, std::uint64_t kind,
                             std::string_view payload, const HandoverTiming& timing) {
  if (payload.size() > MAX_PAYLOAD)
    return HandoverResult::Failed;
  auto folder = instance_folder(names);
  if (!folder)
    return HandoverResult::Failed;
  auto address = socket_address(*folder, names.window_class);
  if (!address)
    return HandoverResult::Failed;
  Fd connection;
  for (int attempt = 0; attempt < timing.tries; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(timing.interval);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
      return HandoverResult::Failed;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) ==
        0) {
      connection = std::move(fd);
      break;
    }
    // Not there yet (the first instance is still starting) or the listener is busy: look again.
  }
  if (!connection)
    return HandoverResult::NoEndpoint;
  // The arguments go to a process of our own user only.
  if (!peer_is_same_user(connection.get()))
    return HandoverResult::Failed;
  const auto deadline = Clock::now() + timing.send_limit;
  if (!write_all(connection.get(), frame(names, kind, payload), deadline))
    return HandoverResult::Failed;
  char ack = 0;
  if (!read_exact(connection.get(), &ack, 1, deadline))
    return HandoverResult::Failed;
  return HandoverResult::Delivered;
}

void exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorvane::os
