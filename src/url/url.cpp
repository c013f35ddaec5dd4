// The basic URL parser, the URL serialiser and origins, following the URL Standard's state machine
// step by step: https://url.spec.whatwg.org/#concept-basic-url-parser. There is no state override
// here: the program never edits a URL through setters, only builds one by parsing.

#include <cstddef>
#include <string>
#include <string_view>

#include "url/url.h"
#include "url/url_internal.h"

namespace quorvane::url {

using namespace detail;

namespace {

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

std::unexpected<ParseFailure> failure(const char* reason) {
  return std::unexpected(ParseFailure{reason});
}

bool ascii_iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(lower[i]))
      return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

void strip_trailing_spaces(std::string& text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
}

bool is_c0_control_or_space(unsigned char c) {
  return c <= 0x20;
}
bool is_tab_or_newline(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// What ends a path segment, and equally an authority, host or port: "/", "?", "#", and for
// special URLs "\\" too.
constexpr ByteSet kSegmentEnd = make_byte_set("/?#");
constexpr ByteSet kSpecialSegmentEnd = make_byte_set("/\\?#");
constexpr ByteSet kOpaquePathEnd = make_byte_set("?#");

// Input bytes that need work before the state machine runs: tabs and newlines to remove, and
// non-ASCII bytes whose UTF-8 must be checked.
constexpr std::array<std::uint8_t, 256> kInputFlags = [] {
  std::array<std::uint8_t, 256> flags{};
  flags['\t'] = flags['\n'] = flags['\r'] = 1;
  for (int c = 0x80; c < 0x100; ++c)
    flags[c] = 2;
  return flags;
}();

}  // namespace

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

struct Url::Impl {
  // The path as a list of segments, on the one-string form ("/a/b").
  static bool path_is_empty(const Url& url) { return url.path_.empty(); }
  static std::string_view first_segment(const Url& url) {
    std::string_view path = url.path_;
    if (path.empty())
      return {};
    std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  }
  static void append_segment(Url& url, std::string_view segment) {
    url.path_ += '/';
    url.path_ += segment;
  }
  // https://url.spec.whatwg.org/#shorten-a-urls-path
  static void shorten_path(Url& url) {
    std::string& path = url.path_;
    std::size_t last = path.rfind('/');
    if (last == std::string::npos)
      return;  // no segments
    if (url.scheme_ == "file" && last == 0 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
      return;
    path.resize(last);
  }

  static std::expected<Url, ParseFailure> parse(std::string_view original, const Url* base);
};

std::expected<Url, ParseFailure> Url::Impl::parse(std::string_view original, const Url* base) {
  // 1. Remove leading and trailing C0 controls and spaces.
  while (!original.empty() && is_c0_control_or_space(static_cast<unsigned char>(original.front())))
    original.remove_prefix(1);
  while (!original.empty() && is_c0_control_or_space(static_cast<unsigned char>(original.back())))
    original.remove_suffix(1);
  // 2. Remove every ASCII tab or newline. Text that is not valid UTF-8 is read as the UTF-8
  // decoder reads it, with U+FFFD in place of each bad sequence, so the state machine below may
  // work on bytes.
  std::string cleaned;
  std::string_view input = original;
  std::uint8_t flags = 0;
  for (char ch : original)
    flags |= kInputFlags[static_cast<unsigned char>(ch)];
  const bool has_tab_or_newline = flags & 1, has_non_ascii = flags & 2;
  if (has_tab_or_newline) {
    cleaned.reserve(original.size());
    for (char ch : original) {
      if (!is_tab_or_newline(static_cast<unsigned char>(ch)))
        cleaned += ch;
    }
    input = cleaned;
  }
  if (has_non_ascii && !utf8_is_valid(input)) {
    cleaned = utf8_replace_invalid(input);
    input = cleaned;
  }

  Url url;
  // 3-6. The standard's buffer is not needed as a copy: every state that gathers a buffer reads
  // its run of input in one go and works on that view of the input.
  State state = State::SchemeStart;
  bool special = false;  // whether url's scheme is special, kept in step with url.scheme_
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;
  auto at = [&](std::ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining_starts_with = [&](char ch) { return at(pointer + 1) == ch; };
  auto rest = [&]() { return input.substr(static_cast<std::size_t>(pointer)); };
  auto view = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return input.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  // The code points that end an authority, a host or a port.
  auto ends_authority = [&](int ch) {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\');
  };
  // Moves pointer to the first byte in set (or to the end) and returns what is there.
  auto scan_to = [&](const ByteSet& set) {
    pointer =
        static_cast<std::ptrdiff_t>(find_first_in(input, static_cast<std::size_t>(pointer), set));
    return at(pointer);
  };

  // 7. The state machine: each pass handles c, the code point at pointer (kEof past the end).
  for (;; ++pointer) {
    int c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          state = State::Scheme;
        } else {
          state = State::NoScheme;
        }
        --pointer;
        break;

      case State::Scheme: {
        // The scheme state appends ASCII alphanumerics, "+", "-" and "." until something else.
        const std::ptrdiff_t start = pointer;
        while (c != kEof && (is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' ||
                             c == '-' || c == '.'))
          c = at(++pointer);
        if (c == ':') {
          url.scheme_.assign(view(start, pointer));
          for (char& ch : url.scheme_)
            ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
          special = is_special_scheme(url.scheme_);
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special && base && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over from the first code point as a relative URL.
          state = State::NoScheme;
          pointer = -1;
        }
        break;
      }

      case State::NoScheme:
        if (!base || (base->opaque_path_ && c != '#'))
          return failure("relative URL without a usable base");
        if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.opaque_path_ = true;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        // The base is not a file URL here; file URLs take the file state.
        url.scheme_ = base->scheme_;
        special = is_special_scheme(url.scheme_);
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special && c == '\\') {
          state = State::RelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/'))
          ++pointer;
        else
          --pointer;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority: {
        // The authority state gathers code points up to the end of the authority. At each "@" the
        // gathered text joins the credentials (after the first "@", with a "%40" for it): so
        // everything before the last "@" is userinfo, its first ":" parting username from
        // password, and the code point after that "@" is where the host begins.
        const std::ptrdiff_t start = pointer;
        scan_to(special ? kSpecialSegmentEnd : kSegmentEnd);
        const std::ptrdiff_t end = pointer;
        pointer = start;
        const std::size_t at_sign = view(start, end).rfind('@');
        const std::ptrdiff_t last_at =
            at_sign == std::string_view::npos ? -1 : start + static_cast<std::ptrdiff_t>(at_sign);
        if (last_at >= 0) {
          const EncodeTable& userinfo_set = encode_table(EncodeSet::Userinfo);
          std::string_view userinfo = view(pointer, last_at);
          std::size_t colon = userinfo.find(':');
          append_percent_encoded(url.username_, userinfo.substr(0, colon), userinfo_set);
          if (colon != std::string_view::npos)
            append_percent_encoded(url.password_, userinfo.substr(colon + 1), userinfo_set);
          if (last_at + 1 == end)
            return failure("credentials without a host");
          pointer = last_at + 1;
        }
        state = State::Host;
        --pointer;
        break;
      }

      case State::Host: {
        // Gather the host up to a ":" outside brackets or the end of the authority.
        const std::ptrdiff_t start = pointer;
        bool inside_brackets = false;
        while (!ends_authority(c) && (c != ':' || inside_brackets)) {
          if (c == '[')
            inside_brackets = true;
          if (c == ']')
            inside_brackets = false;
          c = at(++pointer);
        }
        std::string_view buffer = view(start, pointer);
        if (c == ':') {
          if (buffer.empty())
            return failure("missing host");
          state = State::Port;
        } else {
          if (special && buffer.empty())
            return failure("missing host");
          state = State::PathStart;
          --pointer;
        }
        auto host = parse_host(buffer, !special);
        if (!host)
          return failure(host.error());
        url.host_ = std::move(*host);
        break;
      }

      case State::Port: {
        const std::ptrdiff_t start = pointer;
        while (c != kEof && is_ascii_digit(static_cast<unsigned char>(c)))
          c = at(++pointer);
        if (!ends_authority(c))
          return failure("invalid port");
        if (pointer > start) {
          // Leading zeros are allowed; the value is what counts.
          std::uint32_t port = 0;
          for (char digit : view(start, pointer)) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            if (port > 65535)
              return failure("port out of range");
          }
          auto default_for_scheme = default_port(url.scheme_);
          if (default_for_scheme && *default_for_scheme == port)
            url.port_.reset();
          else
            url.port_ = static_cast<std::uint16_t>(port);
        }
        state = State::PathStart;
        --pointer;
        break;
      }

      case State::File:
        url.scheme_ = "file";
        special = true;
        url.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(rest()))
              shorten_path(url);
            else
              url.path_.clear();
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest())) {
              std::string_view first = first_segment(*base);
              if (!path_is_empty(*base) && is_normalized_windows_drive_letter(first))
                append_segment(url, first);
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost: {
        const std::ptrdiff_t start = pointer;
        while (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#')
          c = at(++pointer);
        std::string_view buffer = view(start, pointer);
        if (is_windows_drive_letter(buffer)) {
          // "file://C:/" names a drive, not a host: the path state takes the drive letter as its
          // first segment.
          pointer = start - 1;
          state = State::Path;
        } else if (buffer.empty()) {
          url.host_.emplace();
          state = State::PathStart;
          --pointer;
        } else {
          auto host = parse_host(buffer, !special);
          if (!host)
            return failure(host.error());
          if (*host == "localhost")
            host->clear();
          url.host_ = std::move(*host);
          state = State::PathStart;
          --pointer;
        }
        break;
      }

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\')
            --pointer;
        } else if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/')
            --pointer;
        }
        break;

      case State::Path: {
        // Gather one segment, then act on the code point that ends it.
        const std::ptrdiff_t start = pointer;
        c = scan_to(special ? kSpecialSegmentEnd : kSegmentEnd);
        // Dots are never encoded and "%" stays as it is, so the dot-segment tests can read the
        // segment before it is encoded.
        std::string_view buffer = view(start, pointer);
        const bool slash = c == '/' || (special && c == '\\');
        if (is_double_dot_segment(buffer)) {
          shorten_path(url);
          if (!slash)
            append_segment(url, "");
        } else if (is_single_dot_segment(buffer)) {
          if (!slash)
            append_segment(url, "");
        } else if (url.scheme_ == "file" && path_is_empty(url) && is_windows_drive_letter(buffer)) {
          url.path_ += '/';
          url.path_ += buffer[0];
          url.path_ += ':';
        } else {
          url.path_ += '/';
          append_percent_encoded(url.path_, buffer, encode_table(EncodeSet::Path));
        }
        if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        }
        break;
      }

      case State::OpaquePath: {
        const std::ptrdiff_t start = pointer;
        c = scan_to(kOpaquePathEnd);
        append_percent_encoded(url.path_, view(start, pointer), encode_table(EncodeSet::C0Control));
        // An opaque path never ends in a space: it would not survive being written out and read
        // back, since the parser trims trailing spaces from its input.
        strip_trailing_spaces(url.path_);
        if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        }
        break;
      }

      case State::Query: {
        const std::ptrdiff_t start = pointer;
        const std::size_t hash = input.find('#', static_cast<std::size_t>(pointer));
        pointer = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
        c = at(pointer);
        append_percent_encoded(*url.query_, view(start, pointer),
                               encode_table(special ? EncodeSet::SpecialQuery : EncodeSet::Query));
        if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment:
        append_percent_encoded(*url.fragment_, view(pointer, n), encode_table(EncodeSet::Fragment));
        pointer = n;
        break;
    }
    if (pointer >= n)
      break;
  }
  return url;
}

