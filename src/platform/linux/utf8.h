#pragma once
// UTF-8 validation for text that comes from the system as raw bytes.
#include <string>
#include <string_view>

namespace quorvane::os::linux_detail {

// Copies text, replacing each maximal invalid subsequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quorvane::os::linux_detail
