// ZIP archives from outside: the directory reader and the entry reader must stay inside the
// buffer whatever the offsets and sizes say, and no accepted entry name may leave the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "updater/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> zip(data, size);
  auto entries = quorvane::updater::read_zip_directory(zip);
  if (!entries)
    return 0;
  for (const auto& entry : *entries) {
    if (auto path = quorvane::updater::safe_entry_path(entry.name)) {
      if (path->is_absolute() || path->has_root_name() || path->has_root_directory())
        std::abort();
      for (const auto& part : *path)
        if (part == "..")
          std::abort();
    }
    // No size bound here: the reader itself refuses a size deflate can't reach from the input.
    (void)quorvane::updater::read_zip_entry(zip, entry);
  }
  return 0;
}
