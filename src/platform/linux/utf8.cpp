/*
 * Walks the bytes once, copying ASCII and each well-formed sequence of two to four bytes unchanged
 * and writing U+FFFD in place of bad bytes. The lead byte sets the length and narrows the range of
 * the second byte, which rules out overlong forms, surrogates and values past U+10FFFF.
 */
#include "platform/linux/utf8.h"

namespace quorvane::os::linux_detail {

std::string to_valid_utf8(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0)
        lo = 0xA0;
      if (b == 0xED)
        hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0)
        lo = 0x90;
      if (b == 0xF4)
        hi = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char c = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h)
        break;
    }
    if (k == len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // The bytes that started a valid prefix are one maximal subpart: one replacement.
      out += REPLACEMENT;
      // For example, E0 A0 41: E0 allows A0 second, 41 fails at k = 2, so one replacement covers
      // E0 A0 and scanning resumes at 41.
      i += k;
    }
  }
  return out;
}

}  // namespace quorvane::os::linux_detail
