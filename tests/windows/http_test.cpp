// The WinHTTP client under Wine against real local servers (tests/windows/http_server.py): plain
// HTTP, redirects, statuses, streaming and stopping after the head; HTTPS with an untrusted
// certificate, the two certificate switches, and the test CA trusted in the prefix's store.
#include <gtest/gtest.h>
#include <windows.h>
// The header below builds on the types of windows.h.
#include <wincrypt.h>

#include <sstream>

#include "os/http.h"
#include "support.h"

namespace http = quorvane::http;

namespace {

struct Ports {
  int plain = 0;
  int secure = 0;
};

Ports server_ports() {
  auto text = quorvane::wintest::read_file(quorvane::wintest::wine_root() / "http" / "http-ports");
  Ports ports;
  std::istringstream(text.value_or("")) >> ports.plain >> ports.secure;
  return ports;
}

struct Fetched {
  quorvane::Expected<http::ResponseHead> head;
  std::vector<std::uint8_t> body;
  int pieces = 0;
};

// The settings of the tests against the plain server.
http::ClientSettings plain_allowed() {
  http::ClientSettings settings;
  settings.https_only = false;
  return settings;
}

Fetched fetch(const std::string& url, http::ClientSettings settings = plain_allowed(),
              std::vector<http::Header> headers = {}) {
  if (settings.user_agent.empty())
    settings.user_agent = "quorvane-updater/0.1.0";
  Fetched out{quorvane::fail(quorvane::ErrorKind::Network, "not run"), {}, 0};
  out.head = http::get(
      settings, url, headers, [](const http::ResponseHead&) { return http::BodyAction::Read; },
      [&](std::span<const std::uint8_t> piece) -> quorvane::Expected<void> {
        out.body.insert(out.body.end(), piece.begin(), piece.end());
        ++out.pieces;
        return {};
      });
  return out;
}

std::string plain(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server_ports().plain) + path;
}
std::string secure(const std::string& host, const std::string& path) {
  return "https://" + host + ":" + std::to_string(server_ports().secure) + path;
}

}  // namespace

TEST(WinHttp, StreamsALargeBodyInOrder) {
  ASSERT_NE(server_ports().plain, 0) << "local servers not running";
  auto got = fetch(plain("/body?size=3000000"));
  ASSERT_TRUE(got.head.has_value()) << got.head.error().message;
  EXPECT_EQ(got.head->status, 200);
  EXPECT_EQ(got.head->content_length.value_or(0), 3000000u);
  ASSERT_EQ(got.body.size(), 3000000u);
  bool pattern = true;
  for (std::size_t i = 0; i < got.body.size() && pattern; ++i)
    pattern = got.body[i] == i % 251;
  EXPECT_TRUE(pattern);
  EXPECT_GT(got.pieces, 1);  // delivered as it arrived, not in one block
}

TEST(WinHttp, FollowsRedirectsAndReportsTheFinalStatus) {
  auto redirected = fetch(plain("/redirect"));
  ASSERT_TRUE(redirected.head.has_value()) << redirected.head.error().message;
  EXPECT_EQ(redirected.head->status, 200);
  EXPECT_EQ(redirected.body.size(), 1000u);

  auto missing = fetch(plain("/status/404"));
  ASSERT_TRUE(missing.head.has_value());
  EXPECT_EQ(missing.head->status, 404);
  auto no_content = fetch(plain("/status/204"));
  ASSERT_TRUE(no_content.head.has_value());
  EXPECT_EQ(no_content.head->status, 204);
}

TEST(WinHttp, SendsUserAgentAndHeaders) {
  auto got = fetch(plain("/echo"), plain_allowed(), {{"Accept", "application/json"}});
  ASSERT_TRUE(got.head.has_value()) << got.head.error().message;
  std::string text(got.body.begin(), got.body.end());
  EXPECT_EQ(text, "UA=quorvane-updater/0.1.0\nAccept=application/json\n");
}

