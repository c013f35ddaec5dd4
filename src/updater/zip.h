#pragma once
// A small ZIP reader for installer archives: stored and deflated entries, read from memory, with
// every offset and length checked against the archive. Entries may not overlap one another, and an
// archive holds at most 4096 entries unpacking to at most 4 GiB in all. Entries are unpacked only
// inside the given folder: a name that is absolute, has a drive letter, a backslash, a ".." step
// or a NUL byte, or that Windows cannot hold as written (a device name such as "CON" or "aux.txt",
// a component ending in a dot or a space) is refused before anything of the archive is written.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error.h"

namespace quorvane::updater {

struct ZipEntry {
  std::string name;  // as stored, "/"-separated
  bool is_directory = false;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t data_offset = 0;  // where the entry's data starts in the archive
};

// Reads the central directory. Errors: "invalid ZIP archive: ..." naming the fault.
[[nodiscard]] Expected<std::vector<ZipEntry>> read_zip_directory(std::span<const std::uint8_t> zip);

// The entry's data, inflated and checked against its size and CRC-32.
[[nodiscard]] Expected<std::vector<std::uint8_t>> read_zip_entry(std::span<const std::uint8_t> zip,
                                                                 const ZipEntry& entry);

// The relative path an entry name stands for, or an error when it would leave the folder.
[[nodiscard]] Expected<std::filesystem::path> safe_entry_path(std::string_view name);

// Unpacks every entry into `folder` (which must exist). All names are checked first, so a
// refused archive writes nothing; files are created new, never overwritten.
[[nodiscard]] Expected<void> unpack_zip(std::span<const std::uint8_t> zip,
                                        const std::filesystem::path& folder);

}  // namespace quorvane::updater
