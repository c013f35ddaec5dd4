// The reachability test's Winsock side under Wine: a listening loopback port answers, a closed one
// does not, and the resolver keeps literal addresses. (No name that needs a DNS server: the tests
// talk to loopback only.)
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/net.h"

namespace net = quorvane::net;
using namespace std::chrono_literals;

namespace {

// A listening socket on an ephemeral loopback port; closed when the object goes.
class Listener {
 public:
  explicit Listener(int family) {
    socket_ = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage storage{};
    int length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    }
    ok_ = socket_ != INVALID_SOCKET &&
          bind(socket_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
          listen(socket_, 4) == 0 &&
          getsockname(socket_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
    if (ok_)
      port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~Listener() { close(); }
  void close() {
    if (socket_ != INVALID_SOCKET)
      closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace

TEST(Reachability, ListeningPortAnswersAndClosedPortDoesNot) {
  auto v4 = net::resolve("127.0.0.1", 1);  // starts Winsock for the listener below
  ASSERT_TRUE(v4.has_value());
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());

  auto addresses = net::resolve("127.0.0.1", listener.port());
  ASSERT_TRUE(addresses.has_value()) << addresses.error().message;
  ASSERT_EQ(addresses->size(), 1u);
  EXPECT_EQ((*addresses)[0].family, net::AddressFamily::IPv4);
  EXPECT_EQ((*addresses)[0].port, listener.port());
  EXPECT_EQ((*addresses)[0].address[0], 127);
  EXPECT_TRUE(net::connect_answers((*addresses)[0], 4s));

  // The same port once nothing listens: refused, which Winsock reports as an exceptional
  // condition with a pending error; not an answer.
  listener.close();
  EXPECT_FALSE(net::connect_answers((*addresses)[0], 4s));
}

TEST(Reachability, Ipv6LoopbackLiteral) {
  auto warm = net::resolve("::1", 1);
  if (!warm)
    GTEST_SKIP() << "no IPv6 loopback here: " << warm.error().message;
  Listener listener(AF_INET6);
  if (!listener.ok())
    GTEST_SKIP() << "cannot listen on ::1";
  auto addresses = net::resolve("::1", listener.port());
  ASSERT_TRUE(addresses.has_value());
  EXPECT_EQ((*addresses)[0].family, net::AddressFamily::IPv6);
  EXPECT_TRUE(net::connect_answers((*addresses)[0], 4s));
}
