#include <gtest/gtest.h>

#include <set>

#include "services/updater/zip.h"
#include "support/update_fixtures.h"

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
                  }));
  auto out = dir.path() / "out";
  std::filesystem::create_directory(out);
  ASSERT_TRUE(unpack_zip(zip, out));
  EXPECT_EQ(tree(out),
            (std::set<std::string>{"setup.exe", "docs", "docs/readme.txt", "dot", "dot/file",
                                   "repeat.bin"}));
  EXPECT_EQ(std::filesystem::file_size(out / "repeat.bin"), 4u << 20);
  EXPECT_EQ(test::read_file_text(out / "docs/readme.txt"), big);
  EXPECT_EQ(test::read_file_text(out / "setup.exe"), "MZ installer");
}

TEST(ZipUnpack, RefusesEveryEscapeAndWritesNothing) {
  const char* names[] = {
      "../evil.exe",      "a/../../evil.exe",
      "/etc/evil.exe",    "//server/share/evil.exe",
      "C:/evil.exe",      "C:evil.exe",
      "..\\evil.exe",     "a\\..\\..\\evil.exe",
      "\\evil.exe",       "a/..",
      "setup.exe:stream", "..",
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
