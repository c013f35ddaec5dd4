// The reachability test on Winsock: the system resolver, then one non-blocking connection attempt
// per address with select() as the wait.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "os/net.h"
#include "platform/windows/win_text.h"

namespace quorvane::net {
namespace {

// Winsock is started once per process and left running until the process ends.
bool winsock_ready() {
  // call_once makes concurrent first callers wait for a single WSAStartup. A failed start is
  // remembered and never retried, so every later resolve and connect_answers fails at once.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data{};
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

// Lets the unique_ptr in resolve hand the resolver's list back to FreeAddrInfoW on every return
// path.
struct AddrInfoDeleter {
  void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};

// Owns one socket handle and closes it when it leaves scope, so each early return in
// connect_answers releases it. Copying is deleted so the handle is closed exactly once.
class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET)
      closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

}  // namespace

Expected<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
  if (!winsock_ready())
    return fail(ErrorKind::Network, "Winsock could not be started");
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* raw = nullptr;
  std::wstring node = windows::widen(host);
  std::wstring service = std::to_wstring(port);
  int rc = GetAddrInfoW(node.c_str(), service.c_str(), &hints, &raw);
  // Taken before rc is checked so the list is freed whatever the outcome; unique_ptr skips the
  // deleter while raw is still null.
  std::unique_ptr<ADDRINFOW, AddrInfoDeleter> list(raw);
  if (rc != 0)
    return fail(ErrorKind::Network,
                "name resolution failed: " + windows::error_text(static_cast<DWORD>(rc)));
  std::vector<SocketAddress> addresses;
  for (const ADDRINFOW* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    SocketAddress out;
    // The length check guards the memcpy, which copies the full structure out of ai_addr; a
    // shorter entry is skipped rather than read past its end.
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in;
      std::memcpy(&in, ai->ai_addr, sizeof in);
      out.family = AddressFamily::IPv4;
      // The address bytes stay in network order while the port is turned to host order, so port
      // 443 comes back as 443.
      std::memcpy(out.address.data(), &in.sin_addr, 4);
      out.port = ntohs(in.sin_port);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6;
      std::memcpy(&in6, ai->ai_addr, sizeof in6);
      out.family = AddressFamily::IPv6;
      std::memcpy(out.address.data(), &in6.sin6_addr, 16);
      out.port = ntohs(in6.sin6_port);
      // The scope id is kept so connect_answers can rebuild a link-local IPv6 address exactly.
      out.scope_id = in6.sin6_scope_id;
    } else {
      // Entries of any other family are dropped; if every entry is dropped, the empty check below
      // reports it.
      continue;
    }
    addresses.push_back(out);
  }
  if (addresses.empty())
    return fail(ErrorKind::Network, "name resolution returned no address");
  return addresses;
}

// True only when a TCP connection completes within wait; every failure, including socket setup, is
// plain false with no error text.
bool connect_answers(const SocketAddress& address, std::chrono::microseconds wait) {
  if (!winsock_ready())
    return false;
  sockaddr_storage storage{};
  int length = 0;
  // Any family other than IPv4 is built as IPv6.
  if (address.family == AddressFamily::IPv4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, address.address.data(), 4);
    in.sin_port = htons(address.port);
    std::memcpy(&storage, &in, sizeof in);
    length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    std::memcpy(&in6.sin6_addr, address.address.data(), 16);
    in6.sin6_port = htons(address.port);
    in6.sin6_scope_id = address.scope_id;
    std::memcpy(&storage, &in6, sizeof in6);
    length = sizeof in6;
  }
  Socket socket(::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (socket.get() == INVALID_SOCKET)
    return false;
  u_long non_blocking = 1;
  // Non-blocking, so connect returns at once and select bounds the wait.
  if (ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0)
    return false;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0)
    return true;
  // WSAEWOULDBLOCK means the attempt is still in progress; any other error ends it as no answer.
  if (WSAGetLastError() != WSAEWOULDBLOCK)
    return false;

  fd_set writable, exceptional;
  FD_ZERO(&writable);
  FD_ZERO(&exceptional);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &exceptional);
  timeval limit{};
  // Splits the wait, e.g. 2'500'000 µs gives tv_sec 2 and tv_usec 500'000.
  limit.tv_sec = static_cast<long>(wait.count() / 1'000'000);
  limit.tv_usec = static_cast<long>(wait.count() % 1'000'000);
  // The first argument is ignored by Winsock.
  int ready = select(0, nullptr, &writable, &exceptional, &limit);
  // Zero is a timeout and a negative value a select error; both count as no answer.
  if (ready <= 0)
    return false;
  if (FD_ISSET(socket.get(), &writable))
    return true;
  // Winsock reports a failed connection as an exceptional condition; only one without a pending
  // error counts as an answer.
  int pending = 0;
  int size = sizeof pending;
  if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) != 0)
    return false;
  return pending == 0;
}

}  // namespace quorvane::net
