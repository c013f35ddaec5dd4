/*
 * Resolves host names to addresses and probes whether a TCP endpoint answers. resolve turns a host
 * and port into IPv4 and IPv6 SocketAddress values through getaddrinfo. connect_answers takes one
 * such address and reports whether a non-blocking connect finishes without error within the given
 * wait. AddrinfoDeleter and Socket release the address list and the descriptor on every return.
 */
#include "os/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quorvane::net {
namespace {

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// AF_UNSPEC asks for both families, and SOCK_STREAM keeps getaddrinfo from repeating each address
// once per socket type. The port goes in as a decimal service string, so 443 becomes "443".
Expected<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  // The list is wrapped before rc is checked, so it is freed on every path. A null pointer from a
  // failed lookup is never passed to freeaddrinfo.
  std::unique_ptr<addrinfo, AddrinfoDeleter> list(raw);
  if (rc != 0)
    return fail(ErrorKind::Network, std::string("name resolution failed: ") + ::gai_strerror(rc));
  std::vector<SocketAddress> addresses;
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    SocketAddress out;
    // Each entry is copied into a local struct, after the length check guarantees enough bytes,
    // instead of being read through a cast pointer. Ports come back from network byte order.
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in;
      std::memcpy(&in, ai->ai_addr, sizeof in);
      out.family = AddressFamily::IPv4;
      std::memcpy(out.address.data(), &in.sin_addr, 4);
      out.port = ntohs(in.sin_port);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6;
      std::memcpy(&in6, ai->ai_addr, sizeof in6);
      out.family = AddressFamily::IPv6;
      std::memcpy(out.address.data(), &in6.sin6_addr, 16);
      out.port = ntohs(in6.sin6_port);
      out.scope_id = in6.sin6_scope_id;
    } else {
      continue;
    }
    addresses.push_back(out);
  }
  // On success the caller always gets at least one address. Entries of other families are skipped
  // silently.
  if (addresses.empty())
    return fail(ErrorKind::Network, "name resolution returned no address");
  return addresses;
}

bool connect_answers(const SocketAddress& address, std::chrono::microseconds wait) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // Any family other than IPv4 is built as IPv6.
  if (address.family == AddressFamily::IPv4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, address.address.data(), 4);
    std::memcpy(&storage, &in, sizeof in);
    length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    std::memcpy(&in6.sin6_addr, address.address.data(), 16);
    in6.sin6_scope_id = address.scope_id;
    std::memcpy(&storage, &in6, sizeof in6);
    length = sizeof in6;
  }

  Socket socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0)
    return false;
  // Non-blocking, so connect returns at once with EINPROGRESS instead of waiting out the system's
  // own connect timeout.
  const int flags = ::fcntl(socket.get(), F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) < 0)
    return false;
  // A connect can succeed at once, for example to a loopback address.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0)
    return true;
  if (errno != EINPROGRESS)
    return false;
  // select() cannot watch a descriptor at or above FD_SETSIZE; such a socket cannot be tested.
  if (socket.get() >= FD_SETSIZE)
    return false;

  fd_set writable;
  fd_set exceptional;
  FD_ZERO(&writable);
  FD_ZERO(&exceptional);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &exceptional);
  timeval timeout{};
  // The wait is split into seconds and microseconds, so 1,500,000 µs becomes 1 s and 500,000 µs.
  timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000);
  timeout.tv_usec = static_cast<suseconds_t>(wait.count() % 1'000'000);
  int ready;
  // A call interrupted by a signal is retried. Linux select leaves the remaining time in timeout,
  // so the retry does not restart the full wait.
  do {
    ready = ::select(socket.get() + 1, nullptr, &writable, &exceptional, &timeout);
  } while (ready < 0 && errno == EINTR);
  // Zero means the wait ran out, and a negative value means select failed.
  if (ready <= 0)
    return false;

  int pending = 0;
  socklen_t pending_length = sizeof pending;
  // SO_ERROR holds the connect's outcome, and reading it also clears it.
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &pending_length) != 0)
    return false;
  // Unlike Winsock, which reports a failed connect only as an exceptional condition, Linux also
  // marks a refused socket writable; "writable" means answered only when no error is pending.
  return pending == 0;
}

}  // namespace quorvane::net
