#include "updater/zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <system_error>

#include "os/installer.h"

namespace quorvane::updater {
namespace {

constexpr std::uint32_t END_OF_CENTRAL_DIRECTORY = 0x06054b50;
constexpr std::uint32_t CENTRAL_FILE_HEADER = 0x02014b50;
constexpr std::uint32_t LOCAL_FILE_HEADER = 0x04034b50;
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
// Deflate cannot expand by more than this: a 258-byte match costs at least two bits. The entry
// reader allocates the declared size up front, so a size beyond it is refused before that.
constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;
// An update archive has to carry one installer, perhaps with a few notes beside it. The bounds
// below are far beyond any real release, yet keep a small hostile archive from creating files
// without end or filling the disk: 4096 entries, and 4 GiB unpacked in all, the most a single
// entry of an archive without ZIP64 can hold.
constexpr std::size_t MAX_ENTRIES = 4096;
constexpr std::uint64_t MAX_TOTAL_UNPACKED = std::uint64_t{4} << 30;

Error invalid(const std::string& why) {
  return Error(ErrorKind::Update, "invalid ZIP archive: " + why);
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Whether [at, at + len) lies inside a buffer of `size` bytes, without overflow.
bool fits(std::uint64_t size, std::uint64_t at, std::uint64_t len) {
  return at <= size && len <= size - at;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Windows opens a device instead of a file for these names, with or without an extension
// ("nul.txt" is the device too), and treats the superscript digits as digits.
bool is_windows_device_name(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.remove_suffix(1);
  for (std::string_view device : {"con", "prn", "aux", "nul"}) {
    if (equals_ignoring_ascii_case(stem, device))
      return true;
  }
  for (std::string_view device : {"com", "lpt"}) {
    if (stem.size() < 4 || !equals_ignoring_ascii_case(stem.substr(0, 3), device))
      continue;
    std::string_view digit = stem.substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9')
      return true;
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3")  // UTF-8 of ¹ ² ³
      return true;
  }
  return false;
}

}  // namespace

Expected<std::vector<ZipEntry>> read_zip_directory(std::span<const std::uint8_t> zip) {
  if (zip.size() < EOCD_SIZE)
    return std::unexpected(invalid("too short to hold a central directory"));
  // The end record sits in the last 22 + 65535 bytes (its comment is at most 65535 bytes long).
  std::size_t lowest = zip.size() > EOCD_SIZE + 0xFFFF ? zip.size() - EOCD_SIZE - 0xFFFF : 0;
  std::optional<std::size_t> eocd;
  for (std::size_t at = zip.size() - EOCD_SIZE + 1; at-- > lowest;) {
    if (u32(zip, at) == END_OF_CENTRAL_DIRECTORY &&
        at + EOCD_SIZE + u16(zip, at + 20) == zip.size()) {
      eocd = at;
      break;
    }
  }
  if (!eocd)
    return std::unexpected(invalid("no end of central directory record"));
  std::uint16_t disk = u16(zip, *eocd + 4);
  std::uint16_t cd_disk = u16(zip, *eocd + 6);
  std::uint16_t count = u16(zip, *eocd + 10);
  std::uint32_t cd_size = u32(zip, *eocd + 12);
  std::uint32_t cd_offset = u32(zip, *eocd + 16);
  if (disk != 0 || cd_disk != 0 || u16(zip, *eocd + 8) != count)
    return std::unexpected(invalid("multi-part archives are not supported"));
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF)
    return std::unexpected(invalid("ZIP64 archives are not supported"));
  if (!fits(*eocd, cd_offset, cd_size))
    return std::unexpected(invalid("central directory outside the archive"));
  if (count > MAX_ENTRIES)
    return std::unexpected(invalid(std::to_string(count) + " entries, more than the " +
                                   std::to_string(MAX_ENTRIES) + " an update may hold"));

  std::vector<ZipEntry> entries;
  // Where each entry lies in the archive, from its local header to the end of its data.
  struct Extent {
    std::uint64_t begin, end;
    std::size_t entry;
  };
  std::vector<Extent> extents;
  std::uint64_t total_unpacked = 0;
  std::size_t at = cd_offset;
  std::size_t cd_end = std::size_t{cd_offset} + cd_size;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!fits(cd_end, at, CENTRAL_HEADER_SIZE) || u32(zip, at) != CENTRAL_FILE_HEADER)
      return std::unexpected(invalid("bad central directory entry " + std::to_string(i)));
    std::uint16_t flags = u16(zip, at + 8);
    ZipEntry entry;
    entry.method = u16(zip, at + 10);
    entry.crc32 = u32(zip, at + 16);
    entry.compressed_size = u32(zip, at + 20);
    entry.uncompressed_size = u32(zip, at + 24);
    std::uint16_t name_len = u16(zip, at + 28);
    std::uint16_t extra_len = u16(zip, at + 30);
    std::uint16_t comment_len = u16(zip, at + 32);
    std::uint32_t local_offset = u32(zip, at + 42);
    std::size_t record = CENTRAL_HEADER_SIZE + name_len + extra_len + comment_len;
    if (!fits(cd_end, at, record))
      return std::unexpected(
          invalid("central directory entry " + std::to_string(i) + " runs past the directory"));
    entry.name.assign(reinterpret_cast<const char*>(zip.data() + at + CENTRAL_HEADER_SIZE),
                      name_len);
    if (flags & 0x1)
      return std::unexpected(invalid("entry \"" + entry.name + "\" is encrypted"));
    if (entry.method != 0 && entry.method != 8)
      return std::unexpected(invalid("entry \"" + entry.name + "\" uses unsupported method " +
                                     std::to_string(entry.method)));
    if (entry.compressed_size == 0xFFFFFFFF || entry.uncompressed_size == 0xFFFFFFFF ||
        local_offset == 0xFFFFFFFF)
      return std::unexpected(invalid("ZIP64 archives are not supported"));
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    if (!fits(zip.size(), local_offset, LOCAL_HEADER_SIZE) ||
        u32(zip, local_offset) != LOCAL_FILE_HEADER)
      return std::unexpected(invalid("bad local header for \"" + entry.name + "\""));
    std::uint64_t data = std::uint64_t{local_offset} + LOCAL_HEADER_SIZE +
                         u16(zip, local_offset + 26) + u16(zip, local_offset + 28);
    if (!fits(zip.size(), data, entry.compressed_size))
      return std::unexpected(invalid("data of \"" + entry.name + "\" lies outside the archive"));
    if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size)
      return std::unexpected(invalid("stored entry \"" + entry.name + "\" has mismatched sizes"));
    if (entry.method == 8 &&
        entry.uncompressed_size > std::uint64_t{entry.compressed_size} * MAX_DEFLATE_RATIO + 1024)
      return std::unexpected(invalid("entry \"" + entry.name + "\" declares an impossible size"));
    total_unpacked += entry.uncompressed_size;
    if (total_unpacked > MAX_TOTAL_UNPACKED)
      return std::unexpected(invalid("the entries unpack to more than " +
                                     std::to_string(MAX_TOTAL_UNPACKED) + " bytes"));
    entry.data_offset = data;
    extents.push_back({local_offset, data + entry.compressed_size, entries.size()});
    entries.push_back(std::move(entry));
    at += record;
  }
  // Several directory entries pointing into the same bytes would unpack them again and again: a
  // few kilobytes could then fill the disk.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].end)
      return std::unexpected(invalid("entries \"" + entries[extents[i - 1].entry].name +
                                     "\" and \"" + entries[extents[i].entry].name + "\" overlap"));
  }
  return entries;
}

