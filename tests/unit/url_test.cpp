// What the program relies on from the URL library: the URLs it meets (site pages, its own
// schemes, links the navigation policy sorts), origins, joins against the site URL, and input that
// must fail cleanly rather than crash.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "url/url.h"

namespace quorvane::url {
namespace {

// Parses the input, against base when one is given, and records a non-fatal failure carrying the
// parser's reason when it fails. It then returns a default Url, so the caller's own comparisons go
// on and fail one by one instead of dereferencing an empty result. The reason is read only on
// failure; on success an empty literal is streamed instead.
Url must_parse(std::string_view input, const Url* base = nullptr) {
  auto u = parse(input, base);
  EXPECT_TRUE(u) << "Case: " << input << " failed: " << (u ? "" : u.error().reason);
  return u ? *u : Url{};
}

// Each row pairs a raw input with the record expected back. In the first row the scheme and host
// are lower-cased while "/Manager" keeps its case. In the two userinfo rows the host is what
// follows "@", and the text before it is only username and password, so "app.example.com:pw" names
// no host. The "mailto:" row shows the space in the query encoded as %20. The IPv6 row shows the
// embedded dotted quad rewritten as hex pieces.
TEST(UrlParse, RecordsOfTheUrlsTheProgramMeets) {
  struct Case {
    const char* input;
    const char* href;
    const char* scheme;
    const char* host;  // serialised; "" for none
    bool has_host;
    const char* path;
    // nullptr here means the URL has no query at all, which is not the same as an empty query; the
    // loop turns it into std::nullopt before comparing.
    const char* query;  // nullptr for none
    bool special;
  } cases[] = {
      {"HTTPS://App.EXAMPLE.com/Manager", "https://app.example.com/Manager", "https",
       "app.example.com", true, "/Manager", nullptr, true},
      {"https://site@evil.example/", "https://site@evil.example/", "https", "evil.example", true,
       "/", nullptr, true},
      {"https://app.example.com:pw@evil.example:8443/x",
       "https://app.example.com:pw@evil.example:8443/x", "https", "evil.example", true, "/x",
       nullptr, true},
      {"quorvane-desktop://callback?code=abc", "quorvane-desktop://callback?code=abc",
       "quorvane-desktop", "callback", true, "", "code=abc", false},
      // Hosts of non-special URLs are opaque: their case is kept.
      {"quorvane-desktop://Callback?code=1", "quorvane-desktop://Callback?code=1",
       "quorvane-desktop", "Callback", true, "", "code=1", false},
      {"QUORVANE-DESKTOP://callback/?code=x%20y", "quorvane-desktop://callback/?code=x%20y",
       "quorvane-desktop", "callback", true, "/", "code=x%20y", false},
      {"quorvane-retry:again", "quorvane-retry:again", "quorvane-retry", "", false, "again",
       nullptr, false},
      {"about:blank", "about:blank", "about", "", false, "blank", nullptr, false},
      {"data:text/html;charset=utf-8,%3Cp%3EHi", "data:text/html;charset=utf-8,%3Cp%3EHi", "data",
       "", false, "text/html;charset=utf-8,%3Cp%3EHi", nullptr, false},
      {"blob:https://app.example.com/0b1c", "blob:https://app.example.com/0b1c", "blob", "", false,
       "https://app.example.com/0b1c", nullptr, false},
      {"mailto:help@example.com?subject=Hi there", "mailto:help@example.com?subject=Hi%20there",
       "mailto", "", false, "help@example.com", "subject=Hi%20there", false},
      {"tel:+1-555-0100", "tel:+1-555-0100", "tel", "", false, "+1-555-0100", nullptr, false},
      {"file:///C:/Users/me/report.pdf", "file:///C:/Users/me/report.pdf", "file", "", true,
       "/C:/Users/me/report.pdf", nullptr, true},
      {"http://[::FFFF:192.168.0.1]:8080/", "http://[::ffff:c0a8:1]:8080/", "http",
       "[::ffff:c0a8:1]", true, "/", nullptr, true},
      {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", true, "/", nullptr, true},
      {"https://bücher.example/ä?ü#ö", "https://xn--bcher-kva.example/%C3%A4?%C3%BC#%C3%B6",
       "https", "xn--bcher-kva.example", true, "/%C3%A4", "%C3%BC", true},
  };
  // Every field of the record is checked for each row, and each failure names its input, so one
  // bad row identifies itself.
  for (const auto& c : cases) {
    Url u = must_parse(c.input);
    EXPECT_EQ(u.href(), c.href) << "Case: " << c.input;
    EXPECT_EQ(u.scheme(), c.scheme) << "Case: " << c.input;
    EXPECT_EQ(u.host(), c.host) << "Case: " << c.input;
    EXPECT_EQ(u.has_host(), c.has_host) << "Case: " << c.input;
    EXPECT_EQ(u.path(), c.path) << "Case: " << c.input;
    // Builds an optional from the nullable pointer, so that "no query" and "empty query" stay
    // distinct in the comparison.
    EXPECT_EQ(u.query(), c.query ? std::optional<std::string>(c.query) : std::nullopt)
        << "Case: " << c.input;
    EXPECT_EQ(u.is_special(), c.special) << "Case: " << c.input;
  }
}

TEST(UrlOrigin, TupleOriginsCompareSchemeHostAndEffectivePort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://h/", "https://h:443/", true},
      {"https://h/", "https://h:8443/", false},
      {"http://h/", "https://h/", false},
      {"https://H/", "https://h/x?y#z", true},
      {"https://site@evil.example/", "https://site/", false},
      {"https://h.", "https://h/", false},
      {"blob:https://h/uuid", "https://h/", true},
      {"blob:https://h:8443/uuid", "https://h/", false},
      {"http://h:80/", "http://h/", true},
      {"ws://h/", "http://h/", false},
  };
  for (const auto& c : cases) {
    Url a = must_parse(c.a), b = must_parse(c.b);
    EXPECT_EQ(a.origin().same_origin(b.origin()), c.same) << "Case: " << c.a << " vs " << c.b;
    EXPECT_EQ(b.origin().same_origin(a.origin()), c.same) << "Case: " << c.b << " vs " << c.a;
  }
}

TEST(UrlOrigin, SerialisesWithThePortOnlyWhenNotTheDefault) {
  struct Case {
    const char* input;
    const char* origin;
    std::optional<std::uint16_t> port_or_default;
  } cases[] = {
      {"https://h/", "https://h", 443},
      {"https://h:443/", "https://h", 443},
      {"https://h:8443/", "https://h:8443", 8443},
      {"http://127.0.0.1:3000/manager", "http://127.0.0.1:3000", 3000},
      {"http://[::1]/", "http://[::1]", 80},
      {"https://EXAMPLE.com:0443/", "https://example.com", 443},
      {"data:text/plain,x", "null", std::nullopt},
      {"about:blank", "null", std::nullopt},
      {"file:///tmp/x", "null", std::nullopt},
      {"quorvane-desktop://callback?code=abc", "null", std::nullopt},
      {"blob:null/uuid", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.input);
    EXPECT_EQ(u.origin().serialize(), c.origin) << "Case: " << c.input;
    EXPECT_EQ(u.port_or_default(), c.port_or_default) << "Case: " << c.input;
  }
}

TEST(UrlOrigin, OpaqueOriginsAreNeverTheSame) {
  for (const char* input : {"data:text/plain,x", "about:blank", "quorvane-retry:again",
                            "file:///tmp/x", "quorvane-desktop://callback"}) {
    Url u = must_parse(input);
    EXPECT_TRUE(u.origin().is_opaque()) << "Case: " << input;
    EXPECT_FALSE(u.origin().same_origin(u.origin())) << "Case: " << input;
    EXPECT_FALSE(u.origin().same_origin(must_parse("https://h/").origin())) << "Case: " << input;
  }
}

// Each input is resolved against its base. "//evil.example/manager" replaces the host.
// "https:manager", having the base's special scheme, is treated as a relative path. Backslashes
// act as slashes for special schemes. Surrounding spaces are stripped and tabs or newlines
// anywhere are removed. ".." above the root stays at the root. An absolute URL ignores the base.
TEST(UrlJoin, RelativeReferencesAgainstTheSiteUrl) {
  struct Case {
    const char* base;
    const char* input;
    const char* href;
  } cases[] = {
      {"https://app.example.com/", "/manager", "https://app.example.com/manager"},
      {"https://app.example.com/", "manager", "https://app.example.com/manager"},
      {"https://app.example.com/", "/callback", "https://app.example.com/callback"},
      {"http://127.0.0.1:3000/", "manager", "http://127.0.0.1:3000/manager"},
      {"https://app.example.com/tenant/", "manager", "https://app.example.com/tenant/manager"},
      {"https://app.example.com/tenant/", "/manager", "https://app.example.com/manager"},
      {"https://app.example.com/a/b?q#f", "../../../manager", "https://app.example.com/manager"},
      {"https://app.example.com/manager?x=1", "?y=2", "https://app.example.com/manager?y=2"},
      {"https://app.example.com/manager?x=1", "#top", "https://app.example.com/manager?x=1#top"},
      {"https://app.example.com/", "//evil.example/manager", "https://evil.example/manager"},
      {"https://app.example.com/", "https:manager", "https://app.example.com/manager"},
      {"https://app.example.com/", "\\\\evil.example\\x", "https://evil.example/x"},
      {"https://app.example.com/", "  /man\tager\n ", "https://app.example.com/manager"},
      {"https://app.example.com/", "quorvane-retry:again", "quorvane-retry:again"},
  };
  for (const auto& c : cases) {
    Url base = must_parse(c.base);
    EXPECT_EQ(must_parse(c.input, &base).href(), c.href) << "Case: " << c.base << " + " << c.input;
  }
}

// Without a base, or against a base with an opaque path, a path, a query or empty input cannot be
// resolved, and parse returns an error rather than a URL.
TEST(UrlJoin, RelativeReferenceWithoutUsableBaseFails) {
  Url opaque = must_parse("quorvane-retry:again");
  for (const char* input : {"/manager", "manager", "?x", ""}) {
    EXPECT_FALSE(parse(input)) << "Case: " << input;
    EXPECT_FALSE(parse(input, &opaque)) << "Case: " << input;
  }
  // A fragment alone may still attach to an opaque-path base.
  EXPECT_EQ(must_parse("#x", &opaque).href(), "quorvane-retry:again#x");
}

// Form serialisation turns the space into "+" and "&" into "%26", and an empty value still writes
// "error=". ExcludeFragment::Yes drops "#old" from the text while the Url keeps it.
TEST(UrlQuery, SetQueryAndSerialiseWithoutFragment) {
  Url u = must_parse("https://app.example.com/callback#old");
  u.set_query(serialize_form_urlencoded({{"code", "a b&c"}, {"error", ""}}));
  EXPECT_EQ(u.href(), "https://app.example.com/callback?code=a+b%26c&error=#old");
  EXPECT_EQ(u.serialize(ExcludeFragment::Yes),
            "https://app.example.com/callback?code=a+b%26c&error=");
  // Text the query cannot hold as it stands is encoded, so the URL still reads back the same.
  u = must_parse("https://app.example.com/callback");
  // Left raw, "#" would start a fragment, so it is encoded as %23; the space and the apostrophe
  // are encoded too, as an https query needs. The next line checks that the result parses back to
  // an equal Url.
  u.set_query("a=#1 'x'");
  EXPECT_EQ(u.href(), "https://app.example.com/callback?a=%231%20%27x%27");
  EXPECT_EQ(must_parse(u.href()), u);
  u = must_parse("https://app.example.com/callback#a b");
  EXPECT_EQ(u.href(), "https://app.example.com/callback#a%20b");
  // An empty query keeps a bare "?" in href, while std::nullopt on the following call removes it
  // entirely. The fragment survives both.
  u.set_query("");
  EXPECT_EQ(u.href(), "https://app.example.com/callback?#a%20b");
  u.set_query(std::nullopt);
  EXPECT_EQ(u.href(), "https://app.example.com/callback#a%20b");
}

// Domain to ASCII as the URL parser asks for it: UTS #46 non-transitional with joiner and bidi
// checks, but without hyphen or DNS length checks.
TEST(UrlHost, InternationalNamesAsBrowsersMapThem) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: must fail
  } cases[] = {
      {"http://b\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example"},
      {"http://XN--BCHER-KVA.example/", "xn--bcher-kva.example"},
      {"http://%C3%A9.example/", "xn--9ca.example"},
      {"http://\xE2\x98\x83.net/", "xn--n3h.net"},            // a symbol: valid in UTS #46
      {"http://\xEF\xBC\xA1.example/", "a.example"},          // fullwidth A maps to a
      {"http://fa\xC3\x9F.de/", "xn--fa-hia.de"},             // non-transitional: sharp s kept
      {"http://x-.\xC3\xA9.example/", "x-.xn--9ca.example"},  // hyphens not checked
      {"http://ab--cd.\xC3\xA9/", "ab--cd.xn--9ca"},
      {"http://\xC3\xA9..example/", "xn--9ca..example"},  // empty label: lengths not checked
      {"http://\xE3\x80\x82/", "."},                      // ideographic full stop
      {"http://a\xE2\x80\x8D.example/", nullptr},         // joiner without a virama
      {"http://\xEF\xBF\xBD.example/", nullptr},          // U+FFFD is disallowed
      {"http://xn--.example/", nullptr},                  // empty punycode label
      {"http://%ZZ.example/", nullptr},                   // "%" is forbidden in a domain
      // A label that decodes to another "xn--" label, even with hyphens not checked.
      {"http://xn--xn--a--gua.pt/", nullptr},
      {"http://xn--xn---epa/", nullptr},
      {"http://xn--xn---epa.\xC3\xA9/", nullptr},
      {"http://ab--c.xn--zca/", "ab--c.xn--zca"},  // hyphens 3 and 4 alone are fine
      // The Bidi rule: a digit label before a right-to-left label is no break of it.
      {"https://1.\xD9\x8A/", "1.xn--mhb"},
      {"https://12.\xD9\x8A.example/", "12.xn--mhb.example"},
      {"https://\xD9\x8A./", "xn--mhb."},
      {"https://\xD9\x8A"
       "a/",
       nullptr},                                 // a Latin letter inside a right-to-left label
      {"https://xn--a-yoc/", nullptr},           // the same, encoded
      {"https://1a.\xD9\x8A/", nullptr},         // a label that only starts with a digit
      {"https://\xD9\x8A.1.example/", nullptr},  // digits after the right-to-left label
  };
  // When a row expects failure, the test prints whatever href was wrongly produced. Otherwise
  // ASSERT_TRUE stops before u is dereferenced.
  for (const auto& c : cases) {
    auto u = parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(u) << "Case: " << c.input << " parsed as " << (u ? u->href() : "");
    } else {
      ASSERT_TRUE(u) << "Case: " << c.input << ": " << u.error().reason;
      EXPECT_EQ(u->host(), c.host) << "Case: " << c.input;
    }
  }
}

