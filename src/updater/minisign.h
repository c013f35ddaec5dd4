#pragma once
// Minisign public keys and signatures, read strictly, and Ed25519 verification with libsodium.
//
// A key text is the Base64 of a whole public-key file (untrusted comment, then the Base64 of the
// 42-byte key record). A signature text is the Base64 of a whole signature file (untrusted
// comment, the 74-byte signature record, "trusted comment: ...", the 64-byte global signature).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace quorvane::updater {

inline constexpr std::string_view MINISIGN_INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view MINISIGN_UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view MINISIGN_OTHER_KEY =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view MINISIGN_VERIFICATION_FAILED =
    "The signature verification failed";

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding, the whole text, nothing ignored. Errors name the fault.
[[nodiscard]] Expected<std::string> decode_base64(std::string_view text);

// Reads the Base64 text of a public-key file.
[[nodiscard]] Expected<MinisignPublicKey> read_public_key(std::string_view base64_text);
// Reads the Base64 text of a signature file.
[[nodiscard]] Expected<MinisignSignature> read_signature(std::string_view base64_text);

// Checks the key id, the signature over the data (or its digest) and the global signature over
// the signature bytes followed by the trusted comment. Safe for data of any length.
[[nodiscard]] Expected<void> verify_minisign(const MinisignPublicKey& key,
                                             const MinisignSignature& signature,
                                             std::span<const std::uint8_t> data);

// The value of the first tab-separated trusted-comment field that begins with "version:".
std::optional<std::string_view> signed_version_field(std::string_view trusted_comment);

}  // namespace quorvane::updater
