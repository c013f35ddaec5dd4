// The manifest request and the download against a real HTTPS server on loopback, with a test
// certificate authority and signatures made by the minisign tool.

#include <gtest/gtest.h>

#include "support/update_fixtures.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/semver.h"
#include "updater/settings.h"

namespace quorvane::updater {
namespace {

using nlohmann::json;
using test::UpdateServer;

// Runs check_for_update and download_update against an HTTPS server on loopback. The server, a
// temporary folder and a minisign key pair are created once in SetUpTestSuite and shared by every
// test in the suite. Each test replaces the server's routes with set_routes, then builds an
// Updater through updater(), which points it at the given endpoints with the suite's public key, a
// current version of 1.3.9 by default, and a linux x86_64 platform. manifest() and body() build
// the JSON replies the routes return, and requests_to() lets a case prove that an endpoint was
// never contacted. Results are folded into short strings ("update X", "none" or the error message)
// and compared against tables of cases.
class UpdateCheck : public ::testing::Test {
 protected:
  // The key pair is made inside the temporary folder, so the folder has to exist first; the server
  // is independent of both.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    keys_ = new test::MinisignKeys(dir_->path());
    server_ = new UpdateServer();
  }
  // Deletes in the reverse order of creation, so the keys go before the folder they were written
  // into.
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
    delete dir_;
  }

  // Every endpoint string is dereferenced after url::parse without a check, so callers must pass
  // parseable URLs. The default current version of 1.3.9 sits between the 1.3.0 served by /old and
  // the 1.4.0 most manifests offer, which is what separates "none" from "update 1.4.0".
  Updater updater(const std::vector<std::string>& endpoints, const char* current = "1.3.9") {
    Updater u;
    for (const auto& e : endpoints)
      u.settings.endpoints.push_back(*url::parse(e));
    u.settings.pubkey = keys_->pubkey_setting();
    u.current_version = *parse(current);
    u.product_name = "Quorvane";
    // With no package kind, platform_keys yields just "linux-x86_64" (see the manifest tests),
    // which is the single key manifest() writes.
    u.platform = {"linux", "x86_64", std::nullopt};
    return u;
  }
  static Expected<config::SemVer> parse(const char* text);

  // Builds a manifest in the platforms form with one linux-x86_64 entry. The signature is compared
  // only as text in the check tests; only the download cases pass a real minisign signature.
  json manifest(const char* version, const std::string& url, const std::string& signature = "S") {
    return {{"version", version},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  }
  // Wraps a manifest as a 200 reply whose body is the serialized JSON.
  static json body(const json& j) { return {{"status", 200}, {"body", j.dump()}}; }
  std::string url(const std::string& path) const { return server_->url(path); }
  // Counts logged requests whose path matches. Callers take a count before the call and compare it
  // with the count afterwards, so requests made by earlier cases or tests do not affect the
  // result.
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_->requests())
      n += r["path"] == path;
    return n;
  }

  // Owned by the suite through raw pointers, created in SetUpTestSuite and released in
  // TearDownTestSuite.
  static test::TempDir* dir_;
  static test::MinisignKeys* keys_;
  static UpdateServer* server_;
};
test::TempDir* UpdateCheck::dir_ = nullptr;
test::MinisignKeys* UpdateCheck::keys_ = nullptr;
UpdateServer* UpdateCheck::server_ = nullptr;

// Defined out of line so the static helper can call parse_semver; updater() dereferences its
// result unchecked.
Expected<config::SemVer> UpdateCheck::parse(const char* text) {
  return parse_semver(text);
}

