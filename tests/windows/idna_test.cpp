// IdnToAscii, as the URL parser uses it (not strict), agrees with libidn2 on the domains of the WPT
// URL cases, and with the URL Standard on a few where the two part ways. The answers are written
// next to the build by idna_cases.py.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support.h"
#include "url/idna.h"

namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Domains on which the two implementations are known to part ways, and why; each must still
// differ, so a fixed difference is noticed and removed here.
const std::map<std::string, std::string> KNOWN_DIFFERENCES = {
    // Wine maps sharp s the transitional way (to "ss").
    {"fa\xC3\x9F.ExAmPlE", "transitional mapping of U+00DF"},
    // ... and its IdnToUnicode refuses the label that holds sharp s, so it fails the ACE check.
    {"xn--fa-hia.example", "transitional check of U+00DF"},
    // libidn2 applies IDNA2008's rules on top of UTS #46 and refuses symbols and emoji, which
    // UTS #46 (and the URL Standard) accept; the system accepts them.
    {"\xE2\x98\x83", "symbol refused by IDNA2008"},
    {"xn--n3h", "symbol refused by IDNA2008"},
    {"\xF0\x9F\x92\xA9.123", "emoji refused by IDNA2008"},
    // Without the strict rules UTS #46 keeps these ASCII characters; libidn2 refuses them.
    {"!\"$&'()*+,-.;=_`{}~", "non-LDH ASCII refused by libidn2"},
    // A label that maps to nothing (a soft hyphen): libidn2 gives the empty domain, Wine's
    // conversion fails.
    {"\xC2\xAD", "label mapped to nothing"},
};

}  // namespace

TEST(Idna, AgreesWithLibidn2OnTheWptDomains) {
  auto cases = quorvane::wintest::read_file(quorvane::wintest::from_host(QUORVANE_IDNA_CASES));
  ASSERT_TRUE(cases.has_value()) << QUORVANE_IDNA_CASES;
  std::istringstream lines(*cases);
  std::string line;
  int compared = 0, differing = 0;
  while (std::getline(lines, line)) {
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string domain = unhex(line.substr(0, tab));
    std::string expected = line.substr(tab + 1);
    auto got = quorvane::url::idna_to_ascii(domain, false);
    bool agrees = expected == "!" ? !got.has_value() : (got && *got == unhex(expected));
    ++compared;
    bool known = KNOWN_DIFFERENCES.contains(domain);
    if (!agrees)
      ++differing;
    EXPECT_EQ(agrees, !known) << "domain \"" << domain << "\": libidn2 "
                              << (expected == "!" ? std::string("fails") : unhex(expected))
                              << ", IdnToAscii " << (got ? *got : "fails: " + got.error());
  }
  EXPECT_GT(compared, 150);
  std::cout << "IDNA: " << compared << " domains, " << compared - differing << " agree, "
            << differing << " known differences\n";
}

TEST(Idna, ContractEdges) {
  // ASCII labels come back in lower case; NUL is refused before the system sees the text.
  EXPECT_EQ(quorvane::url::idna_to_ascii("ExAmPle.COM", false).value_or("!"), "example.com");
  EXPECT_EQ(quorvane::url::idna_to_ascii("B\xC3\xBC"
                                         "cher.de",
                                         false)
                .value_or("!"),
            "xn--bcher-kva.de");
  EXPECT_FALSE(quorvane::url::idna_to_ascii(std::string("a\0b", 3), false).has_value());
  // Empty labels are domains unless the DNS length rules apply (strict).
  EXPECT_EQ(quorvane::url::idna_to_ascii("a..b.", false).value_or("!"), "a..b.");
  EXPECT_FALSE(quorvane::url::idna_to_ascii("a..b", true).has_value());
  // Strict rules: letters, digits and hyphens only, labels of at most 63 characters.
  EXPECT_EQ(quorvane::url::idna_to_ascii("Good-Host.example", true).value_or("!"),
            "good-host.example");
  EXPECT_FALSE(quorvane::url::idna_to_ascii("under_score.example", true).has_value());
  EXPECT_FALSE(quorvane::url::idna_to_ascii(std::string(64, 'a') + ".com", true).has_value());
}
