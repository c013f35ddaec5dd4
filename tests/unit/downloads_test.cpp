#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/downloads.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("downloads-test-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

  fs::path folder_;
};

TEST_F(DownloadFolder, UniquePathNamesTheFirstFreeSlot) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  } cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report (1).pdf"},
      {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
      {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (1).pdf"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive (1).tar.gz"},
      {{".env"}, ".env", " (1).env"},
      {{"README"}, "README", "README (1)"},
      {{"notes."}, "notes.", "notes (1)."},
      {{"report.pdf"}, "Report.pdf", "Report.pdf"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const auto& name : c.existing)
      touch(name);
    EXPECT_EQ(unique_download_path(folder_, c.name), folder_ / c.expected) << "Case: " << c.name;
  }
}

TEST_F(DownloadFolder, FoldersAndDanglingLinksCountAsTaken) {
  fs::create_directory(folder_ / "data.csv");
  fs::create_symlink(folder_ / "nowhere", folder_ / "data (1).csv");
  EXPECT_EQ(unique_download_path(folder_, "data.csv"), folder_ / "data (2).csv");
}

TEST(DownloadContainment, ComparesNormalisedComponents) {
  const fs::path folder = "/home/ann/Downloads";
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"/home/ann/Downloads/report.pdf", true},
      {"/home/ann/Downloads/sub/report.pdf", true},
      {"/home/ann/Downloads/./report.pdf", true},
      {"/home/ann//Downloads/report.pdf", true},
      {"/home/ann/Downloads/../.bashrc", false},
      {"/home/ann/Downloads/sub/../../.bashrc", false},
      {"/home/ann/Downloads/../Downloads/report.pdf", true},
      {"/home/ann/Downloads", false},
      {"/home/ann/Downloads/", false},
      {"/home/ann/DownloadsX/report.pdf", false},
      {"/home/ann/Download/report.pdf", false},
      {"Downloads/report.pdf", false},
      {"report.pdf", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lies_inside_folder(c.path, folder), c.inside) << "Case: " << c.path;
  EXPECT_TRUE(lies_inside_folder("/home/ann/Downloads/a", "/home/ann/Downloads/"));
  EXPECT_TRUE(lies_inside_folder("/home/ann/Downloads/a", "/home/ann/x/../Downloads"));
}

TEST(DownloadFileName, FallsBackWhenTheLastComponentIsNoUsableName) {
  struct Case {
    const char* proposed;
    const char* name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"/tmp/WebKit/report.pdf", "report.pdf"},
      {"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"bad\xFFname.pdf", "download"},
      {"", "download"},
      {"/tmp/", "download"},
      {"..", "download"},
      {"/tmp/x/..", "download"},
      {".", "download"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_file_name(c.proposed), c.name) << "Case: " << c.proposed;
}

}  // namespace
}  // namespace quorvane
