/*
 * Tests the download helpers and the download hook. unique_download_path picks a free "name (n)"
 * in a folder. lies_inside_folder compares normalised path components. download_file_name picks a
 * usable last component. handle_download moves engine-proposed destinations into the user's
 * download folder and records them in the shared navigation state until the download finishes. The
 * fixtures build a temporary folder for each test and, for the hook, a config home whose user-dirs
 * file names that folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "app/downloads.h"
#include "navigation/shared.h"
#include "support/recording_app.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class DownloadFolder : public ::testing::Test {
 protected:
  // The folder name includes the test name and the process id so that concurrent runs do not
  // collide. remove_all first clears any leftovers.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("downloads-test-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Creates, or overwrites, a one-byte file so that the name counts as taken.
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

  fs::path folder_;
};

// n counts from 1, and the first free number fills any gap: (1) is used when only (2) exists. The
// suffix goes before the first dot, so "archive.tar.gz" becomes "archive (1).tar.gz" and ".env"
// becomes " (1).env". A name without a dot gets the suffix at its end. Existing names are compared
// case-sensitively, so "Report.pdf" stays free beside "report.pdf".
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
    // The folder is emptied before each case so that only that case's files exist.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const auto& name : c.existing)
      touch(name);
    EXPECT_EQ(app::unique_download_path(folder_, c.name), folder_ / c.expected)
        << "Case: " << c.name;
  }
}

// A directory and a dangling symlink both hold their names, so the check for a taken name does not
// follow links.
TEST_F(DownloadFolder, FoldersAndDanglingLinksCountAsTaken) {
  fs::create_directory(folder_ / "data.csv");
  fs::create_symlink(folder_ / "nowhere", folder_ / "data (1).csv");
  EXPECT_EQ(app::unique_download_path(folder_, "data.csv"), folder_ / "data (2).csv");
}

// The comparison is lexical: "." and doubled slashes are ignored and ".." is resolved. The folder
// itself, with or without a trailing slash, is not inside it, and neither is a sibling that only
// shares a prefix, such as DownloadsX. Relative or empty paths are never inside.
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
    EXPECT_EQ(app::lies_inside_folder(c.path, folder), c.inside) << "Case: " << c.path;
  // The folder argument is normalised as well, including a trailing slash or a ".." within it.
  EXPECT_TRUE(app::lies_inside_folder("/home/ann/Downloads/a", "/home/ann/Downloads/"));
  EXPECT_TRUE(app::lies_inside_folder("/home/ann/Downloads/a", "/home/ann/x/../Downloads"));
}

// The name is the last component of the proposed path. Invalid UTF-8, an empty path, ".", ".." or
// a trailing slash all give "download".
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
    EXPECT_EQ(app::download_file_name(c.proposed), c.name) << "Case: " << c.proposed;
}

// The hook as the engine drives it, with the download folder taken from the user's user-dirs.
class DownloadHook : public DownloadFolder {
 protected:
  // The config directory sits beside the download folder. XDG_CONFIG_HOME points at it, and its
  // user-dirs file sets XDG_DOWNLOAD_DIR to the test folder.
  void SetUp() override {
    DownloadFolder::SetUp();
    config_ = folder_.parent_path() / (folder_.filename().string() + "-config");
    fs::create_directories(config_);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    std::ofstream(config_ / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << folder_.string() << "\"\n";
  }
  void TearDown() override {
    fs::remove_all(config_);
    DownloadFolder::TearDown();
  }
  // Sends a Requested event that points at the proposed path, and returns the path as the handler
  // left it. The handler must accept the event.
  fs::path request(const std::string& url, fs::path proposed) {
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Requested;
    event.url = url;
    event.destination = &proposed;
    EXPECT_TRUE(app::handle_download(*app_, shared_, *window_, event));
    return proposed;
  }
  // Sends a Finished event with the given success flag and an optional final path. The handler
  // must accept it.
  void finish(const std::string& url, bool success, std::optional<fs::path> path = std::nullopt) {
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Finished;
    event.url = url;
    event.path = std::move(path);
    event.success = success;
    EXPECT_TRUE(app::handle_download(*app_, shared_, *window_, event));
  }

  fs::path config_;
  // The shared navigation state, which holds download targets keyed by URL.
  navigation::Shared shared_{*url::parse("https://app.quorvane.example/")};
  std::unique_ptr<test::RecordingApp> app_ = std::make_unique<test::RecordingApp>();
  std::shared_ptr<test::FakeWindow> window_ = app_->window;
};

TEST_F(DownloadHook, KeepsDestinationsInsideTheFolderAndMovesOthersIntoIt) {
  // Makes report.pdf taken before the first request.
  touch("report.pdf");
  // Inside the folder: used as proposed, even over an existing file.
  EXPECT_EQ(request("https://a/1", folder_ / "report.pdf"), folder_ / "report.pdf");
  // Outside, relative or escaping with "..": moved in under a free name.
  EXPECT_EQ(request("https://a/2", "/tmp/elsewhere/report.pdf"), folder_ / "report (1).pdf");
  EXPECT_EQ(request("https://a/3", "report.pdf"), folder_ / "report (1).pdf");
  // A ".." escape is moved in under its own name, because escape.sh is still free.
  EXPECT_EQ(request("https://a/4", folder_ / ".." / "escape.sh"), folder_ / "escape.sh");
  // A path with no usable last component is saved as "download".
  EXPECT_EQ(request("https://a/5", "/tmp/x/.."), folder_ / "download");

  // Each destination is remembered until its download ends, and only then forgotten.
  EXPECT_EQ(shared_.remove_download_target("https://a/2"), folder_ / "report (1).pdf");
  // A failed download also forgets its entry.
  finish("https://a/3", false);
  EXPECT_EQ(shared_.remove_download_target("https://a/3"), std::nullopt);
  finish("https://a/4", true, folder_ / "escape.sh");
  finish("https://a/5", true);
  EXPECT_EQ(shared_.remove_download_target("https://a/5"), std::nullopt);
  // Finishing a URL that was never requested is still accepted.
  finish("https://never-requested/", true);
}

// The second request finds one.bin taken, gets "one (1).bin", and replaces the first request's
// entry for the same URL.
TEST_F(DownloadHook, ASecondDownloadOfTheSameUrlReplacesTheFirstsEntry) {
  request("https://a/file", "/tmp/one.bin");
  touch("one.bin");
  request("https://a/file", "/tmp/one.bin");
  EXPECT_EQ(shared_.remove_download_target("https://a/file"), folder_ / "one (1).bin");
}

TEST_F(DownloadHook, WithoutADownloadFolderTheEnginesDestinationStays) {
  // With no user-dirs file and no XDG_DOWNLOAD_DIR, the hook finds no download folder.
  fs::remove(config_ / "user-dirs.dirs");
  ::unsetenv("XDG_DOWNLOAD_DIR");
  EXPECT_EQ(request("https://a/1", "/var/tmp/report.pdf"), fs::path("/var/tmp/report.pdf"));
  EXPECT_EQ(shared_.remove_download_target("https://a/1"), fs::path("/var/tmp/report.pdf"));

  // An engine that proposes only a name: its own folder, under a free name; with no folder of
  // its own either, the download is refused rather than saved relative to the working directory.
  fs::path proposed = "report.pdf";
  shell::DownloadEvent event;
  event.url = "https://a/2";
  event.destination = &proposed;
  // The engine's own folder is used when the user has no download folder.
  event.engine_folder = folder_;
  touch("report.pdf");
  EXPECT_TRUE(app::handle_download(*app_, shared_, *window_, event));
  EXPECT_EQ(proposed, folder_ / "report (1).pdf");
  proposed = "report.pdf";
  event.engine_folder.clear();
  // With neither folder the hook refuses, returning false.
  EXPECT_FALSE(app::handle_download(*app_, shared_, *window_, event));
}

}  // namespace
}  // namespace quorvane
