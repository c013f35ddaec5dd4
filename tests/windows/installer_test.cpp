// Starting an installer through the Windows shell under Wine: the parameter text reaches the
// installer exactly, msiexec is found through SYSTEMROOT, and the shell's failure codes come back.
#include <gtest/gtest.h>
#include <windows.h>
// The headers below build on the types of windows.h.
#include <sddl.h>

#include <fstream>

#include "os/installer.h"
#include "os/os.h"
#include "platform/windows/installer_windows.h"
#include "platform/windows/win_text.h"
#include "support.h"
#include "updater/check.h"
#include "updater/handoff.h"
#include "updater/settings.h"

namespace fs = std::filesystem;
namespace os = quorvane::os;

namespace {

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own per test: an installer started by an earlier test may still be running
    // from its folder, which then cannot be removed.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = os::temp_folder() / ("Quorvane-1.4.0-updater-" + std::string(test->name()) + "-" +
                                   std::to_string(GetCurrentProcessId()));
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    ASSERT_EQ(os::make_new_directory(folder_).value_or(false), true);
    record_ = folder_ / "record.txt";
    SetEnvironmentVariableW(L"QUORVANE_RECORD_FILE", record_.c_str());
    recorder_ = quorvane::wintest::program_folder() / "installer_recorder.exe";
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"SYSTEMROOT", saved_root_.empty() ? nullptr : saved_root_.c_str());
    // A started installer may still be running from the folder; what stays is Wine's scratch.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::vector<std::uint8_t> recorder_bytes() {
    std::ifstream in(recorder_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // What the started program received after its own path.
  std::string received_parameters() {
    std::string line = quorvane::wintest::wait_for_text(record_, "\n");
    if (line.ends_with("\n"))
      line.pop_back();
    // The shell quotes the program path; the parameters follow after one space.
    auto end = line.starts_with("\"") ? line.find('"', 1) + 1 : line.find(' ');
    return end < line.size() ? line.substr(end + 1) : "";
  }

  fs::path folder_, record_, recorder_;
  std::wstring saved_root_ = [] {
    wchar_t value[MAX_PATH] = {};
    GetEnvironmentVariableW(L"SYSTEMROOT", value, MAX_PATH);
    return std::wstring(value);
  }();
};

}  // namespace

TEST_F(InstallerTest, NsisInstallerGetsExactlyItsParameters) {
  // Written the way the hand-off writes it: a new file in the new folder.
  fs::path installer = folder_ / "Quorvane-1.4.0-installer.exe";
  auto bytes = recorder_bytes();
  ASSERT_GT(bytes.size(), 2u);
  ASSERT_TRUE(os::write_new_file(installer, bytes));
  auto started = os::start_installer(installer, {"/P", "/UPDATE"});
  EXPECT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(received_parameters(), "/P /UPDATE");
}

TEST_F(InstallerTest, MsiexecFromSystemRootGetsThePackageQuoted) {
  // A Windows folder of the test's own, whose msiexec records instead of installing.
  fs::path root = folder_ / "Windows";
  fs::create_directories(root / "System32");
  fs::copy_file(recorder_, root / "System32" / "msiexec.exe");
  SetEnvironmentVariableW(L"SYSTEMROOT", root.c_str());
  auto system_root = os::system_root();
  ASSERT_TRUE(system_root.has_value());
  EXPECT_EQ(*system_root, quorvane::windows::narrow(root.native()));

  fs::path package = folder_ / "Quorvane-1.4.0-installer.msi";
  // Built by appending: GCC 12 warns wrongly about chains of string concatenations here.
  std::string quoted(1, '"');
  quoted.append(quorvane::windows::narrow(package.native())).push_back('"');
  fs::path msiexec = *system_root + std::string("\\System32\\msiexec.exe");
  auto started = os::start_installer(msiexec, {"/i", quoted, "/passive", "/promptrestart"});
  EXPECT_TRUE(started.has_value()) << started.error().message;
  std::string expected = "/i ";
  expected.append(quoted).append(" /passive /promptrestart");
  EXPECT_EQ(received_parameters(), expected);
}

