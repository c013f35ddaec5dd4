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

// A set of bytes, for scanning runs of input with one lookup per byte.
using ByteSet = std::array<bool, 256>;
constexpr ByteSet make_byte_set(std::string_view bytes) {
  ByteSet set{};
  for (char c : bytes)
    set[static_cast<unsigned char>(c)] = true;
  return set;
}
// The index of the first byte of text at or after from that is in set, or text.size().
inline std::size_t find_first_in(std::string_view text, std::size_t from, const ByteSet& set) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (from < text.size() && !set[bytes[from]])
    ++from;
  return from;
}

// One bit per byte: set when the byte is percent-encoded. Bytes 0x80-0xFF are in every set, since
// each is part of a code point above U+007E.
using EncodeTable = std::array<bool, 256>;

// The set base with the bytes of extra added.
constexpr EncodeTable extend_encode_table(EncodeTable base, std::string_view extra) {
  for (char c : extra)
    base[static_cast<unsigned char>(c)] = true;
  return base;
}

// The C0 control percent-encode set: C0 controls and every code point above U+007E.
constexpr EncodeTable make_c0_control_table() {
  EncodeTable t{};
  for (int c = 0; c < 256; ++c)
    t[c] = c < 0x20 || c > 0x7E;
  return t;
}

inline constexpr EncodeTable kC0ControlSet = make_c0_control_table();
inline constexpr EncodeTable kFragmentSet = extend_encode_table(kC0ControlSet, " \"<>`");
inline constexpr EncodeTable kQuerySet = extend_encode_table(kC0ControlSet, " \"#<>");
inline constexpr EncodeTable kSpecialQuerySet = extend_encode_table(kQuerySet, "'");
inline constexpr EncodeTable kPathSet = extend_encode_table(kQuerySet, "?^`{}");
inline constexpr EncodeTable kUserinfoSet = extend_encode_table(kPathSet, "/:;=@[\\]|");
inline constexpr EncodeTable kComponentSet = extend_encode_table(kUserinfoSet, "$%&+,");
inline constexpr EncodeTable kFormUrlencodedSet = extend_encode_table(kComponentSet, "!'()~");

constexpr const EncodeTable& encode_table(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control:
      return kC0ControlSet;
    case EncodeSet::Fragment:
      return kFragmentSet;
    case EncodeSet::Query:
      return kQuerySet;
    case EncodeSet::SpecialQuery:
      return kSpecialQuerySet;
    case EncodeSet::Path:
      return kPathSet;
    case EncodeSet::Userinfo:
      return kUserinfoSet;
    case EncodeSet::Component:
      return kComponentSet;
    case EncodeSet::FormUrlencoded:
      return kFormUrlencodedSet;
  }
  return kC0ControlSet;
}

// Appends the bytes of input to out, percent-encoding every byte in the table.
void append_percent_encoded(std::string& out, std::string_view input, const EncodeTable& table);

// The host parser: returns the serialised host (domain, "[v6]", dotted IPv4, opaque host or
// empty), or a short reason for the failure.
// Length of the valid UTF-8 sequence starting at input[i], or 0 when the bytes there are not one.
// When not valid, *subpart receives the length of the maximal subpart to replace (at least 1).
std::size_t utf8_sequence(std::string_view input, std::size_t i, std::size_t* subpart);

std::expected<std::string, const char*> parse_host(std::string_view input, bool is_opaque);

}  // namespace quorvane::url::detail
