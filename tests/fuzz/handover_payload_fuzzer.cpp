// Hand-over payloads come from another process: any bytes of either kind must decode, and what
// the program itself sends must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/handover_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::services;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto current = decode_handover(HANDOVER_KIND, bytes);
  auto legacy = decode_handover(LEGACY_HANDOVER_KIND, bytes);
  if (!current || !legacy)
    std::abort();
  if (to_valid_utf8(to_valid_utf8(bytes)) != to_valid_utf8(bytes))
    std::abort();
  auto again =
      decode_handover(HANDOVER_KIND, encode_handover(current->working_directory, current->args));
  if (!again || *again != *current)
    std::abort();
  return 0;
}