TEST_F(InstallerTest, NewFilesAndFoldersNeverReplaceExistingOnes) {
  fs::path file = folder_ / "taken.exe";
  const std::vector<std::uint8_t> first = {'M', 'Z', 1};
  ASSERT_TRUE(os::write_new_file(file, first));
  EXPECT_FALSE(os::write_new_file(file, std::vector<std::uint8_t>{'M', 'Z', 2}).has_value());
  EXPECT_EQ(fs::file_size(file), 3u);
  EXPECT_EQ(os::make_new_directory(folder_).value_or(true), false);
  EXPECT_FALSE(os::make_new_directory(folder_ / "missing" / "child").has_value());
}

TEST_F(InstallerTest, ShellFailureCodesAndTheirTexts) {
  auto missing = os::start_installer(folder_ / "does-not-exist.exe", {"/P", "/UPDATE"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, quorvane::ErrorKind::Io);
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos)
      << missing.error().message;
  // The shell's own codes have fixed texts; the error numbers it passes through get the system's.
  struct Case {
    int result;
    const char* message;
  } cases[] = {
      {0, "the system is out of memory or resources"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {12, "ShellExecuteW failed with code 12"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::shell_execute_error(c.result), c.message) << c.result;
  for (int code : {2, 3, 5, 8, 11}) {
    std::string text = os::shell_execute_error(code);
    EXPECT_TRUE(text.ends_with("(os error " + std::to_string(code) + ")")) << text;
    EXPECT_GT(text.size(), std::string("(os error 5)").size()) << text;
  }

  auto self = os::executable_path();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->native().ends_with(L"installer_test.exe"));
  EXPECT_EQ(os::update_platform().target, "windows");
  EXPECT_EQ(os::update_platform().package_kind.value_or(""), "nsis");
}

namespace {

// What another process of the user could do to the file: each attempt and whether it worked.
struct Tampering {
  bool opened_for_writing = true;
  bool opened_for_deleting = true;
  bool renamed = true;
  bool deleted = true;
  bool read = false;
};

Tampering try_to_tamper(const fs::path& file) {
  Tampering t;
  auto try_open = [&](DWORD access, DWORD share) {
    HANDLE h = CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    CloseHandle(h);
    return true;
  };
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  t.opened_for_writing = try_open(GENERIC_WRITE, all);
  t.opened_for_deleting = try_open(DELETE, all);
  fs::path moved = file;
  moved += ".moved";
  t.renamed = MoveFileExW(file.c_str(), moved.c_str(), 0) != 0;
  if (t.renamed)
    MoveFileExW(moved.c_str(), file.c_str(), 0);
  t.deleted = DeleteFileW(file.c_str()) != 0;
  t.read = try_open(GENERIC_READ, all);
  return t;
}

}  // namespace

TEST_F(InstallerTest, AHeldInstallerCanBeStartedButNotChanged) {
  fs::path installer = folder_ / "Quorvane-1.4.0-installer.exe";
  auto bytes = recorder_bytes();
  auto held = os::write_new_file_held(installer, bytes);
  ASSERT_TRUE(held.has_value()) << held.error().message;
  Tampering t = try_to_tamper(installer);
  EXPECT_FALSE(t.opened_for_writing);
  EXPECT_FALSE(t.opened_for_deleting);
  EXPECT_FALSE(t.renamed);
  EXPECT_FALSE(t.deleted);
  EXPECT_TRUE(t.read);
  // The hold must not keep the shell from starting it.
  EXPECT_TRUE(os::start_installer(installer, {"/P", "/UPDATE"}).has_value());
  EXPECT_EQ(received_parameters(), "/P /UPDATE");
  held->release();
  // Released, the file can go once the started recorder has ended: the system refuses to delete
  // a running program's file, and the recorder may still be on its way out after writing.
  std::error_code ec;
  bool removed = false;
  for (int attempt = 0; attempt < 200 && !removed; ++attempt) {
    removed = fs::remove(installer, ec);
    if (!removed)
      Sleep(50);
  }
  EXPECT_TRUE(removed) << ec.message();
  // An existing name is refused, as for any new file.
  ASSERT_TRUE(os::write_new_file(installer, bytes));
  EXPECT_FALSE(os::write_new_file_held(installer, bytes).has_value());
  EXPECT_EQ(fs::file_size(installer), bytes.size());
}

TEST_F(InstallerTest, TheHandOffHoldsItsInstallerUntilTheStartAndRemovesItOnFailure) {
  namespace updater = quorvane::updater;
  updater::UpdateInfo info;
  info.product_name = "HoldTest" + std::to_string(GetCurrentProcessId());
  info.version = "1.4.0";
  info.install_mode = updater::InstallMode::Passive;
  std::optional<Tampering> seen;
  fs::path written;
  // The shell's clean-up runs between writing the installer and starting it: the moment another
  // process would swap the file. Throwing afterwards keeps this test's process from being ended
  // by a successful start, and takes the failure path.
  info.on_before_exit = [&] {
    for (const auto& folder : fs::directory_iterator(os::temp_folder())) {
      if (folder.path().filename().wstring().starts_with(
              quorvane::windows::widen(info.product_name + "-1.4.0-updater-")))
        written = folder.path() / (info.product_name + "-1.4.0-installer.exe");
    }
    if (!written.empty())
      seen = try_to_tamper(written);
    throw std::runtime_error("stop before the start");
  };
  std::vector<std::uint8_t> bytes = {'M', 'Z', 'h', 'e', 'l', 'd'};
  EXPECT_THROW((void)updater::hand_off_to_installer(info, bytes), std::runtime_error);
  ASSERT_FALSE(written.empty());
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->opened_for_writing);
  EXPECT_FALSE(seen->opened_for_deleting);
  EXPECT_FALSE(seen->renamed);
  EXPECT_FALSE(seen->deleted);
  EXPECT_TRUE(seen->read);
  // Closed, then removed; the folder stays for whoever cleans the temporary folder.
  EXPECT_FALSE(fs::exists(written));
  EXPECT_TRUE(fs::exists(written.parent_path()));
  std::error_code ignored;
  fs::remove_all(written.parent_path(), ignored);
}