// The table pins down the endpoint loop. A 204 or a decoding error stops the loop without asking
// the next endpoint, and the same holds once a valid manifest is found. A 5xx or 4xx status, a
// connection error or an incomplete manifest moves on to the next endpoint. If every endpoint
// fails, the last connection or manifest error is reported (e.g. {closed, /404} still gives the
// connection error). When only status failures occurred, the generic "Could not fetch" text is
// reported instead.
TEST_F(UpdateCheck, EndpointLoop) {
  // A URL whose request fails to connect, as the connection_error expected for it shows.
  std::string closed = "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/latest.json";
  // /valid offers "v1.4.0" but the outcome is "update 1.4.0", so the leading v is dropped.
  // /invalid lacks a url and so fails as a manifest error.
  server_->set_routes({
      {"/204", {{"status", 204}}},
      {"/404", {{"status", 404}, {"body", "no"}}},
      {"/500", {{"status", 500}, {"body", "oops"}}},
      {"/valid", body(manifest("v1.4.0", url("/installer")))},
      {"/old", body(manifest("1.3.0", url("/installer")))},
      {"/html", {{"status", 200}, {"body", "<html>not json</html>"}}},
      {"/invalid", body(json{{"version", "1.4.0"}, {"signature", "S"}})},
      {"/redirect", {{"status", 302}, {"location", url("/valid")}}},
      // Readers that keep the last of two equal keys would see 1.4.0 here.
      {"/duplicate",
       {{"status", 200},
        {"body", R"({"version": "1.3.0", "version": "1.4.0", "url": ")" + url("/installer") +
                     R"(", "signature": "S"})"}}},
  });
  // Only the prefix is fixed; the cause after ": " varies, which is why outcomes ending in ": "
  // are compared as prefixes.
  const std::string connection_error = "error sending request for url (" + closed + "): ";
  const std::string missing_url = "the `url` field was not set on the updater response";
  struct Case {
    std::vector<std::string> endpoints;
    std::string outcome;  // "update 1.4.0", "none", or the error text (prefix ending in ": ")
    std::vector<std::string> not_requested;
  } cases[] = {
      {{url("/204"), url("/valid")}, "none", {"/valid"}},
      {{closed, url("/404")}, connection_error, {}},
      {{url("/500"), url("/valid")}, "update 1.4.0", {}},
      {{url("/html"), url("/valid")}, "error decoding response body: ", {"/valid"}},
      {{url("/invalid"), url("/valid")}, "update 1.4.0", {}},
      {{url("/invalid"), url("/500")}, missing_url, {}},
      {{url("/valid"), url("/invalid")}, "update 1.4.0", {"/invalid"}},
      {{closed, url("/invalid")}, missing_url, {}},
      {{closed, url("/valid")}, "update 1.4.0", {}},
      {{url("/500"), url("/404")}, "Could not fetch a valid release JSON from the remote", {}},
      {{url("/old")}, "none", {}},
      {{url("/redirect")}, "update 1.4.0", {}},
      {{url("/duplicate")}, "duplicate field `version`", {}},
      {{url("/duplicate"), url("/valid")}, "update 1.4.0", {}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& e : c.endpoints)
      trace += e + " ";
    SCOPED_TRACE(trace);
    // Snapshot, per path that must stay untouched, taken before this case's check runs.
    std::map<std::string, std::size_t> before;
    for (const auto& path : c.not_requested)
      before[path] = requests_to(path);
    auto r = check_for_update(updater(c.endpoints));
    // An error gives its message, an empty result gives "none", and an update gives its version.
    std::string outcome =
        !r ? r.error().message : (*r ? "update " + (*r)->version : std::string("none"));
    // For the connection and decoding errors the case stores just the leading text, so only the
    // start is compared.
    if (c.outcome.ends_with(": "))
      EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
    else
      EXPECT_EQ(outcome, c.outcome);
    for (const auto& path : c.not_requested)
      EXPECT_EQ(requests_to(path), before[path]) << path << " was asked";
  }
}

// Settings made on the Updater must reach the returned UpdateInfo unchanged, alongside the
// manifest's url and signature and the normalized version.
TEST_F(UpdateCheck, UpdateInfoAndRequestHeaders) {
  server_->set_routes({{"/m", body(manifest("v1.4.0", url("/installer"), "SIG"))}});
  auto u = updater({url("/m")});
  u.settings.install_mode = InstallMode::Quiet;
  u.settings.installer_args = {"/NCRC"};
  u.settings.require_signed_version = true;
  auto r = check_for_update(u);
  ASSERT_TRUE(r && *r);
  const UpdateInfo& info = **r;
  EXPECT_EQ(info.current_version, "1.3.9");
  EXPECT_EQ(info.version, "1.4.0");
  EXPECT_EQ(info.download_url, url("/installer"));
  EXPECT_EQ(info.signature, "SIG");
  EXPECT_EQ(info.install_mode, InstallMode::Quiet);
  EXPECT_EQ(info.installer_args, std::vector<std::string>{"/NCRC"});
  EXPECT_TRUE(info.require_signed_version);
  // Never set on the Updater here, so this is the value the check produces by default.
  EXPECT_TRUE(info.relaunch_after_install);
  EXPECT_EQ(info.product_name, "Quorvane");
  auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  // With one endpoint, the last logged request is the manifest fetch, which asks for JSON under
  // the updater's own user agent.
  EXPECT_EQ(requests.back()["accept"], "application/json");
  EXPECT_EQ(requests.back()["user_agent"], "quorvane-updater/1.0");
}

// A second server, living only for this test, presents a certificate that does not match its host.
// Either switch alone lets the check through, and with both off it fails.
TEST_F(UpdateCheck, CertificateSwitches) {
  UpdateServer wrong_host(UpdateServer::Certificate::WrongHost);
  wrong_host.set_routes({{"/m", body(manifest("1.4.0", url("/installer")))}});
  struct Case {
    bool invalid_certs;
    bool invalid_hostnames;
    bool works;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}};
  for (const auto& c : cases) {
    auto u = updater({wrong_host.url("/m")});
    u.settings.dangerous_accept_invalid_certs = c.invalid_certs;
    u.settings.dangerous_accept_invalid_hostnames = c.invalid_hostnames;
    auto r = check_for_update(u);
    // The flags are streamed as 0/1 followed by the error text, so a failure names the combination
    // that broke.
    EXPECT_EQ(r.has_value(), c.works)
        << c.invalid_certs << c.invalid_hostnames << ": " << (r ? "" : r.error().message);
  }
}

// Each step is tried directly on the plain server and through an https redirect to it. Without the
// switch all eight fail, and with it all succeed.
TEST_F(UpdateCheck, PlainHttpOnlyWithTheInsecureTransportSwitch) {
  // The real installer and manifest sit on a plain http server; the https server only redirects.
  UpdateServer plain(UpdateServer::Certificate::None);
  auto installer = dir_->path() / "plain-installer.exe";
  test::write_file(installer, "MZ from a plain server");
  // A real installer and a minisign signature over it, so the download cases can pass
  // verification.
  auto signature = keys_->sign(installer, "timestamp:1\tversion:1.4.0");
  plain.set_routes({{"/m", body(manifest("1.4.0", plain.url("/installer"), signature))},
                    {"/installer", {{"status", 200}, {"file", installer.string()}}}});
  // Redirects with 302 for the manifest and 301 for the installer, so both redirect codes must be
  // refused or followed under the same switch.
  server_->set_routes(
      {{"/to-plain-m", {{"status", 302}, {"location", plain.url("/m")}}},
       {"/to-plain-installer", {{"status", 301}, {"location", plain.url("/installer")}}}});
  enum Step { Check, Download };
  struct Case {
    Step step;
    std::string url;
    bool insecure_switch;
    bool works;
  } cases[] = {
      {Check, url("/to-plain-m"), false, false},
      {Check, plain.url("/m"), false, false},
      {Download, url("/to-plain-installer"), false, false},
      {Download, plain.url("/installer"), false, false},
      {Check, url("/to-plain-m"), true, true},
      {Check, plain.url("/m"), true, true},
      {Download, url("/to-plain-installer"), true, true},
      {Download, plain.url("/installer"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.insecure_switch ? " with the switch" : ""));
    // Taken before the step so a refused case can prove that the plain server saw no request at
    // all.
    std::size_t plain_requests = plain.requests().size();
    Expected<void> outcome;
    if (c.step == Check) {
      auto u = updater({c.url});
      u.settings.dangerous_insecure_transport_protocol = c.insecure_switch;
      auto r = check_for_update(u);
      if (r) {
        ASSERT_TRUE(*r);
        EXPECT_EQ((*r)->version, "1.4.0");
        // The download inherits the switch from the check.
        EXPECT_EQ((*r)->allow_insecure_transport, c.insecure_switch);
      }
      // Both steps are reduced to Expected<void> so a single set of checks covers them.
      outcome = r ? Expected<void>() : std::unexpected(r.error());
    } else {
      UpdateInfo info;
      info.pubkey = keys_->pubkey_setting();
      info.signature = signature;
      info.version = "1.4.0";
      info.download_url = c.url;
      info.allow_insecure_transport = c.insecure_switch;
      auto r = download_update(info);
      if (r) {
        EXPECT_EQ(*r, test::read_file_bytes(installer));
      }
      outcome = r ? Expected<void>() : std::unexpected(r.error());
    }
    EXPECT_EQ(outcome.has_value(), c.works) << (outcome ? "" : outcome.error().message);
    if (!c.works) {
      // The ordinary failure of a request, and nothing was asked of the plain server.
      EXPECT_EQ(outcome.error().kind, ErrorKind::Network);
      // A refused scheme must fail with the same Network kind and "error sending request" prefix
      // as an unreachable host.
      EXPECT_EQ(outcome.error().message.rfind("error sending request for url (", 0), 0u)
          << outcome.error().message;
      EXPECT_EQ(plain.requests().size(), plain_requests);
    }
  }
}

