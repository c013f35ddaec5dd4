// Page calls arrive as text the page controls: whatever it sends, parsing and deciding must return.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const url::Url site = *url::parse("https://site.example/");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto request = services::parse_bridge_message(text, "main")) {
    (void)services::decide_invoke(*request, "key", site);
    (void)services::encode_bridge_reply(*request, {false, request->command});
  }
  return 0;
}
