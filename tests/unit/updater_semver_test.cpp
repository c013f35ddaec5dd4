/*
 * Tests the updater's semantic version handling: parsing text and writing it back unchanged,
 * refusing text outside the grammar, ordering versions with build metadata as a final tiebreak,
 * and deciding whether an announced release should be installed. The helper `v` strips leading `v`
 * characters before parsing, as announced versions are, so a parse failure there fails the calling
 * test but still hands back a default version.
 */
#include <gtest/gtest.h>

#include "updater/semver.h"

namespace quorvane::updater {
namespace {

// Records a test failure carrying the parser's own message, then returns a default SemVer so the
// test keeps running and reports every bad case.
config::SemVer v(const char* text) {
  auto parsed = parse_semver(strip_leading_v(text));
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().message;
  return parsed.value_or(config::SemVer{});
}

TEST(SemVerParse, AcceptsTheGrammarAndWritesItBack) {
  // Each text must come back from to_string byte for byte; "18446744073709551615.0.0" is the
  // largest major that a 64-bit unsigned integer holds.
  for (const char* text :
       {"0.0.0", "1.2.3", "1.4.0-beta.1", "1.0.0-0.3.7", "1.0.0-x-y-z.--", "1.0.0+20130313144700",
        "1.0.0-rc.1+build.1-a.007", "18446744073709551615.0.0"})
    EXPECT_EQ(v(text).to_string(), text);
}

TEST(SemVerParse, RefusesWhatTheGrammarDoesNot) {
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3+a..b",
                           "1.2.3-a_b",
                           " 1.2.3",
                           "1.2.3 ",
                           "v1.2.3",
                           "1.2.x",
                           "-1.2.3",
                           "18446744073709551616.0.0",
                           "1.2.3-\xc3\xa9"}) {
    // Calls parse_semver directly, without strip_leading_v, so "v1.2.3" must be refused here;
    // "18446744073709551616" is one past the 64-bit unsigned maximum.
    auto parsed = parse_semver(text);
    EXPECT_FALSE(parsed) << "Case: " << text;
    if (!parsed) {
      // The if keeps error() from being read on a result that unexpectedly parsed.
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
}

TEST(SemVerOrder, FollowsSemVerThenBuildMetadata) {
  // Each row: a < b.
  const char* rows[][2] = {
      {"1.3.9", "1.4.0"},
      {"1.4.0-beta.1", "1.4.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.3.9", "1.3.9+2"},  // no build metadata sorts first
      {"1.3.9+2", "1.3.9+10"},
      {"1.3.9+10", "1.3.9+a"},   // numeric before alphanumeric
      {"1.3.9+a", "1.3.9+a.1"},  // a prefix first
      {"1.3.9+b", "1.3.9+c"},
      {"1.3.9+99999999999999999999998", "1.3.9+99999999999999999999999"},
      {"2.0.0", "10.0.0"},
  };
  // Each row is checked in both directions, so a comparison that gave the same sign for either
  // order fails.
  for (const auto& row : rows) {
    EXPECT_LT(compare_versions(v(row[0]), v(row[1])), 0) << row[0] << " < " << row[1];
    EXPECT_GT(compare_versions(v(row[1]), v(row[0])), 0) << row[1] << " > " << row[0];
  }
  EXPECT_EQ(compare_versions(v("1.3.9+2"), v("1.3.9+2")), 0);
}

TEST(UpdateDecision, NewerOrWithDowngradesDifferent) {
  struct Case {
    const char* announced;
    const char* current;
    bool downgrades;
    bool update;
  } cases[] = {
      {"v1.4.0", "1.3.9", false, true},        {"1.3.9", "1.3.9", false, false},
      {"1.4.0-beta.1", "1.4.0", false, false}, {"1.3.0", "1.3.9", false, false},
      {"1.3.0", "1.3.9", true, true},          {"1.3.9", "1.3.9", true, false},
      {"1.3.9+2", "1.3.9", false, true},       {"vvv2.0.0", "1.3.9", false, true},
  };
  // With downgrades set, an older release installs but an equal one still does not; "1.4.0-beta.1"
  // is older than "1.4.0", "+2" metadata counts as newer, and v() must accept "vvv2.0.0".
  for (const auto& c : cases)
    EXPECT_EQ(is_update(v(c.announced), v(c.current), c.downgrades), c.update)
        << c.announced << " vs " << c.current << " downgrades=" << c.downgrades;
}

}  // namespace
}  // namespace quorvane::updater
