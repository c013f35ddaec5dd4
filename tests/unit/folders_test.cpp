/*
 * Tests how config_folder and download_folder find their folders under a private HOME that each
 * test builds in the temporary directory. XDG_CONFIG_HOME and XDG_DOWNLOAD_DIR are cleared before
 * each test, so only what a test sets applies. download_folder reads .config/user-dirs.dirs below
 * that HOME, which user_dirs rewrites before each case. The XDG_DOWNLOAD_DIR environment value
 * counts only when the file gives nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os/os.h"

namespace quorvane::os {
namespace {

namespace fs = std::filesystem;

class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder's name keeps test processes running at the same time from
    // sharing one HOME, and remove_all clears whatever an earlier run with the same id left
    // behind.
    home_ = fs::temp_directory_path() / ("folders-test-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DOWNLOAD_DIR");
  }
  void TearDown() override { fs::remove_all(home_); }
  // std::ofstream truncates by default, so each case reads only its own text. The temporary stream
  // closes at the end of the statement, before download_folder reads the file.
  void user_dirs(const std::string& text) {
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << text;
  }
  fs::path home_;
};

TEST_F(UserFolders, ConfigFolderFollowsTheBaseDirectoryRules) {
  EXPECT_EQ(config_folder(), home_ / ".config");
  ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  EXPECT_EQ(config_folder(), fs::path("/srv/config"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // relative values are ignored
  EXPECT_EQ(config_folder(), home_ / ".config");
  ::unsetenv("HOME");
  // At this point XDG_CONFIG_HOME is still relative and HOME is gone, so no folder can be formed.
  EXPECT_EQ(config_folder(), std::nullopt);
}

TEST_F(UserFolders, DownloadFolderReadsUserDirs) {
  struct Case {
    const char* file;
    std::optional<fs::path> expected;  // relative: below HOME
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("Downloads")},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       fs::path("Téléchargements")},
      {"XDG_DOWNLOAD_DIR=\"/srv/./downloads/\"\n", fs::path("/srv/downloads")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", fs::path("")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", fs::path("My \"Files\"")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", fs::path("b")},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/indented\"\r\n", fs::path("indented")},
      {"XDG_DOWNLOAD_DIR=\"relative/path\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEfoo\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/other\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    user_dirs(c.file);
    // Expected paths are written relative to HOME because its path is known only at run time. An
    // empty path stands for HOME itself (the "$HOME/" case) and a relative one is joined below it,
    // so "Downloads" becomes home_/Downloads. Absolute paths and nullopt are compared unchanged.
    auto expected = c.expected;
    if (expected && expected->empty())
      expected = home_;
    else if (expected && expected->is_relative())
      expected = home_ / *expected;
    EXPECT_EQ(download_folder(), expected) << "Case: " << c.file;
  }
}

TEST_F(UserFolders, DownloadFolderFallsBackToTheEnvironment) {
  EXPECT_EQ(download_folder(), std::nullopt);  // no user-dirs.dirs at all
  ::setenv("XDG_DOWNLOAD_DIR", "/srv/dl", 1);
  EXPECT_EQ(download_folder(), fs::path("/srv/dl"));
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");  // the file wins
  EXPECT_EQ(download_folder(), home_ / "Downloads");
}

}  // namespace
}  // namespace quorvane::os
