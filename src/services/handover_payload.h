#pragma once
// The bytes a second instance hands to the first: its working directory and its arguments. The same
// payload travels in a WM_COPYDATA message on Windows and over the Unix socket on Linux.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::services {

// The message kind every sender uses: the working directory, then NUL + each argument.
inline constexpr std::uint64_t HANDOVER_KIND = 1543;
// Still accepted from older senders: fields separated by "|", up to the first NUL.
inline constexpr std::uint64_t LEGACY_HANDOVER_KIND = 1542;

struct Handover {
  std::string working_directory;
  std::vector<std::string> args;  // program path first
  friend bool operator==(const Handover&, const Handover&) = default;
};

// Replaces every ill-formed UTF-8 sequence with U+FFFD, one per maximal subpart (the way the
// Encoding Standard's UTF-8 decoder does).
std::string to_valid_utf8(std::string_view bytes);

// The payload of kind HANDOVER_KIND, without a terminating NUL. Texts that are not valid UTF-8 are
// sent with U+FFFD in their place; pass "" for a working directory that cannot be determined.
std::string encode_handover(std::string_view working_directory,
                            const std::vector<std::string>& args);

// Reads a payload of either kind (invalid UTF-8 replaced by U+FFFD). nullopt for any other kind,
// which the receiver ignores. Any byte string of a known kind decodes; nothing here can fail.
std::optional<Handover> decode_handover(std::uint64_t kind, std::string_view payload);

}  // namespace quorvane::services