TEST(UrlBadInput, FailsOrEncodesWithoutCrashing) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    const char* href;  // nullptr: must fail
  } cases[] = {
      {"https://h/a\0b"s, "https://h/a%00b"},
      {"https://h\0.example/"s, nullptr},
      {"https://h/?q=\0#\0x"s, "https://h/?q=%00#%00x"},
      {"\0https://h/\0"s, "https://h/"},
      {"https://h/\xFF\xC3(\xED\xA0\x80",
       "https://h/%EF%BF%BD%EF%BF%BD(%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://h\xFF/", nullptr},
      {"https://h%FF/", nullptr},
      {"quorvane-desktop://callback?code=\xC0\xAF",
       "quorvane-desktop://callback?code=%EF%BF%BD%EF%BF%BD"},
      {"https://h:65535/", "https://h:65535/"},
      {"https://h:65536/", nullptr},
      {"https://h:99999999999999999999999999999999/", nullptr},
      {"https://h:0000000000000000000000000443/", "https://h/"},
      {"https://h:80a/", nullptr},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", nullptr},
      {"http://0x100000000000000000000000/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[::1/", nullptr},
      {"http://exa mple/", nullptr},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://user@/", nullptr},
      {"https:", nullptr},
      {"", nullptr},
      {"::", nullptr},
  };
  // Failing rows must also carry a non-empty reason, so a caller always has something to report.
  for (const auto& c : cases) {
    auto u = parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(u) << "Case: " << c.input << " parsed as " << (u ? u->href() : "");
      if (!u) {
        EXPECT_FALSE(u.error().reason.empty()) << "Case: " << c.input;
      }
    } else {
      ASSERT_TRUE(u) << "Case: " << c.input << ": " << u.error().reason;
      EXPECT_EQ(u->href(), c.href) << "Case: " << c.input;
    }
  }
}

