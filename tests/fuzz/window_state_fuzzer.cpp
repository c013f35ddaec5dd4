// The window-state file is outside input: any bytes either load or are rejected, and whatever
// loads writes back to text that loads to the same states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::services;
  auto states = parse_window_states(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!states)
    return 0;
  auto again = parse_window_states(serialize_window_states(*states));
  if (!again || *again != *states)
    std::abort();
  return 0;
}
