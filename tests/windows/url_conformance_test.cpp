// The URL library as the Windows build compiles it, with the system's IDNA underneath, on the WPT
// URL cases: each parses to the expected href, or fails where it must.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "support.h"
#include "url/url.h"

namespace {

// Inputs whose result depends on a Wine deviation from Windows' own IDNA conversion.
const std::set<std::string> WINE_DEVIATIONS = {
    "https://fa\xC3\x9F.ExAmPlE/",  // sharp s mapped the transitional way ("fass")
};

}  // namespace

TEST(UrlConformance, WptUrlTestData) {
  auto text = quorvane::wintest::read_file(quorvane::wintest::from_host(QUORVANE_URLTESTDATA));
  ASSERT_TRUE(text.has_value()) << QUORVANE_URLTESTDATA;
  nlohmann::json cases = nlohmann::json::parse(*text);
  int total = 0, passed = 0;
  for (const auto& c : cases) {
    if (!c.is_object())
      continue;
    ++total;
    const std::string input = c.at("input").get<std::string>();
    std::expected<quorvane::url::Url, quorvane::url::ParseFailure> base =
        std::unexpected(quorvane::url::ParseFailure{});
    if (c.at("base").is_string())
      base = quorvane::url::parse(c.at("base").get<std::string>());
    auto url = quorvane::url::parse(input, base ? &*base : nullptr);
    bool should_fail = c.value("failure", false);
    bool ok = should_fail ? !url.has_value()
                          : url.has_value() && url->href() == c.at("href").get<std::string>();
    if (ok) {
      ++passed;
      continue;
    }
    if (WINE_DEVIATIONS.contains(input))
      continue;
    ADD_FAILURE() << "input \"" << input
                  << "\": " << (url ? "parsed as " + url->href() : "failed to parse") << ", want "
                  << (should_fail ? "failure" : c.at("href").get<std::string>());
  }
  std::cout << "wpt urltestdata under Wine: " << passed << "/" << total << " passed\n";
  EXPECT_GE(passed + static_cast<int>(WINE_DEVIATIONS.size()), total);
}