TEST(WinHttp, StopAfterHeadAndBodyHandlerErrors) {
  http::ClientSettings settings{"quorvane-updater/0.1.0", false, false, false};
  int pieces = 0;
  auto stopped = http::get(
      settings, plain("/body?size=500000"), {},
      [](const http::ResponseHead& head) {
        return head.status == 200 ? http::BodyAction::Stop : http::BodyAction::Read;
      },
      [&](std::span<const std::uint8_t>) -> quorvane::Expected<void> {
        ++pieces;
        return {};
      });
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(pieces, 0);

  auto refused = http::get(
      settings, plain("/body?size=500000"), {},
      [](const http::ResponseHead&) { return http::BodyAction::Read; },
      [](std::span<const std::uint8_t>) -> quorvane::Expected<void> {
        return quorvane::fail(quorvane::ErrorKind::Signature, "handler says no");
      });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "handler says no");
}

TEST(WinHttp, ConnectionFailureIsANetworkError) {
  // A port nothing listens on: the plain server's port plus the TLS one are taken; ask port 9.
  auto got = fetch("http://127.0.0.1:9/");
  ASSERT_FALSE(got.head.has_value());
  EXPECT_EQ(got.head.error().kind, quorvane::ErrorKind::Network);
}

TEST(WinHttp, CertificatesAreCheckedUnlessASwitchSaysOtherwise) {
  ASSERT_NE(server_ports().secure, 0);
  // Signed by a CA that the store does not know yet.
  auto untrusted = fetch(secure("localhost", "/body?size=10"));
  EXPECT_FALSE(untrusted.head.has_value());
  http::ClientSettings any_cert{"quorvane-updater/0.1.0", true, false};
  auto accepted = fetch(secure("localhost", "/body?size=10"), any_cert);
  ASSERT_TRUE(accepted.head.has_value()) << accepted.head.error().message;
  EXPECT_EQ(accepted.body.size(), 10u);

  // Trust the test CA in the machine's root store, as an administrator would.
  auto der = quorvane::wintest::read_file(quorvane::wintest::wine_root() / "http" / "ca.der");
  ASSERT_TRUE(der.has_value());
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  ASSERT_NE(root, nullptr);
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(
      root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
      static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING, &added));

  auto trusted = fetch(secure("localhost", "/body?size=10"));
  EXPECT_TRUE(trusted.head.has_value()) << trusted.head.error().message;
  // The certificate names "localhost", not the address: refused. (Waiving the host-name check
  // cannot be shown here: Wine's TLS layer ends such a handshake whatever flags are set.)
  auto wrong_name = fetch(secure("127.0.0.1", "/body?size=10"));
  EXPECT_FALSE(wrong_name.head.has_value());

  CertDeleteCertificateFromStore(added);  // frees the context
  CertCloseStore(root, 0);
}

TEST(WinHttp, PlainHttpOnlyWhenAllowed) {
  ASSERT_NE(server_ports().secure, 0);
  // The test CA is not trusted here; the certificate switch stands in for it.
  http::ClientSettings https_only{"quorvane-updater/0.1.0", true, false, true};
  http::ClientSettings plain_too{"quorvane-updater/0.1.0", true, false, false};
  struct Case {
    std::string url;
    bool https_only;
    std::size_t body;  // 0: the request fails
  } cases[] = {
      {plain("/body?size=10"), true, 0},
      {secure("localhost", "/to-plain"), true, 0},
      {secure("localhost", "/redirect"), true, 1000},  // https to https is followed
      {plain("/body?size=10"), false, 10},
      {secure("localhost", "/to-plain"), false, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.https_only ? " https only" : " plain allowed"));
    auto got = fetch(c.url, c.https_only ? https_only : plain_too);
    if (c.body == 0) {
      ASSERT_FALSE(got.head.has_value()) << "status " << got.head->status;
      // A failed request, like one whose connection could not be made.
      EXPECT_EQ(got.head.error().kind, quorvane::ErrorKind::Network);
      EXPECT_TRUE(got.body.empty());
    } else {
      ASSERT_TRUE(got.head.has_value()) << got.head.error().message;
      EXPECT_EQ(got.head->status, 200);
      EXPECT_EQ(got.body.size(), c.body);
    }
  }
}