// Only the results are checked here; a slow, non-linear walk would show up only as the test's
// running time.
TEST(UrlBadInput, HugeInputsStayLinear) {
  // 10,000 labels in a host, ASCII and not.
  std::string labels;
  for (int i = 0; i < 10000; ++i)
    labels += "a.";
  auto many = parse("https://" + labels + "example/");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->host(), labels + "example");
  std::string unicode_labels;
  for (int i = 0; i < 10000; ++i)
    unicode_labels += "\xC3\xA9.";  // é
  auto many_unicode = parse("https://" + unicode_labels + "example/");
  ASSERT_TRUE(many_unicode);
  // Only the prefix is compared: the first label maps to "xn--9ca", and the next one also starts
  // with "xn".
  EXPECT_EQ(many_unicode->host().substr(0, 10), "xn--9ca.xn");

  // A megabyte path, and one made of a megabyte of ".." segments: both must come back quickly.
  std::string long_path(1 << 20, 'a');
  auto long_url = parse("https://h/" + long_path + "?q");
  ASSERT_TRUE(long_url);
  // The path is one longer than long_path because of its leading "/"; the "?q" goes to the query.
  EXPECT_EQ(long_url->path().size(), long_path.size() + 1);
  std::string climbing;
  // 2^18 "x/../" pairs cancel one another. Then one segment of 2^18 dots is an ordinary name,
  // since it is neither "." nor "..". The first of the 2^18 "../" removes that segment, and the
  // rest do nothing at the root, leaving "/end".
  for (int i = 0; i < (1 << 18); ++i)
    climbing += "x/../";
  climbing += std::string(1 << 18, '.') + "/";
  for (int i = 0; i < (1 << 18); ++i)
    climbing += "../";
  auto climbed = parse("https://h/" + climbing + "end");
  ASSERT_TRUE(climbed);
  EXPECT_EQ(climbed->href(), "https://h/end");
  std::string slashes(1 << 20, '/');
  auto empty_segments = parse("file:///" + slashes + "x");
  ASSERT_TRUE(empty_segments);
  EXPECT_EQ(empty_segments->path().size(), slashes.size() + 2);
}

