/*
 * Tests the handover payload that a second instance sends. encode_handover joins the working
 * directory and each argument with NUL bytes. decode_handover reads that layout for HANDOVER_KIND
 * and a '|'-separated layout, cut at its first NUL, for LEGACY_HANDOVER_KIND; for any other kind
 * it gives nothing. Invalid UTF-8 is replaced with U+FFFD by to_valid_utf8, both when encoding and
 * on both decodings. The "s" suffix on literals keeps embedded NULs inside the std::string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/handover_payload.h"

namespace quorvane::services {
namespace {

using namespace std::string_literals;

TEST(HandoverPayload, EncodesWorkingDirectoryThenNulAndEachArgument) {
  EXPECT_EQ(
      encode_handover("/home/ann", {"/usr/bin/quorvane", "quorvane-desktop://callback?code=1"}),
      "/home/ann\0/usr/bin/quorvane\0quorvane-desktop://callback?code=1"s);
  // An undeterminable working directory travels as empty text; no terminating NUL.
  EXPECT_EQ(encode_handover("", {"/usr/bin/quorvane"}), "\0/usr/bin/quorvane"s);
}

// A round trip keeps an empty argument, '|' inside the directory, spaces, multi-byte characters
// and an empty argument list. The directory with no arguments encodes to the directory text alone.
TEST(HandoverPayload, RoundTripsWhatASecondInstanceSends) {
  const std::vector<Handover> cases = {
      {"/home/ann", {"/usr/bin/quorvane"}},
      {"", {"/usr/bin/quorvane", "quorvane-desktop://callback?code=a%20b&state=x"}},
      {"/tmp/with|bar", {"/opt/q r/quorvane", "", "two words", "ü€😀"}},
      {"C:\\Users\\Ann", {}},
  };
  for (const auto& handover : cases) {
    auto decoded =
        decode_handover(HANDOVER_KIND, encode_handover(handover.working_directory, handover.args));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, handover) << "Case: " << handover.working_directory;
  }
}

// The second case shows the cut at the first NUL: "ignored|tail" is dropped. "|a||b" gives an
// empty directory and an empty middle argument.
TEST(HandoverPayload, ReadsTheLegacyLayoutUpToItsFirstNul) {
  struct Case {
    std::string payload;
    Handover expected;
  } cases[] = {
      {"/home/ann|/usr/bin/quorvane|quorvane-desktop://open",
       {"/home/ann", {"/usr/bin/quorvane", "quorvane-desktop://open"}}},
      {"/home/ann|/usr/bin/quorvane\0ignored|tail"s, {"/home/ann", {"/usr/bin/quorvane"}}},
      {"/home/ann", {"/home/ann", {}}},
      {"", {"", {}}},
      {"|a||b", {"", {"a", "", "b"}}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_handover(LEGACY_HANDOVER_KIND, c.payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.expected) << "Case: " << c.payload;
  }
}

// "\0\0a|b\0" decodes to an empty directory followed by "", "a|b" and "". The trailing NUL adds
// one more empty argument, and '|' is plain text in this layout.
TEST(HandoverPayload, CurrentKindSplitsAtEveryNulAndIgnoresOtherKinds) {
  auto decoded = decode_handover(HANDOVER_KIND, "\0\0a|b\0"s);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (Handover{"", {"", "a|b", ""}}));

  for (std::uint64_t kind : {0ull, 1541ull, 1544ull, 0xFFFFFFFFFFFFFFFFull})
    EXPECT_FALSE(decode_handover(kind, "x\0y"s).has_value()) << "Case: " << kind;
}

// Each case checks the same replacement three ways: directly, as the single argument after
// "dir\0", and as a working directory encoded with no arguments, which is the cleaned directory
// alone.
TEST(HandoverPayload, ReplacesInvalidUtf8OnBothSides) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", "\uFFFD"},    // truncated at the end: one maximal subpart
      {"\xE2\x82x", "\uFFFDx"},  // the breaking byte starts afresh
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80\x80", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.expected) << "Case: " << c.input;
    auto decoded = decode_handover(HANDOVER_KIND, "dir\0"s + c.input);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->args, std::vector<std::string>{c.expected});
    EXPECT_EQ(encode_handover(c.input, {}), c.expected);
  }
  // The legacy layout cleans the directory too: "d\xFF" becomes "d" followed by U+FFFD.
  auto legacy = decode_handover(LEGACY_HANDOVER_KIND, "d\xFF|x");
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(*legacy, (Handover{"d\uFFFD", {"x"}}));
}

}  // namespace
}  // namespace quorvane::services
