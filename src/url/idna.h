#pragma once
// Domain to ASCII (UTS #46, non-transitional), as the URL Standard uses it. Declared here so the
// URL parser stays portable; each platform defines it (ICU on Linux, IdnToAscii on Windows).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::url {

// Input: a percent-decoded, UTF-8 domain. Output: the ASCII domain (lower case), or failure.
// be_strict follows the URL Standard's "beStrict" (UseSTD3ASCIIRules, VerifyDnsLength,
// CheckHyphens). The host parser answers plain ASCII names without an "xn--" label itself and
// calls this only for the rest.
[[nodiscard]] std::expected<std::string, std::string> idna_to_ascii(std::string_view domain,
                                                                    bool be_strict);

// The checks of domain to ASCII that both platforms' conversions need help with, written once.
// Both take the domain's labels in Unicode form: mapped, and "xn--" labels decoded.

// Bidi_Class of a code point, as far as the Bidi rule tells classes apart (R and AL alike).
enum class BidiClass { L, R_AL, AN, EN, ES, CS, ET, ON, BN, NSM, Other };
using BidiClassifier = BidiClass (*)(char32_t);

// The Bidi rule of RFC 5893 section 2 over a domain: when any label holds an R, AL or AN code
// point, every non-empty label must meet the rule's six conditions, except a label of ASCII digits
// alone that no right-to-left label precedes ("1.<Arabic>"), which RFC 5893 itself lets stand
// beside right-to-left labels.
[[nodiscard]] bool passes_bidi_rule(const std::vector<std::u32string>& labels,
                                    BidiClassifier bidi_class);

// Whether a label that decoded from Punycode starts with "xn--" again: invalid even when hyphens
// are not checked.
[[nodiscard]] bool is_nested_ace_label(std::u32string_view decoded_label);

// The labels of a UTF-8 domain in Unicode form, split at full stops; invalid UTF-8 gives U+FFFD.
[[nodiscard]] std::vector<std::u32string> unicode_labels(std::string_view utf8_domain);

}  // namespace quorvane::url
