#pragma once
// WHATWG URL Standard: the basic URL parser, serialiser, origin, percent-encoding and
// application/x-www-form-urlencoded. There is no way to hold a URL that failed to parse.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::url {

struct ParseFailure {
  std::string reason;  // for diagnostics only
};

enum class ExcludeFragment { No, Yes };

class Url;

// A tuple origin (scheme, host, port) or an opaque one. Two opaque origins are never the same.
class Origin {
 public:
  bool is_opaque() const { return opaque_; }
  // "scheme://host[:port]" with the port only when it is not the scheme's default; "null" if
  // opaque.
  std::string serialize() const;
  // Same-origin test: equal tuples; false whenever either side is opaque.
  bool same_origin(const Origin& other) const;
  std::string_view scheme() const { return scheme_; }
  std::string_view host() const { return host_; }              // serialised host
  std::optional<std::uint16_t> port() const { return port_; }  // nullopt = the default port

 private:
  friend class Url;
  bool opaque_ = true;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
};

// A parsed URL: the URL Standard's URL record. Views returned by the accessors live as long as the
// Url and until it is changed.
class Url {
 public:
  std::string_view scheme() const;  // lower case, without ":"
  bool is_special() const;
  std::string_view username() const;
  std::string_view password() const;
  bool has_host() const;     // false for a null host
  std::string host() const;  // serialised host ("" when null or empty); IPv6 in brackets
  std::optional<std::uint16_t> port() const;             // nullopt when none or the default
  std::optional<std::uint16_t> port_or_default() const;  // port, else the scheme's default port
  std::string path() const;                         // serialised path ("/a/b" or the opaque path)
  const std::optional<std::string>& query() const;  // without the "?"
  const std::optional<std::string>& fragment() const;  // without the "#"
  // Sets the query as the standard's URL record (already-encoded text, without "?"); nullopt clears
  // it. Bytes the query percent-encode set holds (such as "#", space or non-ASCII) are encoded on
  // the way in, so the URL always serialises to text that parses back to the same URL.
  void set_query(std::optional<std::string> query);

  std::string serialize(ExcludeFragment exclude = ExcludeFragment::No) const;
  std::string href() const { return serialize(); }
  Origin origin() const;

  // URLs are equal when their serialisations are equal.
  friend bool operator==(const Url& a, const Url& b) { return a.serialize() == b.serialize(); }

 private:
  friend std::expected<Url, ParseFailure> parse(std::string_view input, const Url* base);
  struct Impl;  // the parser and the path operations it needs (url.cpp)
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised form; nullopt = null host
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  // The path as it serialises: "/seg1/seg2" ("" for no segments), or the opaque path. Keeping it
  // as one string makes appending and shortening cheap and the accessor a copy.
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser with an optional base. Failure is a value; any input (NUL bytes, invalid
// UTF-8, huge ports, very long hosts or paths) returns rather than crashes. Input that is not
// valid UTF-8 is read as a browser decodes it, each bad sequence as U+FFFD. Time is linear in the
// input's length. Thread-safe.
[[nodiscard]] std::expected<Url, ParseFailure> parse(std::string_view input,
                                                     const Url* base = nullptr);
[[nodiscard]] inline std::expected<Url, ParseFailure> parse(std::string_view input,
                                                            const Url& base) {
  return parse(input, &base);
}

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// Percent-encodes every byte in the set (and every non-ASCII byte) with upper-case hex. With
// space_as_plus, U+0020 becomes "+" (application/x-www-form-urlencoded).
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);
// Bytes; "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded parser: split on "&", skip empty pieces, split at the first
// "=", "+" as space, percent-decode, invalid UTF-8 replaced by U+FFFD.
FormPairs parse_form_urlencoded(std::string_view input);
// application/x-www-form-urlencoded serialiser (UTF-8).
std::string serialize_form_urlencoded(const FormPairs& pairs);

// UTF-8 as the Encoding Standard's decoder reads it: overlong forms, surrogates and values above
// U+10FFFF are invalid, and each maximal invalid subpart becomes one U+FFFD. Shared by everything
// that turns outside bytes into text, so they all agree on what a string is.
bool utf8_is_valid(std::string_view input);
std::string utf8_replace_invalid(std::string_view input);

}  // namespace quorvane::url
