// application/x-www-form-urlencoded: whatever is parsed serialises to text that parses back to the
// same pairs (the deep-link callback query is rebuilt this way).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pairs = quorvane::url::parse_form_urlencoded(input);
  const auto text = quorvane::url::serialize_form_urlencoded(pairs);
  if (quorvane::url::parse_form_urlencoded(text) != pairs)
    std::abort();
  (void)quorvane::url::percent_decode(input);
  (void)quorvane::url::percent_encode(input, quorvane::url::EncodeSet::Component);
  return 0;
}
