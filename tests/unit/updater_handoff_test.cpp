// The hand-off: installer kinds, the temporary folder, command lines, and real starts of a test
// installer (a script that records its arguments) that end the process with exit code 0.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

#include "support/update_fixtures.h"
#include "updater/check.h"
#include "updater/handoff.h"
#include "updater/settings.h"
#include "updater/zip.h"

namespace quorvane::updater {
namespace {

using nlohmann::json;

// Tests the hand-off from downloaded bytes to a started installer. detect_installer_kind
// classifies the bytes, installer_command builds the command line, and make_update_folder creates
// a private folder under the temporary folder. unpack_zip and find_unpacked_installer choose the
// installer inside an archive. hand_off_to_installer ties these together and, when the start
// succeeds, ends the process with code 0, so that case runs under EXPECT_EXIT. The HandOff fixture
// points TMPDIR at a fresh folder for each test and restores it afterwards, and on_before_exit
// callbacks show whether the exit path was reached.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Points the system's temporary folder at a folder of the test's own.
class HandOff : public ::testing::Test {
 protected:
  // The previous TMPDIR is kept as an optional, so TearDown can unset a variable that was
  // originally absent instead of setting it to an empty string.
  void SetUp() override {
    tmp_ = std::make_unique<test::TempDir>();
    work_ = std::make_unique<test::TempDir>();
    old_tmpdir_ =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Only the product name and version matter for the folder name, which has the form
  // Quorvane-1.4.0-updater-XXXXXX.
  UpdateInfo info(InstallMode mode = InstallMode::Passive) {
    UpdateInfo i;
    i.product_name = "Quorvane";
    i.version = "1.4.0";
    i.install_mode = mode;
    return i;
  }
  // A script installer that writes its arguments, one a line, to `record`.
  std::string recording_installer(const std::filesystem::path& record) {
    // Writes to record.tmp and then moves it into place, so wait_for never reads a half-written
    // file.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + test::shell_quote(record.string() + ".tmp") +
           " && mv " + test::shell_quote(record.string() + ".tmp") + " " +
           test::shell_quote(record.string()) + "\n";
  }
  // Polls up to 200 times at 50 ms intervals, about ten seconds. If the file never appears it is
  // read anyway, and the comparison that follows fails.
  static std::string wait_for(const std::filesystem::path& file) {
    for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return test::read_file_text(file);
  }
  // TMPDIR points at the fresh tmp_ folder, so each entry found here was made by the code under
  // test during this test.
  std::vector<std::filesystem::path> update_folders() const {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(tmp_->path()))
      out.push_back(e.path());
    return out;
  }

