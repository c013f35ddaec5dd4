#pragma once
// The installer's download into one buffer, verified before it is kept.

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.h"
#include "updater/check.h"

namespace quorvane::updater {

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view reason_phrase(int status);
// Downloads the installer into one buffer and verifies it.
[[nodiscard]] Expected<std::vector<std::uint8_t>> download_update(const UpdateInfo& info);

}  // namespace quorvane::updater
