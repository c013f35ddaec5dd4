// URL parsing with and without a base. Whatever parses must serialise to text that parses again to
// the same URL, so a stored or forwarded href never changes meaning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void check_round_trip(const quorvane::url::Url& url) {
  const std::string href = url.href();
  auto again = quorvane::url::parse(href);
  if (!again || again->href() != href)
    std::abort();
  // The accessors and the origin must be usable on anything that parsed.
  (void)url.origin().serialize();
  (void)url.host();
  (void)url.path();
  (void)url.port_or_default();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a base.
  if (auto url = quorvane::url::parse(input))
    check_round_trip(*url);
  // With a base: the text before the first NUL is the base, the rest the input.
  if (auto split = input.find('\0'); split != std::string_view::npos) {
    if (auto base = quorvane::url::parse(input.substr(0, split))) {
      if (auto url = quorvane::url::parse(input.substr(split + 1), *base))
        check_round_trip(*url);
    }
  } else {
    static const auto site = quorvane::url::parse("https://app.quorvane.example/");
    if (auto url = quorvane::url::parse(input, *site))
      check_round_trip(*url);
  }
  return 0;
}
