/*
 * Checks that SemVer::to_string writes major.minor.patch and adds "-pre-release" and "+build" only
 * when each part is non-empty, in that order.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"

namespace quorvane::config {
namespace {

TEST(SemVerText, WritesPreReleaseAndBuildOnlyWhenPresent) {
  struct Case {
    SemVer version;
    const char* text;
  } cases[] = {
      {{0, 1, 0, "", ""}, "0.1.0"},
      {{1, 4, 0, "beta.1", ""}, "1.4.0-beta.1"},
      {{1, 4, 0, "", "20260101"}, "1.4.0+20260101"},
      {{1, 4, 0, "rc.2", "sha.5114f85"}, "1.4.0-rc.2+sha.5114f85"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.version.to_string(), c.text) << "Case: " << c.text;
}

}  // namespace
}  // namespace quorvane::config
