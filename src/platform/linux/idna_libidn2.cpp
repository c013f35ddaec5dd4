// Domain to ASCII with libidn2: UTS #46 non-transitional processing, as the URL Standard asks.
#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "url/idna.h"

namespace quorvane::url {

std::expected<std::string, std::string> idna_to_ascii(std::string_view domain, bool be_strict) {
  int flags = IDN2_NONTRANSITIONAL;
  if (be_strict)
    flags |= IDN2_USE_STD3_ASCII_RULES;
  std::string input(domain);
  if (input.find('\0') != std::string::npos)
    return std::unexpected("domain contains NUL");
  char* output = nullptr;
  int rc = idn2_to_ascii_8z(input.c_str(), &output, flags);
  std::unique_ptr<char, decltype(&std::free)> owned(output, &std::free);
  if (rc != IDN2_OK)
    return std::unexpected(idn2_strerror(rc));
  return std::string(output);
}

}  // namespace quorvane::url
