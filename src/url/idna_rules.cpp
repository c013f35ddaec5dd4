// Checks of domain to ASCII shared by the platforms' conversions (see idna.h).
#include <algorithm>

#include "url/idna.h"
#include "url/url_internal.h"

namespace quorvane::url {
namespace {

bool is_rtl_class(BidiClass c) {
  return c == BidiClass::R_AL || c == BidiClass::AN;
}

// RFC 5893 section 2, conditions 1 to 6, for one non-empty label.
bool label_meets_bidi_rule(const std::vector<BidiClass>& classes) {
  using enum BidiClass;
  const BidiClass first = classes.front();
  // 1. The first character must be L, R or AL; R or AL makes it an RTL label, L an LTR label.
  if (first != L && first != R_AL)
    return false;
  const bool rtl = first == R_AL;
  // The last character that is not NSM; a label of one character is its own end.
  auto last = std::find_if(classes.rbegin(), classes.rend(), [](BidiClass c) { return c != NSM; });
  const BidiClass end = last == classes.rend() ? first : *last;
  bool has_en = false, has_an = false;
  for (BidiClass c : classes) {
    has_en = has_en || c == EN;
    has_an = has_an || c == AN;
    const bool neutral = c == EN || c == ES || c == CS || c == ET || c == ON || c == BN || c == NSM;
    // 2. RTL: only R, AL, AN, EN, ES, CS, ET, ON, BN, NSM. 5. LTR: only L, EN, ES, CS, ET, ON,
    // BN, NSM.
    if (!(neutral || (rtl ? (c == R_AL || c == AN) : c == L)))
      return false;
  }
  if (rtl) {
    // 3. An RTL label ends with R, AL, EN or AN (then NSM only). 4. Not both EN and AN.
    return (end == R_AL || end == EN || end == AN) && !(has_en && has_an);
  }
  // 6. An LTR label ends with L or EN (then NSM only).
  return end == L || end == EN;
}

bool is_ascii_digits(std::u32string_view label) {
  return !label.empty() &&
         std::all_of(label.begin(), label.end(), [](char32_t c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool passes_bidi_rule(const std::vector<std::u32string>& labels, BidiClassifier bidi_class) {
  std::vector<std::vector<BidiClass>> classes;
  bool bidi_domain = false;
  for (const auto& label : labels) {
    auto& of_label = classes.emplace_back();
    for (char32_t c : label) {
      of_label.push_back(bidi_class(c));
      bidi_domain = bidi_domain || is_rtl_class(of_label.back());
    }
  }
  // Only a domain with a right-to-left label is a Bidi domain name; others are not checked.
  if (!bidi_domain)
    return true;
  bool after_rtl_label = false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty())
      continue;  // the root label after a final full stop, or an empty one the URL allows
    // A number label shown before the right-to-left part cannot be reordered into it.
    const bool exempt = !after_rtl_label && is_ascii_digits(labels[i]);
    if (!exempt && !label_meets_bidi_rule(classes[i]))
      return false;
    after_rtl_label =
        after_rtl_label || std::any_of(classes[i].begin(), classes[i].end(), is_rtl_class);
  }
  return true;
}

bool is_nested_ace_label(std::u32string_view decoded_label) {
  auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; };
  return decoded_label.size() >= 4 && lower(decoded_label[0]) == 'x' &&
         lower(decoded_label[1]) == 'n' && decoded_label[2] == '-' && decoded_label[3] == '-';
}

std::vector<std::u32string> unicode_labels(std::string_view utf8_domain) {
  std::vector<std::u32string> labels(1);
  std::size_t i = 0;
  while (i < utf8_domain.size()) {
    std::size_t subpart = 1;
    const std::size_t length = detail::utf8_sequence(utf8_domain, i, &subpart);
    char32_t c = 0xFFFD;
    if (length != 0) {
      const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(utf8_domain[at]); };
      c = length == 1 ? byte(i) : byte(i) & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += length != 0 ? length : subpart;
    if (c == '.')
      labels.emplace_back();
    else
      labels.back().push_back(c);
  }
  return labels;
}

}  // namespace quorvane::url
