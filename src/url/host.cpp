// The host parser and serialisers: domains (through domain to ASCII), IPv4, IPv6 and opaque hosts.
// https://url.spec.whatwg.org/#host-parsing

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/idna.h"
#include "url/url_internal.h"

namespace quorvane::url::detail {
namespace {

using Failure = std::unexpected<const char*>;

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr ByteSet kForbiddenHost = make_byte_set(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));

// https://url.spec.whatwg.org/#forbidden-domain-code-point: the above, C0 controls, "%" and DEL.
constexpr ByteSet kForbiddenDomain = [] {
  ByteSet set = kForbiddenHost;
  for (int c = 0; c <= 0x1F; ++c)
    set[c] = true;
  set['%'] = set[0x7F] = true;
  return set;
}();

// Bytes that send a host down the slow road of percent-decoding and full IDNA.
constexpr ByteSet kNeedsDecodingOrIdna = [] {
  ByteSet set = make_byte_set("%");
  for (int c = 0x80; c < 0x100; ++c)
    set[c] = true;
  return set;
}();

// ---- IPv6 ---------------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  auto c = [&]() -> int { return pointer < n ? static_cast<unsigned char>(input[pointer]) : -1; };

  // 5. Leading "::".
  if (c() == ':') {
    if (pointer + 1 >= n || input[pointer + 1] != ':')
      return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. Main loop.
  while (c() != -1) {
    if (piece_index == 8)
      return std::nullopt;
    if (c() == ':') {
      if (compress != -1)
        return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && c() != -1 && is_ascii_hex_digit(static_cast<unsigned char>(c()))) {
      value = value * 0x10 + hex_value(static_cast<unsigned char>(c()));
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0)
        return std::nullopt;
      pointer -= length;
      if (piece_index > 6)
        return std::nullopt;
      int numbers_seen = 0;
      while (c() != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        if (c() == -1 || !is_ascii_digit(static_cast<unsigned char>(c())))
          return std::nullopt;
        while (c() != -1 && is_ascii_digit(static_cast<unsigned char>(c()))) {
          int number = c() - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255)
            return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece_index;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    } else if (c() == ':') {
      ++pointer;
      if (c() == -1)
        return std::nullopt;
    } else if (c() != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. Move the pieces after "::" to the end.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer, with the brackets of the host serialiser.
std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && address[i] == 0)
      ++i;
    if (i - start > best_length) {
      best_length = i - start;
      compress = start;
    }
  }
  std::string output = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0)
      continue;
    ignore0 = false;
    if (compress == i) {
      output += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[4];
    int count = 0;
    unsigned v = address[i];
    do {
      digits[count++] = kHex[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (count > 0)
      output += digits[--count];
    if (i != 7)
      output += ':';
  }
  output += ']';
  return output;
}

// ---- IPv4 ---------------------------------------------------------------------------------------

// https://url.spec.whatwg.org/#ipv4-number-parser. Values are saturated just above 2^32: anything
// that large makes the address fail anyway, and saturating keeps huge inputs from overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty())
    return 0;
  constexpr std::uint64_t kSaturated = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_ascii_hex_digit(c))
      digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    if (value > kSaturated)
      value = kSaturated;
  }
  return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // A trailing dot ends an empty last part, which does not count.
  if (!input.empty() && input.back() == '.')
    input.remove_suffix(1);
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // Every number, decimal, octal or hexadecimal, starts with a digit.
  if (last.empty() || !is_ascii_digit(static_cast<unsigned char>(last[0])))
    return false;
  bool all_digits = true;
  for (char ch : last)
    all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
  return all_digits || parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser, returning the serialised address.
std::expected<std::string, const char*> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  int count = 0;
  if (!input.empty() && input.back() == '.')
    input.remove_suffix(1);  // a trailing dot is allowed once
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4)
      return Failure("IPv4 address with more than four parts");
    auto number = parse_ipv4_number(part);
    if (!number)
      return Failure("IPv4 address with a part that is not a number");
    numbers[count++] = *number;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255)
      return Failure("IPv4 address part out of range");
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
    return Failure("IPv4 address out of range");
  std::uint64_t ipv4 = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out += std::to_string((ipv4 >> (8 * (3 - i))) & 0xFF);
    if (i != 3)
      out += '.';
  }
  return out;
}

// ---- Opaque hosts and domains -------------------------------------------------------------------

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::expected<std::string, const char*> parse_opaque_host(std::string_view input) {
  if (find_first_in(input, 0, kForbiddenHost) != input.size())
    return Failure("forbidden code point in host");
  std::string out;
  out.reserve(input.size());
  append_percent_encoded(out, input, encode_table(EncodeSet::C0Control));
  return out;
}

// Whether a label of domain starts with "xn--" (in any case).
bool has_punycode_label(std::string_view domain) {
  for (std::size_t start = 0; start < domain.size();) {
    if (domain.size() - start >= 4 && (domain[start] | 0x20) == 'x' &&
        (domain[start + 1] | 0x20) == 'n' && domain[start + 2] == '-' && domain[start + 3] == '-')
      return true;
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return false;
}

// An ASCII domain without escapes and with no "xn--" label goes through domain to ASCII unchanged
// but for ASCII lower-casing: every ASCII code point is valid or mapped when STD3 rules are off,
// no label is checked for hyphens, and no label can make the name a bidirectional one.
bool is_plain_ascii_name(std::string_view input) {
  return find_first_in(input, 0, kNeedsDecodingOrIdna) == input.size() &&
         !has_punycode_label(input);
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict = false, for a domain that
// is not a plain ASCII name.
std::expected<std::string, const char*> domain_to_ascii(std::string_view domain) {
  auto result = idna_to_ascii(domain, false);
  if (!result)
    return Failure("domain to ASCII failed");
  if (result->empty())
    return Failure("empty domain");
  return std::move(*result);
}

}  // namespace

// https://url.spec.whatwg.org/#concept-host-parser
std::expected<std::string, const char*> parse_host(std::string_view input, bool is_opaque) {
  // 1. IPv6 in brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return Failure("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
      return Failure("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  // 2. Hosts of non-special URLs are opaque.
  if (is_opaque)
    return parse_opaque_host(input);
  // 4-5. The domain: percent-decoded, invalid UTF-8 replaced, then domain to ASCII. Most hosts
  // are plain ASCII names without escapes, which need none of that but lower-casing.
  std::expected<std::string, const char*> ascii_domain;
  if (is_plain_ascii_name(input)) {
    ascii_domain = std::string(input.size(), '\0');
    for (std::size_t i = 0; i < input.size(); ++i)
      (*ascii_domain)[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(input[i])));
  } else {
    std::string domain = percent_decode(input);
    if (!utf8_is_valid(domain))
      domain = utf8_replace_invalid(domain);
    ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
      return ascii_domain;
  }
  // 6. Forbidden domain code points.
  if (find_first_in(*ascii_domain, 0, kForbiddenDomain) != ascii_domain->size())
    return Failure("forbidden code point in domain");
  // 7. Names that end in a number are IPv4 addresses or nothing.
  if (ends_in_a_number(*ascii_domain))
    return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace quorvane::url::detail
