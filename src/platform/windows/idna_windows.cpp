// Domain to ASCII with the system's IDN conversion (IdnToAscii, in normaliz).
//
// UTS #46 processes a domain label by label after mapping the full stops, and without the DNS
// length check (the URL parser never asks for it) an empty label is allowed: "a..b" and "a." are
// domains. IdnToAscii refuses empty labels, so the domain is split here and only labels that are
// not plain ASCII go to the system. A plain ASCII label needs nothing but lower-casing, which is
// all the mapping table does to ASCII.
#include <windows.h>
#include <winnls.h>

#include <string>
#include <vector>

#include "platform/windows/win_text.h"
#include "url/idna.h"

namespace quorvane::url {
namespace {

bool is_label_separator(wchar_t c) {
  // FULL STOP, IDEOGRAPHIC FULL STOP, FULLWIDTH FULL STOP, HALFWIDTH IDEOGRAPHIC FULL STOP.
  return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

std::expected<std::wstring, std::string> system_conversion(int(WINAPI* convert)(DWORD, LPCWSTR, int,
                                                                                LPWSTR, int),
                                                           DWORD flags, const std::wstring& in) {
  int size = convert(flags, in.c_str(), static_cast<int>(in.size()), nullptr, 0);
  if (size <= 0)
    return std::unexpected(windows::last_error_text());
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  size = convert(flags, in.c_str(), static_cast<int>(in.size()), out.data(), size);
  if (size <= 0)
    return std::unexpected(windows::last_error_text());
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::u32string to_code_points(std::wstring_view utf16) {
  std::u32string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

// The system's character types, as the Bidi rule groups them. Windows' conversion applies no Bidi
// check of its own, so the rule is checked here over these classes.
url::BidiClass windows_bidi_class(char32_t c) {
  wchar_t units[2];
  int count = 1;
  if (c >= 0x10000) {
    units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<wchar_t>(c);
  }
  WORD type2[2] = {}, type3[2] = {};
  if (!GetStringTypeW(CT_CTYPE2, units, count, type2) ||
      !GetStringTypeW(CT_CTYPE3, units, count, type3))
    return url::BidiClass::Other;
  if (type3[0] & C3_NONSPACING)
    return url::BidiClass::NSM;
  switch (type2[0]) {
    case C2_LEFTTORIGHT:
      return url::BidiClass::L;
    case C2_RIGHTTOLEFT:
      return url::BidiClass::R_AL;
    case C2_ARABICNUMBER:
      return url::BidiClass::AN;
    case C2_EUROPENUMBER:
      return url::BidiClass::EN;
    case C2_EUROPESEPARATOR:
      return url::BidiClass::ES;
    case C2_COMMONSEPARATOR:
      return url::BidiClass::CS;
    case C2_EUROPETERMINATOR:
      return url::BidiClass::ET;
    case C2_OTHERNEUTRAL:
      return url::BidiClass::ON;
    case C2_NOTAPPLICABLE:
      // Joiners and other format characters; what else falls here the conversion refuses.
      return url::BidiClass::BN;
    default:
      return url::BidiClass::Other;
  }
}

// An ACE label ("xn--...") must decode to a valid label that is not plain ASCII and does not
// start with "xn--" itself; the system would pass a broken one through unchanged. Returns the
// decoded label.
std::expected<std::wstring, std::string> check_ace_label(const std::string& lower, DWORD flags) {
  if (lower.size() == 4)
    return std::unexpected("empty ACE label");
  auto decoded = system_conversion(&IdnToUnicode, flags, windows::widen(lower));
  if (!decoded)
    return std::unexpected(decoded.error());
  bool ascii = true;
  for (wchar_t c : *decoded)
    ascii = ascii && c < 0x80;
  if (ascii)
    return std::unexpected("ACE label decodes to ASCII");
  if (url::is_nested_ace_label(to_code_points(*decoded)))
    return std::unexpected("ACE label decodes to another ACE label");
  // The decoded label must itself be a valid one. Its encoding is not compared with the input:
  // Wine encodes a few characters the transitional way and would refuse valid labels.
  if (auto again = system_conversion(&IdnToAscii, flags, *decoded); !again)
    return std::unexpected(again.error());
  return decoded;
}

// A label in ASCII, and in the Unicode form the Bidi rule looks at.
struct ConvertedLabel {
  std::string ascii;
  std::u32string unicode;
};

std::expected<ConvertedLabel, std::string> label_to_ascii(const std::wstring& label, DWORD flags) {
  bool ascii = true;
  for (wchar_t c : label)
    ascii = ascii && c < 0x80;
  if (ascii) {
    // Strict rules allow letters, digits and hyphens only (the system's own check for this flag
    // is not relied on for ASCII).
    if (flags & IDN_USE_STD3_ASCII_RULES) {
      for (wchar_t c : label) {
        bool ldh = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                   (c >= L'0' && c <= L'9') || c == L'-';
        if (!ldh)
          return std::unexpected("character not allowed in a strict domain label");
      }
    }
    std::string out = windows::narrow(label);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (out.starts_with("xn--")) {
      auto decoded = check_ace_label(out, flags);
      if (!decoded)
        return std::unexpected(decoded.error());
      return ConvertedLabel{out, to_code_points(*decoded)};
    }
    return ConvertedLabel{out, std::u32string(out.begin(), out.end())};
  }
  auto output = system_conversion(&IdnToAscii, flags, label);
  if (!output)
    return std::unexpected(output.error());
  std::string out = windows::narrow(*output);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  // The mapped label, as the Bidi rule must see it (upper case and width variants folded).
  std::u32string unicode = to_code_points(label);
  if (auto mapped = system_conversion(&IdnToUnicode, flags, *output))
    unicode = to_code_points(*mapped);
  return ConvertedLabel{out, std::move(unicode)};
}

}  // namespace

std::expected<std::string, std::string> idna_to_ascii(std::string_view domain, bool be_strict) {
  if (domain.find('\0') != std::string_view::npos)
    return std::unexpected("domain contains NUL");
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  std::wstring input = windows::widen(domain);
  std::string result;
  std::vector<std::u32string> unicode_labels;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < input.size() && !is_label_separator(input[end]))
      ++end;
    unicode_labels.emplace_back();
    if (end > start) {
      auto label = label_to_ascii(input.substr(start, end - start), flags);
      if (!label)
        return std::unexpected(label.error());
      if (be_strict && label->ascii.size() > 63)
        return std::unexpected("label longer than 63 characters");
      result += label->ascii;
      unicode_labels.back() = std::move(label->unicode);
    } else if (be_strict && end < input.size()) {
      // Only the root label after a final dot may be empty under the DNS length rules.
      return std::unexpected("empty label");
    }
    if (end == input.size())
      break;
    result.push_back('.');
    start = end + 1;
  }
  if (!url::passes_bidi_rule(unicode_labels, windows_bidi_class))
    return std::unexpected("a label breaks the Bidi rule");
  std::size_t length = result.ends_with('.') ? result.size() - 1 : result.size();
  if (be_strict && (length == 0 || length > 253))
    return std::unexpected("domain length outside 1 to 253");
  return result;
}

}  // namespace quorvane::url