  std::unique_ptr<test::TempDir> tmp_, work_;
  std::optional<std::string> old_tmpdir_;
};

// A zip signature counts even after other bytes ("PK00PK\x03\x04"), but a signature cut one byte
// short is refused. Every refusal, including empty input, shares a single message.
TEST(InstallerKind, RecognisedFromTheFirstBytes) {
  struct Case {
    std::string bytes;
    std::string kind;
  } cases[] = {
      {std::string("PK\x03\x04", 4), "zip"},
      {std::string("PK\x05\x06", 4), "zip"},
      {std::string("PK\x07\x08", 4), "zip"},
      {std::string("PK00PK\x03\x04", 8), "zip"},
      {std::string("PK00PK\x03", 7), "invalid"},
      {"PK\x01\x02", "invalid"},
      {"P", "invalid"},
      {"MZ", "nsis"},
      {"MZ\x90", "nsis"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "msi"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), "invalid"},
      {"%PDF-1.7", "invalid"},
      {"", "invalid"},
  };
  for (const auto& c : cases) {
    auto r = detect_installer_kind(bytes_of(c.bytes));
    // Any kind other than Zip or Nsis is printed as "msi", so the three names cover every
    // successful result.
    std::string kind = !r ? r.error().message
                          : (*r == InstallerKind::Zip    ? "zip"
                             : *r == InstallerKind::Nsis ? "nsis"
                                                         : "msi");
    EXPECT_EQ(kind, c.kind == "invalid" ? "invalid updater binary format" : c.kind) << c.bytes;
  }
}

// For NSIS the installer itself is the file to run. For MSI, msiexec is started from System32
// under the given Windows folder, or by bare name when no folder is given. installer_args follow
// the mode flags, and BasicUi adds no flag for NSIS.
TEST(InstallerCommand, ArgumentsForEachKindAndMode) {
  UpdateInfo i;
  i.install_mode = InstallMode::Passive;
  auto nsis = installer_command(InstallerKind::Nsis, "/tmp/Q/Quorvane-1.4.0-installer.exe", i,
                                "C:\\Windows");
  EXPECT_EQ(nsis.file, "/tmp/Q/Quorvane-1.4.0-installer.exe");
  EXPECT_EQ(os::installer_parameters(nsis.args), "/P /UPDATE");

  auto msi = installer_command(InstallerKind::Msi, "C:\\Temp\\Q\\Quorvane-1.4.0-installer.msi", i,
                               "C:\\Windows");
  EXPECT_EQ(msi.file.string(), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(os::installer_parameters(msi.args),
            "/i \"C:\\Temp\\Q\\Quorvane-1.4.0-installer.msi\" /passive /promptrestart");
  EXPECT_EQ(installer_command(InstallerKind::Msi, "p.msi", i, std::nullopt).file, "msiexec.exe");

  struct Case {
    InstallMode mode;
    const char* nsis;
    const char* msi;
  } cases[] = {
      {InstallMode::BasicUi, "/UPDATE /D=x y", "/i \"p.msi\" /qb+ /promptrestart /D=x y"},
      {InstallMode::Quiet, "/S /UPDATE /D=x y", "/i \"p.msi\" /quiet /promptrestart /D=x y"},
      {InstallMode::Passive, "/P /UPDATE /D=x y", "/i \"p.msi\" /passive /promptrestart /D=x y"},
  };
  // The two arguments are joined with a single space, after whatever flags the mode adds.
  i.installer_args = {"/D=x", "y"};
  for (const auto& c : cases) {
    i.install_mode = c.mode;
    EXPECT_EQ(os::installer_parameters(
                  installer_command(InstallerKind::Nsis, "p.exe", i, std::nullopt).args),
              c.nsis);
    EXPECT_EQ(os::installer_parameters(
                  installer_command(InstallerKind::Msi, "p.msi", i, std::nullopt).args),
              c.msi);
  }
}

// Twenty folders in a row must each sit directly in the temporary folder, match the name pattern
// with a six-character alphanumeric suffix, be readable only by the owner, and all be distinct.
TEST_F(HandOff, FolderNamesAreFreshPrivateAndWellFormed) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto folder = make_update_folder(info());
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder->parent_path(), tmp_->path());
    EXPECT_TRUE(std::regex_match(folder->filename().string(),
                                 std::regex("Quorvane-1\\.4\\.0-updater-[A-Za-z0-9]{6}")))
        << *folder;
    struct stat st;
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    // Masks off the file-type bits, leaving only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    names.insert(folder->filename().string());
  }
  EXPECT_EQ(names.size(), 20u);
}

// None of these refusals may reach the exit path. The text-only archive holds an exe only in a
// subfolder and a top-level setup.EXE, and neither is accepted.
TEST_F(HandOff, RefusedInstallersStartNothing) {
  auto text_only =
      test::make_zip(work_->path(), json::array({{{"name", "readme.txt"}, {"text", "hi"}},
                                                 {{"name", "sub/setup.exe"}, {"text", "MZ"}},
                                                 {{"name", "setup.EXE"}, {"text", "MZ"}}}));
  auto escape =
      test::make_zip(work_->path(), json::array({{{"name", "../setup.exe"}, {"text", "MZ"}}}));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"text-only archive", text_only, "binary for the current target not found in the archive"},
      {"PDF", bytes_of("%PDF-1.7 ..."), "invalid updater binary format"},
      {"escaping archive", escape, "refusing ZIP entry \"../setup.exe\": path leaves the folder"},
  };
  for (const auto& c : cases) {
    bool cleaned = false;
    auto i = info();
    i.on_before_exit = [&] { cleaned = true; };
    auto r = hand_off_to_installer(i, c.bytes);
    EXPECT_EQ(r ? std::string("started") : r.error().message, c.error) << c.name;
    EXPECT_FALSE(cleaned) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_->path().parent_path() / "setup.exe"));
}