// Mutated URLs, seeded so every run checks the same inputs: whatever parses must serialise to
// text that parses back to the very same URL, alone and against a base.
TEST(UrlBadInput, MutatedInputsRoundTrip) {
  using namespace std::string_literals;
  const std::vector<std::string> seeds = {
      "https://user:pw@app.example.com:8443/manager/../a/./b?q=1&r#frag",
      "quorvane-desktop://callback?code=abc&state=x",
      "file:///C:/dir/../file.txt",
      "http://[::ffff:1.2.3.4]/%2e%2E/x",
      "non-special://host/.//p?#",
      "data:text/html,%3Cp%3E hi ",
      "http://0x7F.1/",
      "//h/p",
      "\\\\server\\share",
      "http://b\xC3\xBC"
      "cher.example/",
  };
  // The s suffix keeps the embedded NUL in the alphabet, which a plain C string would end at.
  const std::string alphabet =
      "/\\?#@:[].%2eE x\t\n\0|^'\"<>{}`-+0123456789abcfxXn\xC3\xA9\xFF\x80"s;
  Url base = must_parse("https://app.example.com/a/b?q#f");
  // A fixed seed makes all 20,000 rounds pick the same inputs and edits on every run.
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    // Each step is state * 1664525 + 1013904223 modulo 2^32. The shift drops the low 8 bits, whose
    // period is short in such a power-of-two generator, before reducing into [0, bound).
    return (state >> 8) % bound;
  };
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string input = seeds[next(static_cast<std::uint32_t>(seeds.size()))];
    // Each round makes 1 to 4 edits. An edit either inserts one alphabet byte, erases 1 to 3 bytes
    // (only when pos is inside the string), or inserts a copy of up to 7 bytes taken from pos/2.
    // pos may equal size, so edits can land at the end.
    for (std::uint32_t edits = 1 + next(4); edits > 0; --edits) {
      std::size_t pos = next(static_cast<std::uint32_t>(input.size() + 1));
      switch (next(3)) {
        case 0:
          input.insert(pos, 1, alphabet[next(static_cast<std::uint32_t>(alphabet.size()))]);
          break;
        case 1:
          if (pos < input.size())
            input.erase(pos, 1 + next(3));
          break;
        default:
          input.insert(pos, input.substr(pos / 2, next(8)));
          break;
      }
    }
    // Each input is parsed both alone and against base. Because href is absolute, it must reparse
    // without any base and give the same text. The origin is serialised only to exercise that
    // path.
    for (const Url* b : {static_cast<const Url*>(nullptr), static_cast<const Url*>(&base)}) {
      auto u = parse(input, b);
      if (!u)
        continue;
      ++parsed;
      std::string href = u->href();
      auto again = parse(href);
      ASSERT_TRUE(again) << "Case: " << input << " gave " << href;
      ASSERT_EQ(again->href(), href) << "Case: " << input;
      (void)u->origin().serialize();
    }
  }
  // At least 10,000 of the 40,000 attempts must parse, so the round-trip check actually covers
  // many URLs rather than mostly failures.
  EXPECT_GT(parsed, 10000);
}

