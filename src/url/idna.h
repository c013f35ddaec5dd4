#pragma once
// Domain to ASCII (UTS #46, non-transitional), as the URL Standard uses it. Declared here so the
// URL parser stays portable; each platform defines it (ICU on Linux, IdnToAscii on Windows).

#include <expected>
#include <string>
#include <string_view>

namespace quorvane::url {

// Input: a percent-decoded, UTF-8 domain. Output: the ASCII domain (lower case), or failure.
// be_strict follows the URL Standard's "beStrict" (UseSTD3ASCIIRules, VerifyDnsLength,
// CheckHyphens). The host parser answers plain ASCII names without an "xn--" label itself and
// calls this only for the rest.
[[nodiscard]] std::expected<std::string, std::string> idna_to_ascii(std::string_view domain,
                                                                    bool be_strict);

}  // namespace quorvane::url