Expected<std::vector<std::uint8_t>> read_zip_entry(std::span<const std::uint8_t> zip,
                                                   const ZipEntry& entry) {
  if (!fits(zip.size(), entry.data_offset, entry.compressed_size))
    return std::unexpected(invalid("data of \"" + entry.name + "\" lies outside the archive"));
  auto in = zip.subspan(entry.data_offset, entry.compressed_size);
  std::vector<std::uint8_t> out;
  if (entry.method == 0) {
    try {
      out.assign(in.begin(), in.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(invalid("no memory to unpack \"" + entry.name + "\""));
    }
  } else {
    try {
      out.resize(entry.uncompressed_size);
    } catch (const std::bad_alloc&) {
      return std::unexpected(invalid("no memory to unpack \"" + entry.name + "\""));
    }
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
      return std::unexpected(invalid("cannot start inflating \"" + entry.name + "\""));
    // Fed in pieces below 4 GiB because zlib counts in 32-bit lengths.
    std::size_t in_at = 0, out_at = 0;
    int rc = Z_OK;
    std::uint8_t spare = 0;  // catches output beyond the declared size
    while (rc == Z_OK) {
      std::size_t in_piece = std::min<std::size_t>(in.size() - in_at, 1u << 30);
      stream.next_in = const_cast<Bytef*>(in.data() + in_at);
      stream.avail_in = static_cast<uInt>(in_piece);
      bool room = out_at < out.size();
      std::size_t out_piece = room ? std::min<std::size_t>(out.size() - out_at, 1u << 30) : 1;
      stream.next_out = room ? out.data() + out_at : &spare;
      stream.avail_out = static_cast<uInt>(out_piece);
      rc = inflate(&stream, Z_NO_FLUSH);
      std::size_t consumed = in_piece - stream.avail_in;
      std::size_t produced = out_piece - stream.avail_out;
      in_at += consumed;
      if (!room && produced > 0) {
        rc = Z_DATA_ERROR;
        break;
      }
      out_at += produced;
      if (rc == Z_OK && consumed == 0 && produced == 0)
        rc = Z_BUF_ERROR;  // no progress: truncated data
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END || out_at != out.size())
      return std::unexpected(invalid("data of \"" + entry.name + "\" is corrupt"));
  }
  if (out.size() != entry.uncompressed_size)
    return std::unexpected(invalid("data of \"" + entry.name + "\" has the wrong size"));
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < out.size(); at += 1u << 30)
    crc = crc32(crc, out.data() + at,
                static_cast<uInt>(std::min<std::size_t>(out.size() - at, 1u << 30)));
  if (crc != entry.crc32)
    return std::unexpected(invalid("checksum mismatch in \"" + entry.name + "\""));
  return out;
}