// Each failed start still runs on_before_exit, and the written installer is removed. Both update
// folders remain but are empty.
TEST_F(HandOff, AFailedStartRemovesTheWrittenInstallerAndKeepsTheFolder) {
  // On Linux an "MZ" file cannot be executed, so the start fails the way a refused start does.
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"MZ not a Linux program", std::strerror(ENOEXEC)},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12), std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    bool cleaned = false;
    auto i = info();
    i.on_before_exit = [&] { cleaned = true; };
    auto r = hand_off_to_installer(i, bytes_of(c.bytes));
    EXPECT_EQ(r ? std::string("started") : r.error().message, c.error);
    EXPECT_TRUE(cleaned);
  }
  // One folder per case, left behind empty.
  auto folders = update_folders();
  ASSERT_EQ(folders.size(), 2u);
  for (const auto& f : folders)
    EXPECT_TRUE(std::filesystem::is_empty(f)) << f;
}

// Something put into the update folder between the unpacking and the listing is never started:
// only a top-level file of the archive, still holding the archive's bytes, is chosen.
TEST_F(HandOff, OnlyAnInstallerTheArchiveBroughtIsChosen) {
  // The only top-level installer the archive brings is setup.msi; the exe lives in a subfolder.
  auto zip = test::make_zip(work_->path(), json::array({
                                               {{"name", "notes.txt"}, {"text", "read me"}},
                                               {{"name", "sub/a.exe"}, {"text", "MZ sub"}},
                                               {{"name", "setup.msi"}, {"text", "msi bytes"}},
                                           }));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> planted;  // after unpacking
    std::string chosen;                                        // or the error
  } cases[] = {
      {"nothing planted", {}, "setup.msi"},
      {"planted installers of both kinds", {{"a.exe", "MZ planted"}, {"0.msi", "x"}}, "setup.msi"},
      {"the entry's bytes changed",
       {{"setup.msi", "changed!!"}},
       "the installer was changed after it was unpacked"},
  };
  for (const auto& c : cases) {
    auto folder = make_update_folder(info());
    ASSERT_TRUE(folder);
    ASSERT_TRUE(unpack_zip(zip, *folder));
    // Any unpacked file of the same name is removed first, so the planted text replaces the entry
    // rather than depending on how write_file treats an existing file.
    for (const auto& [name, text] : c.planted) {
      std::filesystem::remove(*folder / name);
      test::write_file(*folder / name, text);
    }
    // Takes the archive bytes as well as the folder, so the chosen file can be compared with its
    // archive entry.
    auto found = find_unpacked_installer(zip, *folder);
    std::string got = found ? found->path.filename().string() : found.error().message;
    // Compared as a prefix, since the error may carry more text after the fixed part.
    EXPECT_TRUE(got.starts_with(c.chosen)) << c.name << ": " << got;
    if (found) {
      EXPECT_EQ(found->kind, InstallerKind::Msi) << c.name;
    }
  }
}

// The archive's top-level script is started with the passive NSIS flags plus installer_args. The
// helper in tools/ would exit 1 and is not the one chosen. The folder and all unpacked files are
// kept afterwards.
TEST_F(HandOff, StartsTheFirstTopLevelInstallerOfAnArchiveAndExitsZero) {
  auto record = work_->path() / "args";
  auto cleaned = work_->path() / "cleaned";
  auto zip = test::make_zip(
      work_->path(), json::array({
                         {{"name", "notes.txt"}, {"text", "read me"}},
                         {{"name", "tools/helper.exe"}, {"text", "#!/bin/sh\nexit 1\n"}},
                         {{"name", "Quorvane-setup.exe"}, {"text", recording_installer(record)}},
                     }));
  auto i = info(InstallMode::Passive);
  i.installer_args = {"/D=/opt/quorvane"};
  // EXPECT_EXIT runs the hand-off in a child process, so the callback writes a file the parent can
  // see instead of setting a local flag. The path is captured by value for the same reason.
  i.on_before_exit = [cleaned] { test::write_file(cleaned, "yes"); };
  EXPECT_EXIT((void)hand_off_to_installer(i, zip), ::testing::ExitedWithCode(0), "");
  // The installer runs on after the child exits, so the record is polled for rather than read at
  // once.
  EXPECT_EQ(wait_for(record), "/P\n/UPDATE\n/D=/opt/quorvane\n");
  EXPECT_TRUE(std::filesystem::exists(cleaned));
  auto folders = update_folders();
  ASSERT_EQ(folders.size(), 1u);
  // Left behind for the installer to run from.
  EXPECT_TRUE(std::filesystem::exists(folders[0] / "Quorvane-setup.exe"));
  EXPECT_TRUE(std::filesystem::exists(folders[0] / "tools/helper.exe"));
}

}  // namespace
}  // namespace quorvane::updater