// Empty pieces between "&" are skipped. A name without "=" gets an empty value. Only the first "="
// splits, so "a==b=c" gives "a" and "=b=c". "+" means a space while "%2B" is a literal plus.
// Malformed escapes are kept as written, and invalid UTF-8 is replaced.
TEST(FormUrlencoded, ParsesPiecesAsBrowsersDo) {
  struct Case {
    const char* input;
    FormPairs pairs;
  } cases[] = {
      {"code=abc&state=1", {{"code", "abc"}, {"state", "1"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"a==b=c", {{"a", "=b=c"}}},
      {"q=a+b%2Bc", {{"q", "a b+c"}}},
      {"%41%4a%4B=%e2%82%ac", {{"AJK", "\xE2\x82\xAC"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"inv=%FF%C3x", {{"inv", "\xEF\xBF\xBD\xEF\xBF\xBDx"}}},
      {"raw=\xFF", {{"raw", "\xEF\xBF\xBD"}}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs) << "Case: " << c.input;
}

// Only alphanumerics and "*-._" stay as they are, a space becomes "+", and hex is upper-case. An
// empty pair still writes "=", and an empty list writes nothing.
TEST(FormUrlencoded, SerialisesWithPlusAndUpperCaseHex) {
  struct Case {
    FormPairs pairs;
    const char* output;
  } cases[] = {
      {{{"code", "abc"}, {"error", "access denied"}}, "code=abc&error=access+denied"},
      {{{"*-._", "~!'()"}}, "*-._=%7E%21%27%28%29"},
      {{{"a+b", "c&d=e"}}, "a%2Bb=c%26d%3De"},
      {{{"\xC3\xA9", "/?#%"}}, "%C3%A9=%2F%3F%23%25"},
      {{{"", ""}}, "="},
      {{{"", ""}, {"", ""}}, "=&="},
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(serialize_form_urlencoded(c.pairs), c.output) << "Case: " << c.output;
  // A round trip keeps every pair of valid text.
  FormPairs pairs = {{"error_description", "Sign-in was cancelled & then 100% retried"},
                     {"k", "\xE2\x9C\x93 ok"}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

// The printable string holds every ASCII punctuation mark plus the edges of the digit and letter
// ranges. Each set adds to the one before it: Fragment encodes space, quote, "<", ">" and "`";
// Query adds "#" and drops "`"; SpecialQuery adds "'"; Path adds "?", "^", "`", "{" and "}";
// Userinfo and Component add more; FormUrlencoded leaves only "*-._" and alphanumerics.
TEST(PercentEncoding, EverySetEncodesItsOwnBytesWithUpperCaseHex) {
  const std::string printable = " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~";
  struct Case {
    EncodeSet set;
    const char* output;
  } cases[] = {
      {EncodeSet::C0Control, " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~"},
      {EncodeSet::Fragment, "%20!%22#$%&'()*+,-./09:;%3C=%3E?@AZ[\\]^_%60az{|}~"},
      {EncodeSet::Query, "%20!%22%23$%&'()*+,-./09:;%3C=%3E?@AZ[\\]^_`az{|}~"},
      {EncodeSet::SpecialQuery, "%20!%22%23$%&%27()*+,-./09:;%3C=%3E?@AZ[\\]^_`az{|}~"},
      {EncodeSet::Path, "%20!%22%23$%&'()*+,-./09:;%3C=%3E%3F@AZ[\\]%5E_%60az%7B|%7D~"},
      {EncodeSet::Userinfo,
       "%20!%22%23$%&'()*+,-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~"},
      {EncodeSet::Component,
       "%20!%22%23%24%25%26'()*%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~"},
      {EncodeSet::FormUrlencoded,
       "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%"
       "7C%"
       "7D%7E"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percent_encode(printable, c.set), c.output)
        << "Case: set " << static_cast<int>(c.set);
  // Controls, DEL and every non-ASCII byte are in every set.
  EXPECT_EQ(percent_encode("\x01\x7F\xC3\xA9\xFF", EncodeSet::C0Control), "%01%7F%C3%A9%FF");
  // With the third argument true, a space becomes "+" and a literal "+" is encoded as %2B, so the
  // two cannot be confused.
  EXPECT_EQ(percent_encode("a b+c", EncodeSet::FormUrlencoded, true), "a+b%2Bc");
}

// Hex digits of either case are decoded, while a lone "%" or a non-hex escape is kept as written.
// "%00%ff" gives raw bytes with no UTF-8 check, and the last line shows NUL, space and 0xFF
// surviving a Component encode followed by a decode.
TEST(PercentEncoding, DecodeKeepsMalformedEscapes) {
  using namespace std::string_literals;
  EXPECT_EQ(percent_decode("%4a%4B%"), "JK%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%00%ff"), "\0\xFF"s);
  EXPECT_EQ(percent_decode(percent_encode("\0x y\xFF"s, EncodeSet::Component)), "\0x y\xFF"s);
}

}  // namespace
}  // namespace quorvane::url
