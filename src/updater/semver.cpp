/*
 * Parses Semantic Versioning strings into config::SemVer and orders them for update decisions.
 * parse_semver peels off build metadata at the first '+', then the pre-release at the first '-',
 * and reads the three core numbers with parse_number; check_identifiers validates the dotted
 * tails. compare_versions compares the numbers with compare_u64 and the tails with
 * compare_identifier_lists, which compares all-digit parts by value through compare_numeric.
 */
#include "updater/semver.h"

#include <string>
#include <vector>

namespace quorvane::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c))
      return false;
  return !s.empty();
}

Expected<std::uint64_t> parse_number(std::string_view text, const char* what) {
  if (text.empty())
    return fail(ErrorKind::Invalid, std::string("empty string, expected a semver ") + what);
  if (!all_digits(text))
    return fail(ErrorKind::Invalid, std::string("unexpected character in ") + what +
                                        " of version \"" + std::string(text) + "\"");
  // "0" passes but "01" fails; the all-digit check above has already refused signs and spaces.
  if (text.size() > 1 && text[0] == '0')
    return fail(ErrorKind::Invalid, std::string("invalid leading zero in ") + what);
  std::uint64_t value = 0;
  for (char c : text) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying so the value never wraps: with value 1844674407370955161, digit 5
    // still fits and gives UINT64_MAX, while digit 6 fails, since (UINT64_MAX - 6) / 10 is
    // 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10)
      return fail(ErrorKind::Invalid, std::string("value of ") + what + " exceeds the maximum");
    value = value * 10 + digit;
  }
  return value;
}

Expected<void> check_identifiers(std::string_view text, bool pre_release) {
  const char* what = pre_release ? "pre-release identifier" : "build metadata";
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (id.empty())
      return fail(ErrorKind::Invalid, std::string("empty identifier segment in ") + what);
    for (char c : id)
      if (!is_identifier_char(c))
        return fail(ErrorKind::Invalid, std::string("unexpected character '") + c + "' in " + what);
    // Only numeric pre-release identifiers are held to the leading-zero rule, so build metadata
    // such as "001" passes; an empty tail like "1.0.0-" fails above as an empty segment.
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0')
      return fail(ErrorKind::Invalid, "invalid leading zero in pre-release identifier");
    if (dot == std::string_view::npos)
      return {};
    start = dot + 1;
  }
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  // An empty tail gives no parts, so an absent pre-release or build compares as an empty list.
  if (s.empty())
    return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == s.npos ? s.npos : dot - start));
    if (dot == s.npos)
      return parts;
    start = dot + 1;
  }
}

// Compares all-digit texts by value without overflow: fewer significant digits is smaller.
int compare_numeric(std::string_view a, std::string_view b) {
  // min() turns the npos of an all-zero text into its size, so "000" becomes empty, the value
  // zero. "10" against "9" is decided by length, 2 against 1; "007" against "7" ties on value, and
  // then the longer text sorts after.
  std::string_view sa = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  std::string_view sb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (sa.size() != sb.size())
    return sa.size() < sb.size() ? -1 : 1;
  if (int c = sa.compare(sb); c != 0)
    return c < 0 ? -1 : 1;
  // Equal values: keep the order total so that "01" and "1" are still told apart.
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  return 0;
}

// "alpha" sorts before "alpha.1" because the shorter list ends first, and "1" before "beta"
// because numeric precedes alphanumeric; two alphanumeric parts compare bytewise, so "Z" sorts
// before "a".
int compare_identifier_lists(std::string_view a, std::string_view b) {
  auto pa = split_dots(a);
  auto pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = all_digits(pa[i]);
    bool nb = all_digits(pb[i]);
    int c = 0;
    if (na && nb)
      c = compare_numeric(pa[i], pb[i]);
    else if (na != nb)
      c = na ? -1 : 1;
    else
      c = pa[i].compare(pb[i]) < 0 ? -1 : (pa[i] == pb[i] ? 0 : 1);
    if (c != 0)
      return c;
  }
  if (pa.size() == pb.size())
    return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

int compare_u64(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Expected<config::SemVer> parse_semver(std::string_view text) {
  if (text.empty())
    return fail(ErrorKind::Invalid, "empty string, expected a semver version");
  config::SemVer version;
  std::string_view rest = text;
  // Build metadata is cut off first so that a '-' inside it is not taken for a pre-release:
  // "1.0.0+b-5" gives build "b-5" and no pre-release, while "1.0.0-rc-1" gives pre-release "rc-1".
  std::size_t plus = rest.find('+');
  if (plus != rest.npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (auto ok = check_identifiers(version.build, false); !ok)
      return std::unexpected(ok.error());
    rest = rest.substr(0, plus);
  }
  std::size_t dash = rest.find('-');
  if (dash != rest.npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (auto ok = check_identifiers(version.pre_release, true); !ok)
      return std::unexpected(ok.error());
    rest = rest.substr(0, dash);
  }
  std::size_t dot1 = rest.find('.');
  std::size_t dot2 = dot1 == rest.npos ? rest.npos : rest.find('.', dot1 + 1);
  if (dot1 == rest.npos || dot2 == rest.npos)
    return fail(ErrorKind::Invalid, "unexpected end of input while parsing version \"" +
                                        std::string(text) + "\", expected MAJOR.MINOR.PATCH");
  auto major = parse_number(rest.substr(0, dot1), "major version number");
  if (!major)
    return std::unexpected(major.error());
  auto minor = parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor version number");
  if (!minor)
    return std::unexpected(minor.error());
  auto patch = parse_number(rest.substr(dot2 + 1), "patch version number");
  if (!patch)
    return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_versions(const config::SemVer& a, const config::SemVer& b) {
  if (int c = compare_u64(a.major, b.major))
    return c;
  if (int c = compare_u64(a.minor, b.minor))
    return c;
  if (int c = compare_u64(a.patch, b.patch))
    return c;
  // A release sorts after all of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? 1 : -1;
  if (int c = compare_identifier_lists(a.pre_release, b.pre_release))
    return c;
  // Versions equal so far: build metadata decides, and none sorts first.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? -1 : 1;
  return compare_identifier_lists(a.build, b.build);
}

std::string_view strip_leading_v(std::string_view text) {
  // Every leading 'v' is removed, so "vv1.0.0" becomes "1.0.0"; other prefixes are left for
  // parse_semver to refuse.
  while (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  return text;
}

bool is_update(const config::SemVer& announced, const config::SemVer& current,
               bool allow_downgrades) {
  int order = compare_versions(announced, current);
  // With downgrades allowed, any different version counts, older ones included; otherwise only a
  // strictly newer one does. Because build metadata takes part in the order, 1.0.0+2 is an update
  // over 1.0.0+1.
  return allow_downgrades ? order != 0 : order > 0;
}

}  // namespace quorvane::updater
