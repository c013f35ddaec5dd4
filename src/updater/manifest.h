#pragma once
// The update manifest: its JSON read strictly, its fields, and the platform entry for this
// program.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "error.h"
#include "os/installer.h"
#include "url/url.h"

namespace quorvane::updater {

struct PlatformEntry {
  url::Url url;
  std::string signature;
};

struct Manifest {
  config::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> flat;  // only without "platforms"
};

// Parses a manifest body. Text that is not JSON fails with kind Network (the client's decoding
// error, which ends a check at once); a key given twice in any object fails with kind Update, like
// any other invalid manifest, since readers would disagree on which of the two counts.
[[nodiscard]] Expected<nlohmann::json> parse_manifest_json(std::string_view body);
[[nodiscard]] Expected<Manifest> read_manifest(const nlohmann::json& json);
// RFC 3339 date-time ("2024-05-01T12:00:00Z"); the error is the reason it is not one.
[[nodiscard]] Expected<void> check_rfc3339(std::string_view text);

// "target-arch-kind" then "target-arch"; only the second without a package kind.
std::vector<std::string> platform_keys(const os::UpdatePlatform& platform);
[[nodiscard]] Expected<PlatformEntry> select_platform_entry(const Manifest& manifest,
                                                            const std::vector<std::string>& keys);

}  // namespace quorvane::updater
