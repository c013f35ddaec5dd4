#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>
#include <set>

#include "support/update_fixtures.h"
#include "updater/zip.h"

namespace quorvane::updater {
namespace {

using nlohmann::json;

// Every file and folder below `root`, relative, as text.
std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    out.insert(std::filesystem::relative(e.path(), root).generic_string());
  return out;
}

TEST(ZipUnpack, WritesStoredAndDeflatedEntriesAndFolders) {
  test::TempDir dir;
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7)
    big[i] = static_cast<char>('a' + i % 26);
  auto zip = test::make_zip(
      dir.path(), json::array({
                      {{"name", "setup.exe"}, {"text", "MZ installer"}, {"method", "store"}},
                      {{"name", "docs/"}},
                      {{"name", "docs/readme.txt"}, {"text", big}},
                      {{"name", "./dot/./file"}, {"text", "dot"}},
                      // Close to deflate's best ratio: the size bound must not refuse it.
                      {{"name", "repeat.bin"}, {"text", std::string(4 << 20, 'a')}},
                      // Close to device names, but ordinary files on Windows.
                      {{"name", "console.exe"}, {"text", "c"}},
                      {{"name", "com10.txt"}, {"text", "c"}},
                      {{"name", "lpt/auxiliary.txt"}, {"text", "c"}},
                      {{"name", ".hidden"}, {"text", "c"}},
                  }));
  auto out = dir.path() / "out";
  std::filesystem::create_directory(out);
  ASSERT_TRUE(unpack_zip(zip, out));
  EXPECT_EQ(tree(out), (std::set<std::string>{"setup.exe", "docs", "docs/readme.txt", "dot",
                                              "dot/file", "repeat.bin", "console.exe", "com10.txt",
                                              "lpt", "lpt/auxiliary.txt", ".hidden"}));
  EXPECT_EQ(std::filesystem::file_size(out / "repeat.bin"), 4u << 20);
  EXPECT_EQ(test::read_file_text(out / "docs/readme.txt"), big);
  EXPECT_EQ(test::read_file_text(out / "setup.exe"), "MZ installer");
}

TEST(ZipUnpack, RefusesEveryEscapeAndWritesNothing) {
  const char* names[] = {
      "../evil.exe",
      "a/../../evil.exe",
      "/etc/evil.exe",
      "//server/share/evil.exe",
      "C:/evil.exe",
      "C:evil.exe",
      "..\\evil.exe",
      "a\\..\\..\\evil.exe",
      "\\evil.exe",
      "a/..",
      "setup.exe:stream",
      "..",
      // Names Windows cannot hold as written: devices, and names it would silently shorten.
      "CON",
      "con.txt",
      "aux.tar.gz",
      "docs/NUL",
      "Lpt9.exe",
      "COM1/setup.exe",
      "nul .txt",
      "com\xC2\xB9.exe",
      "setup.exe.",
      "setup.exe ",
      "docs./setup.exe",
      "docs /setup.exe",
  };
  for (const char* name : names) {
    test::TempDir dir;
    auto out = dir.path() / "nested" / "out";
    std::filesystem::create_directories(out);
    // A harmless entry first, so a reader that writes as it goes would leave it behind.
    auto zip = test::make_zip(dir.path(), json::array({{{"name", "first.exe"}, {"text", "MZ"}},
                                                       {{"name", name}, {"text", "escaped"}}}));
    auto r = unpack_zip(zip, out);
    ASSERT_FALSE(r) << "Case: " << name;
    EXPECT_NE(r.error().message.find("refusing ZIP entry"), std::string::npos) << r.error().message;
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"nested", "nested/out"}))
        << "Case: " << name;
  }
}

TEST(ZipUnpack, RefusesDamagedArchivesWithAClearError) {
  test::TempDir dir;
  auto good = test::make_zip(
      dir.path(), json::array({{{"name", "setup.exe"}, {"text", std::string(5000, 'z')}}}));
  auto out = dir.path() / "out";
  std::filesystem::create_directory(out);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"local header only", {good.begin(), good.begin() + 30}});
  cases.push_back({"truncated before the directory", {good.begin(), good.end() - 30}});
  auto corrupt = good;
  corrupt[40] ^= 0xFF;  // inside the deflated data
  cases.push_back({"corrupt data", corrupt});
  auto bad_offset = good;
  bad_offset[bad_offset.size() - 6] = 0xF0;  // central directory offset far past the end
  cases.push_back({"directory offset outside", bad_offset});
  // A few kilobytes that claim to inflate to 4 GiB: refused before anything is allocated.
  auto huge = good;
  std::size_t eocd = huge.size() - 22;
  std::size_t directory = huge[eocd + 16] | huge[eocd + 17] << 8 | huge[eocd + 18] << 16 |
                          std::size_t{huge[eocd + 19]} << 24;
  for (int i = 0; i < 4; ++i)
    huge[directory + 24 + i] = i == 0 ? 0xFE : 0xFF;
  cases.push_back({"declared size beyond deflate's reach", huge});
  for (const auto& c : cases) {
    auto r = unpack_zip(c.bytes, out);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message.rfind("invalid ZIP archive: ", 0), 0u)
        << c.name << ": " << r.error().message;
  }
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

