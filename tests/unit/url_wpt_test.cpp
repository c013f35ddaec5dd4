// Conformance with the web-platform-tests URL data: every case of urltestdata.json, and the UTF-8
// column of percent-encoding.json.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/test_paths.h"
#include "url/url.h"

namespace quorvane::url {
namespace {

using nlohmann::json;

// A missing data file yields nullopt, so the caller skips the test. A file that is present but not
// valid JSON also yields nullopt, but records a failure first.
std::optional<json> load(const char* name) {
  auto path = test::testdata_dir() / "wpt-url" / name;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  try {
    return json::parse(file);
  } catch (const json::exception& e) {
    ADD_FAILURE() << path << " is not valid JSON: " << e.what();
    return std::nullopt;
  }
}

// The URL API's getters, computed from the record the way the URL Standard's API defines them.
struct Getters {
  std::string href, origin, protocol, username, password, host, hostname, port, pathname, search,
      hash;
};

// port stays empty when the parser kept no explicit port, and host adds ":port" only when it has
// one. search and hash are empty both when the part is absent and when it is empty, so a bare "?"
// reads as "".
Getters getters_of(const Url& u) {
  Getters g;
  g.href = u.href();
  g.origin = u.origin().serialize();
  g.protocol = std::string(u.scheme()) + ":";
  g.username = std::string(u.username());
  g.password = std::string(u.password());
  g.hostname = u.host();
  g.port = u.port() ? std::to_string(*u.port()) : "";
  g.host = g.port.empty() ? g.hostname : g.hostname + ":" + g.port;
  g.pathname = u.path();
  g.search = u.query() && !u.query()->empty() ? "?" + *u.query() : "";
  g.hash = u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : "";
  return g;
}

// Empty when the case passes, else what differed.
std::string run_case(const json& c) {
  // A base that fails to parse counts as a pass only for cases marked as failures, since their
  // input can then never parse.
  const std::string input = c.at("input").get<std::string>();
  std::optional<Url> base;
  if (c.contains("base") && !c.at("base").is_null()) {
    auto parsed_base = parse(c.at("base").get<std::string>());
    if (!parsed_base)
      return c.value("failure", false) ? "" : "base failed to parse";
    base = std::move(*parsed_base);
  }
  auto result = parse(input, base ? &*base : nullptr);
  if (c.value("failure", false))
    return result ? "parsed as " + result->href() + " but should fail" : "";
  if (!result)
    return "failed (" + result.error().reason + ") but should parse as " +
           c.at("href").get<std::string>();

  Getters g = getters_of(*result);
  std::ostringstream diff;
  // Only the keys present in the case are compared. Every mismatch is added to one message, so all
  // differences are reported together.
  auto check = [&](const char* key, const std::string& actual) {
    if (!c.contains(key))
      return;
    auto expected = c.at(key).get<std::string>();
    if (expected != actual)
      diff << key << ": got \"" << actual << "\" want \"" << expected << "\"; ";
  };
  check("href", g.href);
  check("origin", g.origin);
  check("protocol", g.protocol);
  check("username", g.username);
  check("password", g.password);
  check("host", g.host);
  check("hostname", g.hostname);
  check("port", g.port);
  check("pathname", g.pathname);
  check("search", g.search);
  check("hash", g.hash);

  // The serialisation must parse back to itself.
  auto again = parse(g.href);
  if (!again)
    diff << "href does not parse again; ";
  else if (again->href() != g.href)
    diff << "href reparses as " << again->href() << "; ";
  return diff.str();
}

// Each failing case is reported on its own, and the run carries on, so one run lists them all.
// Non-object entries are skipped. total must be above zero so that a file with no cases does not
// pass.
TEST(WptUrl, UrlTestData) {
  auto data = load("urltestdata.json");
  if (!data)
    GTEST_SKIP() << "WPT data not found at " << (test::testdata_dir() / "wpt-url")
                 << "; conformance not checked";
  int passed = 0, total = 0;
  for (const auto& c : *data) {
    if (!c.is_object())
      continue;  // comments between the cases
    ++total;
    std::string problem = run_case(c);
    if (problem.empty())
      ++passed;
    else
      ADD_FAILURE() << "input \"" << c.at("input").get<std::string>() << "\" base "
                    << c.value("base", json()).dump() << ": " << problem;
  }
  std::cout << "wpt urltestdata: " << passed << "/" << total << " passed" << std::endl;
  EXPECT_GT(total, 0);
}

TEST(WptUrl, PercentEncodingUtf8) {
  auto data = load("percent-encoding.json");
  if (!data)
    GTEST_SKIP() << "WPT data not found at " << (test::testdata_dir() / "wpt-url")
                 << "; percent-encoding not checked";
  for (const auto& c : *data) {
    if (!c.is_object())
      continue;
    const auto input = c.at("input").get<std::string>();
    const auto expected = c.at("output").at("utf-8").get<std::string>();
    // The same input is placed in both the query and the fragment of a fixed https URL, and each
    // part must equal the case's UTF-8 output.
    auto u = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->query(), expected) << "Case: " << input;
    EXPECT_EQ(u->fragment(), expected) << "Case: " << input;
  }
}

}  // namespace
}  // namespace quorvane::url