Expected<std::filesystem::path> safe_entry_path(std::string_view name) {
  auto refuse = [&](const char* why) {
    return std::unexpected(
        Error(ErrorKind::Update, "refusing ZIP entry \"" + std::string(name) + "\": " + why));
  };
  if (name.empty())
    return refuse("empty name");
  if (name.find('\0') != name.npos)
    return refuse("NUL byte in name");
  // Windows reads a backslash as a separator and a colon as a drive or stream marker.
  if (name.find('\\') != name.npos)
    return refuse("backslash in name");
  if (name.find(':') != name.npos)
    return refuse("drive letter or stream name");
  if (name.front() == '/')
    return refuse("absolute path");
  std::filesystem::path relative;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == name.npos ? name.npos : slash - start);
    if (part == "..")
      return refuse("path leaves the folder");
    // Windows would write these under another name than the one given, or not as a file at all.
    if (part != "." && !part.empty() && (part.back() == '.' || part.back() == ' '))
      return refuse("name ends in a dot or a space");
    if (is_windows_device_name(part))
      return refuse("reserved device name");
    if (!part.empty() && part != ".")
      relative /= std::filesystem::path(std::u8string(part.begin(), part.end()));  // UTF-8 names
    if (slash == name.npos)
      break;
    start = slash + 1;
  }
  if (relative.empty())
    return refuse("names no file");
  return relative;
}

Expected<void> unpack_zip(std::span<const std::uint8_t> zip, const std::filesystem::path& folder) {
  auto entries = read_zip_directory(zip);
  if (!entries)
    return std::unexpected(entries.error());
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : *entries) {
    auto relative = safe_entry_path(entry.name);
    if (!relative)
      return std::unexpected(relative.error());
    paths.push_back(folder / *relative);
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    std::error_code ec;
    const auto& target = paths[i];
    std::filesystem::create_directories(entry.is_directory ? target : target.parent_path(), ec);
    if (ec)
      return fail(ErrorKind::Io, ec.message());
    if (entry.is_directory)
      continue;
    auto data = read_zip_entry(zip, entry);
    if (!data)
      return std::unexpected(data.error());
    if (auto written = os::write_new_file(target, *data); !written)
      return std::unexpected(written.error());
  }
  return {};
}

}  // namespace quorvane::updater
