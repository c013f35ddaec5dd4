#pragma once
// Semantic Versioning 2.0.0: strict parsing and the update order, in which build metadata decides
// between versions that are otherwise equal.

#include <string_view>

#include "config/app_config.h"
#include "error.h"

namespace quorvane::updater {

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly as Semantic Versioning 2.0.0 writes it: no
// leading "v", no leading zeros in numbers, no empty identifiers. The error names the first fault.
[[nodiscard]] Expected<config::SemVer> parse_semver(std::string_view text);

// Total order: major, minor, patch, then pre-release (a release is newer than its pre-releases),
// then build metadata (none first; identifiers one by one, numeric ones by value and before
// alphanumeric ones, a prefix first). Negative, zero or positive like strcmp.
int compare_versions(const config::SemVer& a, const config::SemVer& b);

// Strips every leading "v" (the manifest and signed-version fields may carry them).
std::string_view strip_leading_v(std::string_view text);

// Whether `announced` is an update over `current`.
bool is_update(const config::SemVer& announced, const config::SemVer& current,
               bool allow_downgrades);

}  // namespace quorvane::updater
