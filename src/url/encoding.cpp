// Percent-encoding, UTF-8 repair and application/x-www-form-urlencoded, as the URL Standard
// defines them (https://url.spec.whatwg.org/#percent-encoded-bytes and #urlencoded-parsing).

#include <array>
#include <string>
#include <string_view>

#include "url/url.h"
#include "url/url_internal.h"

namespace quorvane::url {
namespace detail {
namespace {

// Escapes always use upper-case hex digits, so byte 0x2F becomes "%2F".
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

// Appends input to out, replacing each byte whose table entry is set with "%XY". Bytes between
// escapes are copied as whole runs. Example: "a b" with space set gives "a%20b", since 0x20 >> 4
// is 2 and 0x20 & 0xF is 0.
void append_percent_encoded(std::string& out, std::string_view input, const EncodeTable& table) {
  // Copy runs of bytes that stay as they are in one go; most input has few or none to encode.
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto b = static_cast<unsigned char>(input[i]);
    if (!table[b])
      continue;
    out.append(input.data() + run, i - run);
    char escape[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 0xF]};
    out.append(escape, 3);
    run = i + 1;
  }
  // Copies the tail after the last escape; for empty input this appends nothing.
  out.append(input.data() + run, input.size() - run);
}

// Returns the length of the well-formed UTF-8 sequence starting at i (i must be in range), or 0 if
// it is ill-formed. *subpart receives how many bytes began a valid prefix, so callers skip them as
// one unit. Example: E2 82 41 returns 0 with *subpart 2.
std::size_t utf8_sequence(std::string_view input, std::size_t i, std::size_t* subpart) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(input[k]); };
  unsigned char b = at(i);
  *subpart = 1;
  if (b < 0x80)
    return 1;
  std::size_t needed;
  // These bounds narrow only the second byte; after it they reset to 80..BF.
  unsigned char lower = 0x80, upper = 0xBF;
  // C0, C1 and F5 to FF never start a sequence: the first two could only encode overlong forms,
  // and the rest lie beyond U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    if (b == 0xE0)
      lower = 0xA0;
    if (b == 0xED)
      upper = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    if (b == 0xF0)
      lower = 0x90;
    if (b == 0xF4)
      upper = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    // A sequence cut off by the end of input is invalid, and the bytes matched so far still count
    // in *subpart.
    if (i + k >= input.size())
      return 0;
    unsigned char next = at(i + k);
    if (next < lower || next > upper)
      return 0;
    lower = 0x80;
    upper = 0xBF;
    *subpart = k + 1;
  }
  return needed + 1;
}

}  // namespace detail

bool utf8_is_valid(std::string_view input) {
  std::size_t i = 0;
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t subpart;
    std::size_t len = detail::utf8_sequence(input, i, &subpart);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

// Each maximal invalid prefix becomes one U+FFFD, and a stray byte becomes one on its own.
// Example: E2 82 41 gives EF BF BD followed by "A".
std::string utf8_replace_invalid(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t subpart;
    std::size_t len = detail::utf8_sequence(input, i, &subpart);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // subpart is at least 1, so the loop always advances.
      i += subpart;
    } else {
      out.append(input.data() + i, len);
      i += len;
    }
  }
  return out;
}

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(input.size());
  const auto& table = detail::encode_table(set);
  if (!space_as_plus) {
    detail::append_percent_encoded(out, input, table);
    return out;
  }
  std::size_t start = 0;
  // Runs to i == size so the piece after the last space is flushed. Spaces are split out before
  // encoding, so they turn into "+" whatever the table says: "a b " gives "a+b+".
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == ' ') {
      detail::append_percent_encoded(out, input.substr(start, i - start), table);
      if (i < input.size())
        out += '+';
      start = i + 1;
    }
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto b = static_cast<unsigned char>(input[i]);
    // Only "%" followed by two hex digits decodes. In "%41", i + 2 is 2 and size is 3, which gives
    // "A"; "%4" or "%zz" is copied unchanged.
    if (b == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
        detail::is_ascii_hex_digit(input[i + 2])) {
      out +=
          static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2]));
      i += 2;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

FormPairs parse_form_urlencoded(std::string_view input) {
  // https://url.spec.whatwg.org/#concept-urlencoded-parser
  FormPairs output;
  auto decode = [](std::string_view bytes) {
    // "+" becomes a space before decoding, so "%2B" still decodes to a literal "+".
    std::string plus_as_space(bytes);
    for (char& c : plus_as_space) {
      if (c == '+')
        c = ' ';
    }
    std::string decoded = percent_decode(plus_as_space);
    if (utf8_is_valid(decoded))
      return decoded;
    return utf8_replace_invalid(decoded);
  };
  std::size_t start = 0;
  // Uses <= so a final piece with no "&" after it is handled. Empty pieces, as in "a&&b", are
  // skipped.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos)
      end = input.size();
    std::string_view bytes = input.substr(start, end - start);
    start = end + 1;
    if (bytes.empty())
      continue;
    std::string_view name = bytes, value;
    // Only the first "=" splits the pair; "a=b=c" gives the name "a" and the value "b=c", and "b"
    // alone gives an empty value.
    if (auto eq = bytes.find('='); eq != std::string_view::npos) {
      name = bytes.substr(0, eq);
      value = bytes.substr(eq + 1);
    }
    output.emplace_back(decode(name), decode(value));
  }
  return output;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  // https://url.spec.whatwg.org/#concept-urlencoded-serializer. Bytes that are not valid UTF-8
  // are encoded as they stand, so nothing the caller gave is lost.
  std::string output;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first)
      output += '&';
    first = false;
    output += percent_encode(name, EncodeSet::FormUrlencoded, true);
    // Every pair gets an "=", even when its value is empty.
    output += '=';
    output += percent_encode(value, EncodeSet::FormUrlencoded, true);
  }
  return output;
}

}  // namespace quorvane::url
