// Domain to ASCII with ICU's UTS #46 implementation, the one browser engines use. libidn2 was the
// first choice, but it applies the IDNA2008 code point tables after the UTS #46 mapping and so
// refuses names that UTS #46 accepts (symbols such as U+2603 SNOWMAN), which the URL Standard
// requires to parse.
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <string>
#include <vector>

#include "url/idna.h"

namespace quorvane::url {
namespace {

const UIDNA* uts46(bool be_strict) {
  // ICU documents a UTS #46 instance as immutable and safe to share between threads.
  auto open = [](uint32_t options) -> const UIDNA* {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  };
  constexpr uint32_t kBase =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  static const UIDNA* const lenient = open(kBase);
  static const UIDNA* const strict = open(kBase | UIDNA_USE_STD3_RULES);
  return be_strict ? strict : lenient;
}

BidiClass icu_bidi_class(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_LEFT_TO_RIGHT:
      return BidiClass::L;
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
      return BidiClass::R_AL;
    case U_ARABIC_NUMBER:
      return BidiClass::AN;
    case U_EUROPEAN_NUMBER:
      return BidiClass::EN;
    case U_EUROPEAN_NUMBER_SEPARATOR:
      return BidiClass::ES;
    case U_COMMON_NUMBER_SEPARATOR:
      return BidiClass::CS;
    case U_EUROPEAN_NUMBER_TERMINATOR:
      return BidiClass::ET;
    case U_OTHER_NEUTRAL:
      return BidiClass::ON;
    case U_BOUNDARY_NEUTRAL:
      return BidiClass::BN;
    case U_DIR_NON_SPACING_MARK:
      return BidiClass::NSM;
    default:
      return BidiClass::Other;
  }
}

// The domain's labels in Unicode form ("xn--" labels decoded), from ICU's own ToUnicode.
std::vector<std::u32string> decoded_labels(const UIDNA* idna, std::string_view domain) {
  std::string output(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                output.data(), static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status))
      break;
    output.resize(static_cast<std::size_t>(length));
    return unicode_labels(output);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> idna_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  if (!idna)
    return std::unexpected("ICU has no UTS #46 support");
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
    return std::unexpected("domain too long");
  std::string output(domain.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               output.data(), static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status))
      return std::unexpected(u_errorName(status));
    uint32_t errors = info.errors;
    if (!be_strict) {
      // CheckHyphens and VerifyDnsLength are off unless strict.
      errors &= ~static_cast<uint32_t>(
          UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
          UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
    }
    // ICU reports a label that decodes to "xn--..." only as hyphens in the third and fourth
    // places, and its Bidi check holds a label of digits before a right-to-left one to the rule.
    // Both need the decoded labels; only names with those findings pay for decoding.
    const bool hyphens_3_4 = !be_strict && (info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0;
    if (errors == UIDNA_ERROR_BIDI || (errors == 0 && hyphens_3_4)) {
      const auto labels = decoded_labels(idna, domain);
      if (labels.empty())
        return std::unexpected("not a valid internationalised domain name");
      if (hyphens_3_4 && std::any_of(labels.begin(), labels.end(),
                                     [](const auto& label) { return is_nested_ace_label(label); }))
        return std::unexpected("a label decodes to another \"xn--\" label");
      if (errors == UIDNA_ERROR_BIDI && passes_bidi_rule(labels, icu_bidi_class))
        errors = 0;
    }
    if (errors != 0)
      return std::unexpected("not a valid internationalised domain name");
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
  return std::unexpected("domain too long");
}

}  // namespace quorvane::url