// The update folder is the user's alone, whatever its parent passes on: the descriptor it is
// made with has a protected access list with one entry, full access for the current user. (Wine
// keeps no access list of its own for a folder on this file system and shows one made from the
// Unix permissions, so the descriptor is checked rather than the folder's.)
TEST_F(InstallerTest, UpdateFolderAccessListIsOwnerOnly) {
  auto sddl = os::owner_only_sddl();
  ASSERT_TRUE(sddl.has_value()) << sddl.error().message;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder would inherit its parent's access list";
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<BYTE> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), 256, &size));
  CloseHandle(token);
  EXPECT_TRUE(EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  LocalFree(descriptor);
}

// A held installer cannot be changed, renamed or removed; a file that no longer holds what was
// checked is refused.
TEST_F(InstallerTest, HeldUnpackedInstallerCannotBeChanged) {
  auto path = folder_ / "setup.exe";
  std::vector<std::uint8_t> bytes = {'M', 'Z', 1, 2, 3};
  { std::ofstream(path, std::ios::binary).write("MZ\x01\x02\x03", 5); }
  {
    auto held = os::hold_file_holding(path, bytes);
    ASSERT_TRUE(held.has_value()) << held.error().message;
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing while held";
    if (writer != INVALID_HANDLE_VALUE)
      CloseHandle(writer);
    EXPECT_FALSE(MoveFileW(path.c_str(), (folder_ / "moved.exe").c_str()));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
  }
  bytes.back() = 4;
  auto refused = os::hold_file_holding(path, bytes);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("changed after it was unpacked"), std::string::npos);
}
