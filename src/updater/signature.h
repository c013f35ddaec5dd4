#pragma once
// The signature rule: the downloaded installer against the manifest's signature and the key.

#include <cstdint>
#include <span>

#include "error.h"
#include "updater/check.h"

namespace quorvane::updater {

[[nodiscard]] Expected<void> verify_update_signature(const UpdateInfo& info,
                                                     std::span<const std::uint8_t> bytes);

}  // namespace quorvane::updater
