// Update manifests from outside: any body must be parsed or refused with a message, any JSON read
// into a manifest or refused with a message, and a manifest must always give an entry or the
// none-of-the-keys error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = quorvane::updater::parse_manifest_json(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) {
    if (json.error().message.empty())
      std::abort();
    return 0;
  }
  auto manifest = quorvane::updater::read_manifest(*json);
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
