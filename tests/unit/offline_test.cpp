// The offline page, its data URL, and the bare connection test that decides when it is shown.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <vector>

#include "offline/offline.h"

namespace quorvane {
namespace {

// The page constant is copied into a std::string so that find can search it from a moving start
// position.
TEST(OfflinePage, TextAndStructure) {
  const std::string html = offline::OFFLINE_PAGE_HTML;
  // In document order.
  const char* const in_order[] = {
      "<!doctype html>",
      "<html lang=\"en\">",
      "<head>",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>Quorvane</title>",
      "<style>",
      ":root { color-scheme: light; }",
      "html, body { height: 100%; margin: 0; }",
      "body { display: grid; place-items: center; background: #F4F7F5; color: #14332C; "
      "font-family: Figtree, -apple-system, BlinkMacSystemFont, \"Segoe UI\", system-ui, "
      "sans-serif; -webkit-font-smoothing: antialiased; text-align: center; }",
      "main { padding: 24px; }",
      "h1 { margin: 0; font-size: 34px; line-height: 1.1; font-weight: 800; letter-spacing: "
      "-0.02em; }",
      "p { margin: 14px 0 0; font-size: 17px; color: rgb(20 51 44 / 0.65); }",
      "a { display: inline-flex; align-items: center; justify-content: center; margin-top: 32px; "
      "height: 44px; padding: 0 22px; border-radius: 999px; background: #1F6B5C; color: #fff; "
      "font-size: 15px; font-weight: 500; text-decoration: none; }",
      "a:hover { background: #14332C; }",
      "a:focus-visible { outline: 3px solid rgb(31 107 92 / 0.35); outline-offset: 3px; }",
      "</style>",
      "</head>",
      "<body>",
      "<main>",
      "<h1>Can\xE2\x80\x99t reach Quorvane</h1>",  // U+2019, not an ASCII apostrophe
      "<p>Check the internet connection.</p>",
      "<a href=\"quorvane-retry:again\">Try again</a>",
      "</main>",
      "</body>",
      "</html>",
  };
  // The variable at always holds the offset just past the last piece matched, so each piece must
  // begin after the previous one ends. For example, if the html tag line ends at offset 40, the
  // search for "<head>" starts at 40, and a "<head>" found only earlier counts as missing.
  std::size_t at = 0;
  for (const char* piece : in_order) {
    const std::size_t found = html.find(piece, at);
    // ASSERT stops at the first missing piece, because every later search would start from a
    // meaningless offset.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
    at = found + std::string_view(piece).size();
  }
  // The document holds no ASCII single quote anywhere, including the heading, whose apostrophe is
  // the three-byte form above.
  EXPECT_EQ(html.find('\''), std::string::npos);
  // One main, one heading, one paragraph, one link.
  for (const char* once : {"<main>", "<h1>", "<p>", "<a ", "<style>"}) {
    const auto first = html.find(once);
    EXPECT_EQ(html.find(once, first + 1), std::string::npos) << once;
  }
}

TEST(OfflinePage, UrlIsTheDocumentPercentEncodedBytewise) {
  const url::Url page = offline::offline_page_url();
  const std::string href = page.href();
  const std::string prefix = "data:text/html;charset=utf-8,";
  // This is an ASSERT so that substr below never runs on a string shorter than the prefix.
  ASSERT_TRUE(href.starts_with(prefix));
  const std::string encoded = href.substr(prefix.size());
  // Only letters, digits and "%XX" with upper-case hex.
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (std::isalnum(c))
      continue;
    ASSERT_EQ(c, '%') << "at " << i;
    // encoded.size() - 1 is the last index, and i + 2 may not pass it. With size 10, a '%' at i =
    // 7 gives 9 ≤ 9 and passes, while a '%' at i = 8 gives 10 > 9 and fails.
    ASSERT_LE(i + 2, encoded.size() - 1);
    for (char h : {encoded[i + 1], encoded[i + 2]})
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(h)) || (h >= 'A' && h <= 'F')) << i;
    i += 2;
  }
  // Each byte of the heading's apostrophe is escaped on its own, and spaces become %20.
  EXPECT_NE(encoded.find("Can%E2%80%99t%20reach%20Quorvane"), std::string::npos);
  // Decoding the escaped text must give back the page byte for byte.
  EXPECT_EQ(url::percent_decode(encoded), offline::OFFLINE_PAGE_HTML);
  EXPECT_EQ(page.scheme(), "data");
  EXPECT_EQ(offline::offline_page_url(), page);  // built afresh, the same every time
}

// A loopback TCP socket bound to a free port; listening or not (connections to a bound socket that
// does not listen are refused, and keeping it bound keeps the port from being reused).
class LoopbackPort {
 public:
  // The address structure is zero-filled, so bind asks for port 0 and the kernel picks a free
  // port. getsockname then reads that port back into the same storage.
  explicit LoopbackPort(bool listening, int family = AF_INET) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof(sockaddr_in6);
    }
    // The && chain short-circuits: a failed socket call skips bind, a failed bind skips
    // getsockname, and listen runs only when listening is requested. Any failure leaves ok_ false.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0 &&
          (!listening || ::listen(fd_, 8) == 0);
    // The port is read even after a failure. Because the storage was zero-filled, a failed bind
    // leaves port_ at 0.
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  // Closing the socket at the end of scope releases the port.
  ~LoopbackPort() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// When parsing fails, the test is marked failed but goes on with about:blank, so the caller still
