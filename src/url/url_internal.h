#pragma once
// Pieces the URL parser, the host parser and the encoders share. Not part of the library's
// interface: include it only from src/url.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quorvane::url::detail {

inline bool is_ascii_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_alpha(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_alphanumeric(unsigned char c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}
inline bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c))
    return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// One bit per byte: set when the byte is percent-encoded. Bytes 0x80-0xFF are in every set, since
// each is part of a code point above U+007E.
using EncodeTable = std::array<bool, 256>;
const EncodeTable& encode_table(EncodeSet set);

// Appends the bytes of input to out, percent-encoding every byte in the table.
void append_percent_encoded(std::string& out, std::string_view input, const EncodeTable& table);

// Replaces every invalid UTF-8 sequence with U+FFFD the way the Encoding Standard's UTF-8 decoder
// does (one replacement per maximal subpart), so byte-wise processing afterwards sees only
// scalar values. Returns true and leaves out untouched when input is already valid.
bool utf8_is_valid(std::string_view input);
std::string utf8_replace_invalid(std::string_view input);

// The host parser: returns the serialised host (domain, "[v6]", dotted IPv4, opaque host or
// empty), or a short reason for the failure.
std::expected<std::string, const char*> parse_host(std::string_view input, bool is_opaque);

}  // namespace quorvane::url::detail
