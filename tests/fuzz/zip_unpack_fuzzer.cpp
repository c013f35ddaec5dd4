// Unpacking an archive from outside into a scratch folder: whatever the archive says, nothing may
// appear beside that folder, nothing written may be a link, and an archive with a refused name
// writes nothing at all.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "updater/zip.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch_parent() {
  static const fs::path parent = [] {
    std::string pattern = (fs::temp_directory_path() / "zip-unpack-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      std::abort();
    std::atexit([] { fs::remove_all(scratch_parent()); });
    return fs::path(pattern);
  }();
  return parent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::updater;
  std::span<const std::uint8_t> zip(data, size);
  auto entries = read_zip_directory(zip);
  if (!entries)
    return 0;
  bool names_ok = true;
  for (const auto& entry : *entries)
    names_ok &= safe_entry_path(entry.name).has_value();

  const fs::path& parent = scratch_parent();
  const fs::path folder = parent / "out";
  fs::create_directory(folder);
  (void)unpack_zip(zip, folder);

  for (const auto& item : fs::directory_iterator(parent))
    if (item.path() != folder)
      std::abort();
  std::size_t written = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_symlink())
      std::abort();
    ++written;
  }
  if (!names_ok && written != 0)
    std::abort();
  fs::remove_all(folder);
  return 0;
}