// gets a Url.
url::Url must_parse(const std::string& text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : *url::parse("about:blank");
}

// Only bytes 0 and 3 are set, giving 127.0.0.1. The other bytes stay as a default-constructed
// SocketAddress leaves them.
net::SocketAddress loopback4(std::uint16_t port) {
  net::SocketAddress a;
  a.family = net::AddressFamily::IPv4;
  a.address[0] = 127;
  a.address[3] = 1;
  a.port = port;
  return a;
}

TEST(SiteReachable, ListeningAndClosedLoopbackPorts) {
  // The closed port is bound but not listening, so a connect to it is refused at once rather than
  // left to time out.
  LoopbackPort open(true), closed(false);
  ASSERT_TRUE(open.ok() && closed.ok());
  const auto p = [](const LoopbackPort& port) { return std::to_string(port.port()); };
  EXPECT_TRUE(offline::site_reachable(must_parse("http://127.0.0.1:" + p(open) + "/")));
  // An https URL aimed at a plain TCP listener still counts as reachable, so only the TCP
  // connection matters, not the path, the query or any protocol on top.
  EXPECT_TRUE(offline::site_reachable(must_parse("https://127.0.0.1:" + p(open) + "/manager?x")));
  EXPECT_FALSE(offline::site_reachable(must_parse("http://127.0.0.1:" + p(closed) + "/")));

  // The IPv6 check runs only where ::1 can be bound.
  LoopbackPort open6(true, AF_INET6);
  if (open6.ok()) {
    EXPECT_TRUE(
        offline::site_reachable(must_parse("http://[::1]:" + std::to_string(open6.port()) + "/")));
  }
}

// URLs without a host (data, about, file with an empty host), or with a scheme that has no default
// port (foo), give false.
TEST(SiteReachable, NoHostOrNoPortIsUnreachable) {
  for (const char* text : {"data:text/html,x", "about:blank", "foo://127.0.0.1/", "file:///tmp/x"})
    EXPECT_FALSE(offline::site_reachable(must_parse(text))) << text;
}

TEST(SiteReachable, UsesThePortOfTheUrlOrTheSchemeDefault) {
  std::vector<std::uint16_t> asked;
  offline::ReachabilityProbe probe;
  // The replaced resolver records the port it is asked for and always fails, so every call returns
  // false without any network traffic.
  probe.resolve = [&](const std::string& host,
                      std::uint16_t port) -> Expected<std::vector<net::SocketAddress>> {
    EXPECT_EQ(host, "::1");  // brackets dropped for the resolver
    asked.push_back(port);
    return fail(ErrorKind::Network, "no");
  };
  for (const char* text : {"https://[::1]/", "http://[::1]/", "https://[::1]:8443/"})
    EXPECT_FALSE(offline::site_reachable(must_parse(text), probe));
  // https without a port asks for 443, http for 80, and an explicit port takes precedence.
  EXPECT_EQ(asked, (std::vector<std::uint16_t>{443, 80, 8443}));
}

TEST(SiteReachable, OnlyTheFirstFourAddressesAreTried) {
  LoopbackPort open(true);
  std::vector<LoopbackPort> refusing;
  // Five sockets are bound but never listen, so each refuses connections.
  for (int i = 0; i < 5; ++i)
    refusing.emplace_back(false);
  ASSERT_TRUE(open.ok());

  struct Row {
    std::vector<int> order;  // indexes into refusing, -1 for the listening port
    bool reachable;
    int attempts;
  };
  const Row rows[] = {
      {{0, 1, 2, 3, -1}, false, 4},  // a fifth address would answer, but is never tried
      {{0, 1, 2, -1, 3}, true, 4},
      {{-1, 0, 1, 2, 3}, true, 1},  // stops at the first that answers
      {{0, 1}, false, 2},
  };
  // A fresh probe and counter per row keep attempt counts from carrying over.
  for (const Row& row : rows) {
    std::vector<net::SocketAddress> addresses;
    for (int i : row.order)
      addresses.push_back(loopback4(i < 0 ? open.port() : refusing[i].port()));
    int attempts = 0;
    offline::ReachabilityProbe probe;
    probe.resolve = [&](const std::string&,
                        std::uint16_t) -> Expected<std::vector<net::SocketAddress>> {
      return addresses;
    };
    // The real connect is wrapped so that each call is counted and the per-address wait is checked
    // at 4 seconds.
    probe.connect = [&](const net::SocketAddress& a, std::chrono::microseconds wait) {
      ++attempts;
      EXPECT_EQ(wait, std::chrono::seconds(4));
      return net::connect_answers(a, wait);
    };
    // No real DNS lookup is made for the host, because resolve is replaced.
    EXPECT_EQ(offline::site_reachable(must_parse("https://site.example/"), probe), row.reachable);
    EXPECT_EQ(attempts, row.attempts);
  }
}

// A name the resolver cannot answer. The resolver runs in a child process with a network
// namespace of its own and no interfaces, so the test sends no query off the machine.
TEST(SiteReachable, NameThatDoesNotResolve) {
  // fork confines the namespace change to the child, so the test process keeps its own network.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 77 means the namespace could not be created, and the parent turns it into a skip.
    if (::unshare(CLONE_NEWNET) != 0)
      ::_exit(77);
    ::_exit(offline::site_reachable(*url::parse("https://no-such-host.invalid/")) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails here, before the exit code is read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no permission for a network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvane
