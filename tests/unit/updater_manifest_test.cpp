// Settings, manifest reading, platform keys and endpoint templates: pure functions, no network.

#include <gtest/gtest.h>

#include "updater/check.h"
#include "updater/manifest.h"
#include "updater/settings.h"

namespace quorvane::updater {
namespace {

using nlohmann::json;

// Covers the pure parts of the updater, with no network or file access. read_update_settings turns
// the plugin section into UpdateSettings with parsed endpoints, and parse_manifest_json and
// read_manifest read a response body in either the platforms form or the flat form. platform_keys
// and select_platform_entry choose the entry for the running platform, expand_endpoint_url fills
// the {{…}} markers in endpoint URLs, and build_updater combines settings with the app config.
// error_of returns a result's error message, or an empty string on success.
std::string error_of(const auto& result) {
  return result ? std::string() : result.error().message;
}

// Every settings error starts with this prefix.
const std::string SETTINGS_PREFIX = "invalid configuration of the `updater` plugin entry: ";

// Fields left out of the section take defaults: the dangerous switches are off, install_mode is
// Passive, and there are no endpoints or installer_args.
TEST(UpdateSettings, CarriesTheSectionWithParsedEndpoints) {
  auto s = read_update_settings(
      {.endpoints = {"https://example.com/desktop/latest.json"},
       .pubkey = "KEY",
       .windows = {.install_mode = InstallMode::Quiet, .installer_args = {"/D=C:\\x", "/NCRC"}},
       .dangerous_accept_invalid_hostnames = true,
       .require_signed_version = true,
       .allow_downgrades = true});
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->endpoints.size(), 1u);
  EXPECT_EQ(s->endpoints[0].href(), "https://example.com/desktop/latest.json");
  EXPECT_EQ(s->pubkey, "KEY");
  EXPECT_EQ(s->install_mode, InstallMode::Quiet);
  EXPECT_EQ(s->installer_args, (std::vector<std::string>{"/D=C:\\x", "/NCRC"}));
  EXPECT_TRUE(s->allow_downgrades);
  EXPECT_TRUE(s->require_signed_version);
  EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(s->dangerous_accept_invalid_certs);
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);

  auto defaults = read_update_settings({.pubkey = "KEY"});
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->endpoints.empty());
  EXPECT_EQ(defaults->install_mode, InstallMode::Passive);
  EXPECT_TRUE(defaults->installer_args.empty());
}

// A single insecure endpoint refuses the whole list even when another is https. Unparsable
// endpoints are checked only by prefix, marked "*", because the parser's own wording follows it.
TEST(UpdateSettings, RefusesInsecureAndUnparsableEndpoints) {
  struct Case {
    std::vector<std::string> endpoints;
    std::string error;
  } cases[] = {
      {{"http://example.com/latest.json"},
       SETTINGS_PREFIX +
           "The configured updater endpoint must use a secure protocol like `https`."},
      {{"https://a.example/x", "ftp://b.example/x"},
       SETTINGS_PREFIX +
           "The configured updater endpoint must use a secure protocol like `https`."},
      {{"not a url"}, "*"},
      {{"https://a.example/x", "https://[::1/x"}, "*"},
  };
  for (const auto& c : cases) {
    auto r = read_update_settings({.endpoints = c.endpoints, .pubkey = "K"});
    ASSERT_FALSE(r) << c.endpoints.back();
    if (c.error == "*") {
      EXPECT_EQ(r.error().message.rfind(SETTINGS_PREFIX + "invalid URL in `endpoints`: ", 0), 0u)
          << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.error) << c.endpoints.back();
    }
  }
  // The insecure switch lets other schemes through, but never an endpoint that is no URL.
  EXPECT_TRUE(read_update_settings({.endpoints = {"http://127.0.0.1:8080/latest.json"},
                                    .pubkey = "K",
                                    .dangerous_insecure_transport_protocol = true}));
  EXPECT_FALSE(read_update_settings(
      {.endpoints = {"not a url"}, .pubkey = "K", .dangerous_insecure_transport_protocol = true}));
}

// "vv1.4.0" reads as 1.4.0, so repeated leading v's are dropped. A non-string top-level url beside
// platforms is ignored, as are unknown keys. The flat form takes its version from "name" and keeps
// build metadata in to_string.
TEST(Manifest, ReadsVersionPlatformsAndFlatForms) {
  // The same key in different objects is no repetition.
  auto parsed = parse_manifest_json(R"({
      "version": "vv1.4.0", "notes": "Fixes", "pub_date": "2024-05-01T12:00:00Z",
      "platforms": {"windows-x86_64": {"url": "https://dl.example/q.exe", "signature": "S1", "x": 1},
                    "linux-x86_64": {"url": "https://dl.example/q", "signature": "S2", "x": 1}},
      "url": 7, "extra": [1, {"x": 1}, {"x": 2}]})");
  ASSERT_TRUE(parsed) << parsed.error().message;
  auto m = read_manifest(*parsed);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version.to_string(), "1.4.0");
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->at("windows-x86_64").signature, "S1");

  auto flat = read_manifest(json::parse(
      R"({"name": "2.0.0-rc.1+7", "url": "https://dl.example/q.zip", "signature": "S"})"));
  ASSERT_TRUE(flat) << flat.error().message;
  EXPECT_EQ(flat->version.to_string(), "2.0.0-rc.1+7");
  ASSERT_TRUE(flat->flat);
  EXPECT_EQ(flat->flat->url.href(), "https://dl.example/q.zip");
}

// Every failure, including JSON that parse_manifest_json itself rejects, has ErrorKind::Update.
// Duplicate keys are refused at any depth, even inside unknown fields.
TEST(Manifest, ErrorTexts) {
  struct Case {
    const char* manifest;
    const char* error;  // "*": any error
  } cases[] = {
      {R"({"version": "1.4.0", "signature": "S"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.4.0", "url": "https://dl.example/q.exe"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.4.0", "pub_date": "2024-13-01T12:00:00Z", "url": "https://a/b", "signature": "S"})",
       "invalid value for `pub_date`: month out of range"},
      {R"({"version": "1.4.0", "pub_date": "2024-05-01 12:00", "url": "https://a/b", "signature": "S"})",
       "invalid value for `pub_date`: expected 'T' between date and time"},
      {R"({"version": "1.4.0", "pub_date": "2024-02-30T00:00:00Z", "url": "https://a/b", "signature": "S"})",
       "invalid value for `pub_date`: day out of range"},
      {R"({"version": "1.4.0", "pub_date": "2024-05-01T12:00:00", "url": "https://a/b", "signature": "S"})",
       "invalid value for `pub_date`: missing time zone offset"},
      {R"({"url": "https://a/b", "signature": "S"})", "missing field `version`"},
      {R"({"version": "1.4", "url": "https://a/b", "signature": "S"})", "*"},
      {R"({"version": 14, "url": "https://a/b", "signature": "S"})", "*"},
      {R"({"version": "1.4.0", "url": "not a url", "signature": "S"})", "*"},
      {R"({"version": "1.4.0", "platforms": {"windows-x86_64": {"url": "https://a/b"}}})",
       "missing field `signature` in platform `windows-x86_64`"},
      {R"({"version": "1.4.0", "platforms": []})", "*"},
      {R"([1, 2])", "*"},
      // A key given twice, in any object: which one counts would depend on the reader.
      {R"({"version": "0.0.1", "version": "9.9.9", "url": "https://a/b", "signature": "S"})",
       "duplicate field `version`"},
      {R"({"version": "1.4.0", "platforms": {"windows-x86_64": {"url": "https://a/old", "signature": "S"},
                                             "windows-x86_64": {"url": "https://a/b", "signature": "S"}}})",
       "duplicate field `windows-x86_64`"},
      {R"({"version": "1.4.0", "platforms": {"windows-x86_64": {"url": "https://a/b", "signature": "S",
                                                                 "url": "https://a/c"}}})",
       "duplicate field `url`"},
      {R"({"version": "1.4.0", "url": "https://a/b", "signature": "S", "notes": "a", "extra": [{"k": 1, "k": 2}]})",
       "duplicate field `k`"},
  };
  for (const auto& c : cases) {
    auto json = parse_manifest_json(c.manifest);
    // A parse error is forwarded unchanged, so both stages are checked by the same assertions.
    auto r = json ? read_manifest(*json) : std::unexpected(json.error());
    ASSERT_FALSE(r) << c.manifest;
    EXPECT_EQ(r.error().kind, ErrorKind::Update) << c.manifest;
    if (std::string(c.error) != "*") {
      EXPECT_EQ(r.error().message, c.error) << c.manifest;
    }
  }
  // Accepted: a lowercase t, a leap second of 60 with a fraction, the 29 February of leap year
  // 2024, and a -00:00 offset.
  for (const char* ok :
       {"2024-05-01T12:00:00Z", "2024-02-29t23:59:60.123+01:30", "1999-12-31T00:00:00-00:00"})
    EXPECT_TRUE(check_rfc3339(ok)) << ok;
}

// With a package kind, the specific key comes before the generic one, and the first key present in
// platforms wins. The error lists the tried keys in that order.
TEST(Manifest, PlatformKeyChoice) {
  auto windows = platform_keys({"windows", "x86_64", "nsis"});
  EXPECT_EQ(windows, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  auto linux_keys = platform_keys({"linux", "x86_64", std::nullopt});
  EXPECT_EQ(linux_keys, (std::vector<std::string>{"linux-x86_64"}));

  auto entry = [](const char* url) { return json{{"url", url}, {"signature", "S"}}; };
  struct Case {
    json platforms;
    std::string chosen;  // URL of the chosen entry, or the error
  } cases[] = {
      {json{{"windows-x86_64", entry("https://a/generic")}}, "https://a/generic"},
      {json{{"windows-x86_64", entry("https://a/generic")},
            {"windows-x86_64-nsis", entry("https://a/nsis")}},
       "https://a/nsis"},
      {json{{"linux-x86_64", entry("https://a/linux")}, {"darwin-aarch64", entry("https://a/mac")}},
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
       "in "
       "the response `platforms` object"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(json{{"version", "1.4.0"}, {"platforms", c.platforms}});
    ASSERT_TRUE(m);
    auto r = select_platform_entry(*m, windows);
    EXPECT_EQ(r ? r->url.href() : r.error().message, c.chosen) << c.platforms.dump();
  }
  // The flat form is used whatever the keys.
  auto flat =
      read_manifest(json{{"version", "1.4.0"}, {"url", "https://a/flat"}, {"signature", "S"}});
  ASSERT_TRUE(flat);
  // The flat form is chosen even with keys that match nothing, and the result is dereferenced
  // unchecked.
  EXPECT_EQ(select_platform_entry(*flat, linux_keys)->url.href(), "https://a/flat");
}

// Every occurrence of a marker is replaced. The version's fifth field is written after a '+',
// which appears percent-encoded as %2B. A missing package kind expands to "unknown".
TEST(EndpointTemplate, ReplacesEncodedAndPlainMarkers) {
  Updater updater;
  updater.current_version = {1, 2, 3, "", "7"};
  updater.platform = {"windows", "x86_64", "nsis"};
  struct Case {
    const char* endpoint;
    const char* expanded;
  } cases[] = {
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}",
       "https://u.example/windows/x86_64/1.2.3%2B7?kind=nsis"},
      {"https://u.example/desktop/latest.json", "https://u.example/desktop/latest.json"},
      {"https://u.example/{{target}}-{{target}}", "https://u.example/windows-windows"},
  };
  for (const auto& c : cases) {
    auto endpoint = url::parse(c.endpoint);
    ASSERT_TRUE(endpoint);
    auto r = expand_endpoint_url(*endpoint, updater);
    ASSERT_TRUE(r) << c.endpoint;
    EXPECT_EQ(r->href(), c.expanded) << c.endpoint;
  }
  updater.platform.package_kind.reset();
  auto endpoint = url::parse("https://u.example/{{bundle_type}}");
  EXPECT_EQ(expand_endpoint_url(*endpoint, updater)->href(), "https://u.example/unknown");
}

// Building fails without endpoints. With one, the updater takes the product name from the config
// and a target of linux, the platform these tests run on.
TEST(BuildUpdater, NeedsEndpoints) {
  config::AppConfig config;
  config.product_name = "Quorvane";
  config.version = {0, 1, 0, "", ""};
  UpdateSettings settings;
  EXPECT_EQ(error_of(build_updater(settings, config)), "Updater does not have any endpoints set.");
  settings.endpoints.push_back(*url::parse("https://u.example/latest.json"));
  auto u = build_updater(settings, config);
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->product_name, "Quorvane");
  EXPECT_EQ(u->platform.target, "linux");
}

}  // namespace
}  // namespace quorvane::updater
