// Update manifests from outside: any JSON must be read into a manifest or refused with a message,
// and a manifest must always give an entry or the none-of-the-keys error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "services/updater/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded())
    return 0;
  auto manifest = quorvane::updater::read_manifest(json);
  if (!manifest) {
    if (manifest.error().message.empty())
      std::abort();
    return 0;
  }
  auto entry = quorvane::updater::select_platform_entry(*manifest,
                                                        {"windows-x86_64-nsis", "windows-x86_64"});
  if (!entry && entry.error().message.empty())
    std::abort();
  (void)manifest->version.to_string();
  return 0;
}