std::expected<Url, ParseFailure> parse(std::string_view input, const Url* base) {
  return Url::Impl::parse(input, base);
}

// ---- Accessors ----------------------------------------------------------------------------------

std::string_view Url::scheme() const {
  return scheme_;
}
bool Url::is_special() const {
  return is_special_scheme(scheme_);
}
std::string_view Url::username() const {
  return username_;
}
std::string_view Url::password() const {
  return password_;
}
bool Url::has_host() const {
  return host_.has_value();
}
std::string Url::host() const {
  return host_.value_or(std::string());
}
std::optional<std::uint16_t> Url::port() const {
  return port_;
}
std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}
std::string Url::path() const {
  return path_;
}
const std::optional<std::string>& Url::query() const {
  return query_;
}
const std::optional<std::string>& Url::fragment() const {
  return fragment_;
}

void Url::set_query(std::optional<std::string> query) {
  if (!query) {
    query_.reset();
    return;
  }
  query_.emplace();
  append_percent_encoded(*query_, *query,
                         encode_table(is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query));
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::serialize(ExcludeFragment exclude) const {
  std::string output;
  output.reserve(scheme_.size() + username_.size() + password_.size() +
                 (host_ ? host_->size() : 0) + path_.size() + (query_ ? query_->size() : 0) +
                 (fragment_ ? fragment_->size() : 0) + 16);
  output += scheme_;
  output += ':';
  if (host_) {
    output += "//";
    if (!username_.empty() || !password_.empty()) {
      output += username_;
      if (!password_.empty()) {
        output += ':';
        output += password_;
      }
      output += '@';
    }
    output += *host_;
    if (port_) {
      output += ':';
      output += std::to_string(*port_);
    }
  }
  // A path whose first segment is empty would read back as a host: "/." keeps it a path.
  if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/')
    output += "/.";
  output += path_;
  if (query_) {
    output += '?';
    output += *query_;
  }
  if (exclude == ExcludeFragment::No && fragment_) {
    output += '#';
    output += *fragment_;
  }
  return output;
}

// https://url.spec.whatwg.org/#concept-url-origin
Origin Url::origin() const {
  Origin origin;
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the URL it was made from, when that is an http(s) URL.
    auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
      return inner->origin();
    return origin;
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    origin.opaque_ = false;
    origin.scheme_ = scheme_;
    origin.host_ = host_.value_or(std::string());
    origin.port_ = port_;
  }
  return origin;  // file and every other scheme: opaque
}

// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Origin::serialize() const {
  if (opaque_)
    return "null";
  std::string out = scheme_;
  out += "://";
  out += host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

bool Origin::same_origin(const Origin& other) const {
  if (opaque_ || other.opaque_)
    return false;
  return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

}  // namespace quorvane::url