// The limit is 1 << 20 = 1048576 bytes, the number in the expected too_large text. A body of
// exactly that size passes, and one byte more fails, whatever form the reply takes.
TEST_F(UpdateCheck, ManifestBodiesAreBounded) {
  constexpr std::size_t LIMIT = 1 << 20;
  // A valid manifest padded with release notes to exactly `size` bytes.
  auto padded = [&](std::size_t size) {
    json m = manifest("1.4.0", url("/installer"));
    m["notes"] = "";
    std::size_t bare = m.dump().size();
    m["notes"] = std::string(size - bare, 'n');
    return m.dump();
  };
  // Guards the padding arithmetic, so the at-limit cases really test the boundary.
  ASSERT_EQ(padded(LIMIT).size(), LIMIT);
  server_->set_routes({
      {"/at-limit", {{"status", 200}, {"body", padded(LIMIT)}}},
      {"/at-limit-unannounced", {{"status", 200}, {"body", padded(LIMIT)}, {"unannounced", true}}},
      {"/over", {{"status", 200}, {"body", padded(LIMIT + 1)}}},
      {"/over-unannounced", {{"status", 200}, {"body", padded(LIMIT + 1)}, {"unannounced", true}}},
      {"/endless", {{"status", 200}, {"body", "[[[[[[[["}, {"endless", true}}},
      {"/valid", body(manifest("1.4.0", url("/installer")))},
  });
  const std::string too_large = "larger than 1048576 bytes";
  struct Case {
    std::vector<std::string> endpoints;
    std::string outcome;  // "update 1.4.0" or a part of the error
  } cases[] = {
      {{url("/at-limit")}, "update 1.4.0"},
      {{url("/at-limit-unannounced")}, "update 1.4.0"},
      {{url("/over")}, too_large},
      {{url("/over-unannounced")}, too_large},
      {{url("/endless")}, too_large},
      // A failed request like any other: the next endpoint is asked.
      {{url("/over"), url("/valid")}, "update 1.4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoints.front());
    auto r = check_for_update(updater(c.endpoints));
    // Same folding as in EndpointLoop, but matched as a substring since only part of the message
    // is fixed.
    std::string outcome = !r ? r.error().message : (*r ? "update " + (*r)->version : "none");
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
  }
}

// A 3 << 20 = 3145728-byte installer is signed once. A copy differing only in its last byte must
// fail verification, so the signature has to cover the whole body.
TEST_F(UpdateCheck, DownloadVerifiesAndNamesTheStatus) {
  auto installer = dir_->path() / "installer.exe";
  std::string content(3 << 20, 'M');
  content[1] = 'Z';
  test::write_file(installer, content);
  auto signature = keys_->sign(installer, "timestamp:1\tversion:1.4.0");
  auto tampered = dir_->path() / "tampered.exe";
  // Changed after signing, so the signature from above no longer matches the tampered file.
  content[content.size() - 1] = 'X';
  test::write_file(tampered, content);
  server_->set_routes({
      {"/installer", {{"status", 200}, {"file", installer.string()}, {"chunk", 7919}}},
      {"/tampered", {{"status", 200}, {"file", tampered.string()}}},
      {"/gone", {{"status", 404}, {"body", "gone"}}},
      {"/odd", {{"status", 599}, {"body", "odd"}}},
  });
  UpdateInfo info;
  info.pubkey = keys_->pubkey_setting();
  info.signature = signature;
  info.version = "1.4.0";

  info.download_url = url("/installer");
  auto bytes = download_update(info);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, test::read_file_bytes(installer));
  // Downloads ask for octet-stream, unlike the JSON accept header of the manifest request.
  EXPECT_EQ(server_->requests().back()["accept"], "application/octet-stream");

  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/tampered", "The signature verification failed"},
      {"/gone", "`Download request failed with status: 404 Not Found`"},
      {"/odd", "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& c : cases) {
    info.download_url = url(c.path);
    auto r = download_update(info);
    EXPECT_EQ(r ? std::string("downloaded") : r.error().message, c.error) << c.path;
  }
  // A download from a URL that fails to connect reports the ordinary request error.
  info.download_url = "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/x";
  auto r = download_update(info);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("error sending request for url (", 0), 0u);
}

}  // namespace
}  // namespace quorvane::updater