// Builds an archive by hand: each local record holds `data` as stored by `method` (declaring
// `size` unpacked bytes, the data's length by default), and each directory entry points at one
// of the records, so that several may share one. A record with `inside_at` is not written: its
// bytes are already part of another record's data, at that offset of the archive.
struct LocalRecord {
  LocalRecord(std::string d, std::uint16_t m = 0, std::uint32_t s = 0xFFFFFFFF,
              std::optional<std::uint32_t> at = std::nullopt)
      : data(std::move(d)), method(m), size(s), inside_at(at) {}
  std::string data;
  std::uint16_t method;
  std::uint32_t size;
  std::optional<std::uint32_t> inside_at;
};
struct DirectoryEntry {
  std::string name;
  std::size_t record;
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}
std::uint32_t size_of(const LocalRecord& r) {
  return r.size == 0xFFFFFFFF ? static_cast<std::uint32_t>(r.data.size()) : r.size;
}

// A local header with a one-byte name, then the data.
std::vector<std::uint8_t> local_bytes(const LocalRecord& r) {
  std::vector<std::uint8_t> out;
  put32(out, 0x04034b50);
  put16(out, 20), put16(out, 0), put16(out, r.method), put32(out, 0);
  put32(out, crc_of(r.data)), put32(out, static_cast<std::uint32_t>(r.data.size()));
  put32(out, size_of(r));
  put16(out, 1), put16(out, 0);
  out.push_back('x');  // the reader goes by the directory's names
  out.insert(out.end(), r.data.begin(), r.data.end());
  return out;
}

std::vector<std::uint8_t> build_zip(const std::vector<LocalRecord>& records,
                                    const std::vector<DirectoryEntry>& directory) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> offsets;
  for (const auto& r : records) {
    offsets.push_back(r.inside_at.value_or(static_cast<std::uint32_t>(out.size())));
    if (!r.inside_at) {
      auto bytes = local_bytes(r);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  auto directory_offset = static_cast<std::uint32_t>(out.size());
  for (const auto& e : directory) {
    const auto& r = records[e.record];
    put32(out, 0x02014b50);
    put16(out, 20), put16(out, 20), put16(out, 0), put16(out, r.method), put32(out, 0);
    put32(out, crc_of(r.data)), put32(out, static_cast<std::uint32_t>(r.data.size()));
    put32(out, size_of(r));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    put32(out, 0), put32(out, offsets[e.record]);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  auto directory_size = static_cast<std::uint32_t>(out.size()) - directory_offset;
  auto count = static_cast<std::uint32_t>(directory.size());
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, count), put16(out, count);
  put32(out, directory_size), put32(out, directory_offset), put16(out, 0);
  return out;
}

TEST(ZipUnpack, RefusesArchivesThatUnpackFarBeyondTheirSize) {
  const std::string payload(64 << 10, 'p');
  // Many entries, each its own small record.
  auto many = [](std::size_t count) {
    std::vector<LocalRecord> records(count, LocalRecord{"", 0});
    std::vector<DirectoryEntry> directory;
    for (std::size_t i = 0; i < count; ++i)
      directory.push_back({"f" + std::to_string(i), i});
    return build_zip(records, directory);
  };
  // Declared sizes the deflate bound allows for ~2.2 MiB of input each, 4.4 GiB together; the
  // data is never inflated, the directory alone is refused.
  const std::uint32_t big = 2200u << 20;
  const std::string compressed((big / 1032) + 1, '\0');

  struct Case {
    const char* name;
    std::vector<std::uint8_t> zip;
    const char* error;  // part of the message; nullptr: accepted
  } cases[] = {
      {"two entries sharing one record", build_zip({{payload}}, {{"a.bin", 0}, {"b.bin", 0}}),
       "overlap"},
      {"an entry inside another's data",
       [] {
         // The outer record's data begins with a whole record of its own, at 30 + 1.
         LocalRecord inner{"inner", 0, 0xFFFFFFFF, 31};
         auto inner_bytes = local_bytes(inner);
         LocalRecord outer{std::string(inner_bytes.begin(), inner_bytes.end()) + "tail"};
         return build_zip({outer, inner}, {{"outer.bin", 0}, {"inner.txt", 1}});
       }(),
       "overlap"},
      {"4097 entries", many(4097), "4097 entries"},
      {"4096 entries", many(4096), nullptr},
      {"4.4 GiB declared in all",
       build_zip({{compressed, 8, big}, {compressed, 8, big}}, {{"a.bin", 0}, {"b.bin", 1}}),
       "unpack to more than 4294967296 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = read_zip_directory(c.zip);
    if (!c.error) {
      EXPECT_TRUE(entries) << entries.error().message;
      continue;
    }
    if (entries) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_EQ(entries.error().message.rfind("invalid ZIP archive: ", 0), 0u);
    EXPECT_NE(entries.error().message.find(c.error), std::string::npos) << entries.error().message;
    test::TempDir dir;
    EXPECT_FALSE(unpack_zip(c.zip, dir.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(ZipUnpack, EveryTruncationFailsCleanly) {
  test::TempDir dir;
  auto good = test::make_zip(dir.path(), json::array({{{"name", "a.exe"}, {"text", "MZ 1"}},
                                                      {{"name", "b/c.msi"}, {"text", "msi"}}}));
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::span<const std::uint8_t> cut(good.data(), n);
    auto entries = read_zip_directory(cut);
    if (!entries)
      continue;
    for (const auto& e : *entries)
      (void)read_zip_entry(cut, e);
  }
  SUCCEED();
}

}  // namespace
}  // namespace quorvane::updater
