// The installers under Wine, in a prefix of their own: what the NSIS installer and the MSI package
// put on the machine and take away again, the scheme starting the installed program, and the
// update cycle from 0.1.0 to 0.2.0 through the release tool's manifest on a local https server
// (install_fixture.sh), with the tampered variants that must leave 0.1.0 alone.
#include <gtest/gtest.h>
#include <windows.h>
// The headers below build on the types of windows.h.
#include <knownfolders.h>
#include <msi.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <sodium.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "build_settings.h"
#include "platform/windows/win_text.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::windows::narrow;
using quorvane::windows::widen;
using quorvane::wintest::from_host;
using quorvane::wintest::read_file;

namespace {

// The product's identity as the build sets it: files, folders, keys and windows are named by it.
const std::wstring PRODUCT = widen(quorvane::build::PRODUCT_NAME);
const std::string PRODUCT_NARROW(quorvane::build::PRODUCT_NAME);
const std::wstring SCHEME = widen(quorvane::build::DEEP_LINK_SCHEME);
const std::wstring IDENTIFIER = quorvane::build::IDENTIFIER_WIDE;
const wchar_t* const WINDOW_CLASS = quorvane::build::WINDOW_CLASS_WIDE;
const std::wstring EXE = quorvane::build::EXE_NAME_WIDE;

const std::wstring SCHEME_KEY = L"Software\\Classes\\" + SCHEME;
const std::wstring UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + IDENTIFIER;

// The test folder on the host (install_fixture.sh and CMake put everything there).
std::string host_dir() {
  const char* dir = std::getenv("QUORVANE_INSTALL_TEST_DIR");
  return dir != nullptr ? dir : "/nonexistent";
}
fs::path test_dir() {
  return from_host(host_dir());
}

fs::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
    out = path;
  CoTaskMemFree(path);
  return out;
}
fs::path install_dir() {
  return known_folder(FOLDERID_LocalAppData) / L"Programs" / PRODUCT;
}
fs::path installed_exe() {
  return install_dir() / EXE;
}
fs::path uninstaller() {
  return install_dir() / (L"Uninstall " + EXE);
}
fs::path start_menu_shortcut() {
  return known_folder(FOLDERID_Programs) / (PRODUCT + L".lnk");
}
fs::path window_state_file() {
  return known_folder(FOLDERID_RoamingAppData) / IDENTIFIER / L".window-state.json";
}
fs::path local_data() {
  return known_folder(FOLDERID_LocalAppData) / IDENTIFIER;
}
fs::path nsis_installer(const std::string& version) {
  return test_dir() / "installers" / (PRODUCT_NARROW + "-" + version + "-x64.exe");
}
fs::path msi_package(const std::string& version) {
  return test_dir() / "installers" / (PRODUCT_NARROW + "-" + version + "-x64.msi");
}
// The program as the installers ship it (stripped).
fs::path shipped_exe(const std::string& version) {
  return test_dir() / "installers" / ("stage-" + version) / EXE;
}
// The MSI's copy: the same program with the package kind "msi" written in.
fs::path shipped_msi_exe(const std::string& version) {
  return test_dir() / "installers" / ("stage-" + version) / "msi" / EXE;
}
fs::path msiexec() {
  return known_folder(FOLDERID_System) / L"msiexec.exe";
}

// Runs a program to its end; its exit code, or nullopt if it could not start or timed out.
std::optional<DWORD> run(const fs::path& program, const std::wstring& arguments,
                         std::chrono::milliseconds limit = 120s) {
  std::wstring command = L"\"" + program.native() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return std::nullopt;
  DWORD code = 0;
  bool ended =
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended ? std::optional<DWORD>(code) : std::nullopt;
}

std::optional<std::wstring> reg_string(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}
bool key_exists(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return false;
  RegCloseKey(opened);
  return true;
}

// "major.minor.patch" from the executable's version resource, or empty.
std::string file_version(const fs::path& path) {
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  if (size == 0)
    return "";
  std::vector<char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr)
    return "";
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS));
}

// Whether both files exist and hold the same bytes (no dump of executables in a failure).
bool same_file(const fs::path& a, const fs::path& b) {
  auto left = read_file(a);
  return left.has_value() && left == read_file(b);
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

template <typename Check>
bool wait_until(Check check, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The installed program, started as the Start-menu shortcut would.
class Program {
 public:
  Program() {
    std::wstring command = L"\"" + installed_exe().native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(installed_exe().c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, install_dir().c_str(), &startup, &process_);
  }
  ~Program() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
  }
  bool started() const { return started_; }
  std::optional<DWORD> wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  // The main window, once it is there.
  HWND main_window(std::chrono::milliseconds limit = 30s) {
    HWND found = nullptr;
    wait_until(
        [&] {
          found = FindWindowW(WINDOW_CLASS, PRODUCT.c_str());
          DWORD pid = 0;
          if (found != nullptr)
            GetWindowThreadProcessId(found, &pid);
          return found != nullptr && pid == process_.dwProcessId;
        },
        limit);
    return found;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

std::wstring window_text(HWND window) {
  wchar_t text[2048] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 2000,
                      nullptr);
  return text;
}

// Every updater folder the hand-off made in the temporary folder.
// The titles of the visible top-level windows and the files left in the hand-off folders: what a
// failed update cycle shows about where the started installer stopped.
std::string what_is_on_screen();
std::vector<std::wstring> msi_products();

std::vector<fs::path> updater_folders() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    if (entry.path().filename().native().starts_with(PRODUCT + L"-0.2.0-updater-"))
      found.push_back(entry.path());
  }
  return found;
}

std::string what_is_on_screen() {
  std::string out = "windows:";
  EnumWindows(
      [](HWND window, LPARAM text) -> BOOL {
        wchar_t title[256] = {};
        if (IsWindowVisible(window) && GetWindowTextW(window, title, 256) > 0) {
          auto& out = *reinterpret_cast<std::string*>(text);
          out.append(" [").append(quorvane::windows::narrow(title)).append("]");
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  out += "; hand-off folders:";
  std::error_code ec;
  for (const auto& folder : updater_folders()) {
    for (const auto& entry : fs::directory_iterator(folder, ec))
      out.append(" ").append(quorvane::windows::narrow(entry.path().filename().native()));
  }
  return out;
}

// Puts the prefix back as it was before any installation: the installers' own removal first,
// then whatever a failed test may have left.
void remove_everything() {
  if (key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY) && fs::exists(uninstaller()))
    run(uninstaller(), L"/S _?=" + install_dir().native());
  // Every installed product named Quorvane, whichever build of the package installed it: Wine
  // loses the upgrade-code registration of a product installed by a major upgrade, so products
  // are found by name rather than through their upgrade code.
  for (const auto& code : msi_products())
    run(msiexec(), L"/x " + code + L" /qn");
  std::error_code ec;
  fs::remove_all(install_dir(), ec);
  fs::remove(start_menu_shortcut(), ec);
  fs::remove_all(window_state_file().parent_path(), ec);
  fs::remove_all(local_data(), ec);
  // An installer started by an update may still be closing: its folder goes once it has ended.
  wait_until(
      [] {
        std::error_code ignored;
        for (const auto& folder : updater_folders())
          fs::remove_all(folder, ignored);
        return updater_folders().empty();
      },
      30s);
  RegDeleteTreeW(HKEY_CURRENT_USER, SCHEME_KEY.c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\" + IDENTIFIER).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, SCHEME.c_str());
}

// Runs the NSIS uninstaller silently and waits for it (it copies itself to the temporary folder
// unless told where the installation is); the uninstaller itself then stays and is removed here.
std::optional<DWORD> uninstall_nsis() {
  auto code = run(uninstaller(), L"/S _?=" + install_dir().native());
  std::error_code ec;
  fs::remove(uninstaller(), ec);
  return code;
}

class Installers : public ::testing::Test {
 protected:
  void SetUp() override { remove_everything(); }
  void TearDown() override { remove_everything(); }
};

std::wstring expected_command() {
  return L"\"" + installed_exe().native() + L"\" \"%1\"";
}

void expect_scheme_registered() {
  struct Row {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } rows[] = {
      {SCHEME_KEY, nullptr, L"URL:" + PRODUCT},
      {SCHEME_KEY, L"URL Protocol", L""},
      {std::wstring(SCHEME_KEY) + L"\\DefaultIcon", nullptr, installed_exe().native() + L",0"},
      {std::wstring(SCHEME_KEY) + L"\\shell\\open\\command", nullptr, expected_command()},
  };
  for (const auto& row : rows) {
    auto value = reg_string(HKEY_CURRENT_USER, row.key, row.name);
    ASSERT_TRUE(value.has_value())
        << "Case: " << narrow(row.key) << " " << (row.name ? narrow(row.name) : "(default)");
    EXPECT_EQ(narrow(*value), narrow(row.value)) << "Case: " << narrow(row.key);
  }
}

// Wine does not merge the per-user classes into HKEY_CLASSES_ROOT as Windows does: a copy made
// for the test (and removed by it) lets the shell find the scheme the installer registered.
struct ClassesRootCopy {
  ClassesRootCopy() {
    HKEY target = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, SCHEME.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &target, nullptr);
    made = RegCopyTreeW(HKEY_CURRENT_USER, SCHEME_KEY.c_str(), target) == ERROR_SUCCESS;
    RegCloseKey(target);
  }
  ~ClassesRootCopy() { RegDeleteTreeW(HKEY_CLASSES_ROOT, SCHEME.c_str()); }
  bool made = false;
};

// Where Microsoft's installers record the WebView2 runtime's version: per machine in the 32-bit
// view, per user in the user's hive ("Distribute your app and the WebView2 Runtime", detection).
constexpr wchar_t WEBVIEW2_CLIENT[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
enum class Hive { None, Machine, User };

void forget_webview2_runtime() {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, WEBVIEW2_CLIENT, KEY_WOW64_32KEY, 0);
  RegDeleteKeyExW(HKEY_CURRENT_USER, WEBVIEW2_CLIENT, 0, 0);
}

// Leaves the runtime's version where an installer of it would: nothing (Hive::None) or the "pv"
// value in one hive, which may itself be empty or "0.0.0.0" (an uninstalled runtime's leftover).
void record_webview2_runtime(Hive hive, const std::wstring& version) {
  forget_webview2_runtime();
  if (hive == Hive::None)
    return;
  HKEY key = nullptr;
  const bool machine = hive == Hive::Machine;
  ASSERT_EQ(
      RegCreateKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, WEBVIEW2_CLIENT, 0, nullptr,
                      0, KEY_SET_VALUE | (machine ? KEY_WOW64_32KEY : 0), nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                 static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

struct RuntimeState {
  const char* name;
  Hive hive;
  const wchar_t* version;
  bool missing;
};
constexpr RuntimeState RUNTIME_STATES[] = {
    {"no key", Hive::None, L"", true},
    {"machine, empty version", Hive::Machine, L"", true},
    {"machine, 0.0.0.0", Hive::Machine, L"0.0.0.0", true},
    {"user, 0.0.0.0", Hive::User, L"0.0.0.0", true},
    {"machine, installed", Hive::Machine, L"120.0.2210.144", false},
    {"user, installed", Hive::User, L"120.0.2210.144", false},
};

// Every text of a window and of the controls inside it.
std::wstring texts_inside(HWND window) {
  std::wstring all = window_text(window);
  EnumChildWindows(
      window,
      [](HWND child, LPARAM out) -> BOOL {
        reinterpret_cast<std::wstring*>(out)->append(L"\n").append(window_text(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

HWND child_with_text(HWND window, const std::wstring& text) {
  struct Search {
    std::wstring text;
    HWND found = nullptr;
  } search{text};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (window_text(child) == s->text)
          s->found = child;
        return s->found == nullptr;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The top-level window of a process with the given title.
HWND window_of(DWORD pid, const wchar_t* title) {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, nullptr, title)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pid && IsWindowVisible(window))
      return window;
  }
  return nullptr;
}

// The application identity (System.AppUserModel.ID) a shortcut carries, read back through the
// shell link's property store; "<unreadable>" when this system's shell link cannot answer.
std::wstring shortcut_app_id(const fs::path& shortcut) {
  static constexpr PROPERTYKEY APP_USER_MODEL_ID = {
      {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring id = L"<none>";
  IPersistFile* file = nullptr;
  IPropertyStore* store = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                 reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) &&
      SUCCEEDED(file->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT got = store->GetValue(APP_USER_MODEL_ID, &value);
    if (got == E_NOTIMPL)
      id = L"<unreadable>";
    else if (SUCCEEDED(got) && value.vt == VT_LPWSTR)
      id = value.pwszVal;
    PropVariantClear(&value);
  }
  if (store != nullptr)
    store->Release();
  if (file != nullptr)
    file->Release();
  return id;
}

// Wine's shell link accepts the property and answers E_NOTIMPL when asked for it again, and
// writes no property store into the file: only Windows shows the identity the installers set.
void expect_app_id(const fs::path& shortcut) {
  const std::wstring id = shortcut_app_id(shortcut);
  if (id == L"<unreadable>") {
    std::printf("note: this system's shell link cannot read System.AppUserModel.ID back\n");
    return;
  }
  EXPECT_EQ(id, IDENTIFIER);
}

}  // namespace

TEST_F(Installers, InteractiveInstallerTellsOfAMissingWebView2RuntimeAndGoesOn) {
  const fs::path opened = quorvane::wintest::wine_root() / "opened.txt";
  bool clicked_download = false;
  for (const auto& state : RUNTIME_STATES) {
    SCOPED_TRACE(state.name);
    record_webview2_runtime(state.hive, state.version);
    const fs::path installer = nsis_installer("0.1.0");
    std::wstring command = L"\"" + installer.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process));
    HWND setup = nullptr;
    ASSERT_TRUE(wait_until(
        [&] { return (setup = window_of(process.dwProcessId, (PRODUCT + L" Setup").c_str())); },
        60s))
        << what_is_on_screen();
    // Past the welcome page: the runtime's page, or straight on to the components.
    HWND next = GetDlgItem(setup, IDOK);
    ASSERT_TRUE(wait_until(
        [&] { return texts_inside(setup).find(L"Welcome") != std::wstring::npos; }, 30s));
    SendMessageW(next, BM_CLICK, 0, 0);
    std::wstring seen;
    wait_until(
        [&] {
          seen = texts_inside(setup);
          return seen.find(L"Choose Components") != std::wstring::npos ||
                 seen.find(L"needs the Microsoft Edge WebView2 Runtime, which is not installed") !=
                     std::wstring::npos;
        },
        30s);
    const bool page = seen.find(L"which is not installed") != std::wstring::npos;
    EXPECT_EQ(page, state.missing) << narrow(seen);
    if (page && !clicked_download) {
      // The button opens Microsoft's download page; the page then lets the installation go on.
      clicked_download = true;
      std::error_code ec;
      fs::remove(opened, ec);
      HWND button = child_with_text(setup, L"&Open the download page");
      ASSERT_NE(button, nullptr);
      SendMessageW(button, BM_CLICK, 0, 0);
      EXPECT_NE(quorvane::wintest::wait_for_text(opened, "\n")
                    .find("https://developer.microsoft.com/en-us/microsoft-edge/webview2/"),
                std::string::npos);
      SendMessageW(next, BM_CLICK, 0, 0);
      EXPECT_TRUE(wait_until(
          [&] { return texts_inside(setup).find(L"Choose Components") != std::wstring::npos; },
          30s));
    }
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  forget_webview2_runtime();
  EXPECT_TRUE(clicked_download);
}

TEST_F(Installers, MsiWarnsOfAMissingWebView2RuntimeAndGoesOn) {
  const fs::path log = fs::temp_directory_path() / L"quorvane-msi-runtime.log";
  for (const auto& state : {RUNTIME_STATES[0], RUNTIME_STATES[2], RUNTIME_STATES[5]}) {
    SCOPED_TRACE(state.name);
    record_webview2_runtime(state.hive, state.version);
    std::error_code ec;
    fs::remove(log, ec);
    auto package = msi_package("0.1.0");
    ASSERT_EQ(
        run(msiexec(), L"/i \"" + package.native() + L"\" /qn /l*v \"" + log.native() + L"\""),
        std::optional<DWORD>(0));
    EXPECT_TRUE(fs::exists(installed_exe()));
    // The log of an MSI is UTF-16 or ANSI depending on the system: looked for as either.
    const std::string text = read_file(log).value_or("");
    const std::string needle = "needs the Microsoft Edge WebView2 Runtime";
    std::wstring wide_needle = widen(needle);
    const bool warned =
        text.find(needle) != std::string::npos ||
        text.find(std::string(reinterpret_cast<const char*>(wide_needle.data()),
                              wide_needle.size() * sizeof(wchar_t))) != std::string::npos;
    EXPECT_EQ(warned, state.missing);
    ASSERT_EQ(run(msiexec(), L"/x \"" + package.native() + L"\" /qn"), std::optional<DWORD>(0));
  }
  forget_webview2_runtime();
}

TEST_F(Installers, NsisInstallsRegistersHandsOverAndUninstallsKeepingUserData) {
  auto setup_code = run(nsis_installer("0.1.0"), L"/S");
  ASSERT_EQ(setup_code, std::optional<DWORD>(0));

  // The program, byte for byte, its uninstaller and the shortcut.
  EXPECT_TRUE(same_file(installed_exe(), shipped_exe("0.1.0")));
  EXPECT_EQ(file_version(installed_exe()), "0.1.0");
  EXPECT_TRUE(fs::exists(uninstaller()));
  // The uninstaller on the machine is the one signed as makensis made it (the fixture checked
  // that copy's Authenticode signature), not an unsigned one written at install time.
  EXPECT_TRUE(
      same_file(uninstaller(), test_dir() / "installers" / "stage-0.1.0" / "uninstaller.exe"))
      << "the installed uninstaller is not the signed one";
  EXPECT_TRUE(fs::exists(start_menu_shortcut()));
  expect_app_id(start_menu_shortcut());
  expect_scheme_registered();
  struct Row {
    const wchar_t* name;
    std::wstring value;
  } entry[] = {
      {L"DisplayName", PRODUCT},
      {L"DisplayVersion", L"0.1.0"},
      {L"Publisher", PRODUCT},
      {L"InstallLocation", install_dir().native()},
      {L"DisplayIcon", installed_exe().native() + L",0"},
      {L"UninstallString", L"\"" + uninstaller().native() + L"\""},
      {L"QuietUninstallString", L"\"" + uninstaller().native() + L"\" /S"},
  };
  for (const auto& row : entry) {
    EXPECT_EQ(narrow(reg_string(HKEY_CURRENT_USER, UNINSTALL_KEY, row.name).value_or(L"<none>")),
              narrow(row.value))
        << "Case: " << narrow(row.name);
  }

  // A followed link starts the installed program with the URL as its one argument; it hands the
  // link to the running instance and ends.
  Program first;
  ASSERT_TRUE(first.started());
  HWND main_window = first.main_window();
  ASSERT_NE(main_window, nullptr);
  HWND view = nullptr;
  wait_until([&] { return (view = FindWindowExW(main_window, nullptr, L"Static", nullptr)); }, 10s);
  ASSERT_NE(view, nullptr);
  {
    ClassesRootCopy copy;
    ASSERT_TRUE(copy.made);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    // A space and an ampersand: a link cut at either would lose the code.
    const std::wstring link = SCHEME + L"://callback?state=s&code=a%20b";
    info.lpFile = link.c_str();
    info.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
    ASSERT_NE(info.hProcess, nullptr);
    wchar_t image[MAX_PATH] = {};
    DWORD image_size = MAX_PATH;
    QueryFullProcessImageNameW(info.hProcess, 0, image, &image_size);
    EXPECT_EQ(narrow(image), narrow(installed_exe().native()));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD second_code = 99;
    GetExitCodeProcess(info.hProcess, &second_code);
    CloseHandle(info.hProcess);
    EXPECT_EQ(second_code, 0u);
  }
  std::wstring shown;
  wait_until([&] { return (shown = window_text(view)).ends_with(L"/callback?code=a+b"); }, 10s);
  EXPECT_TRUE(shown.ends_with(L"/callback?code=a+b")) << narrow(shown);
  PostMessageW(main_window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.wait(30s), std::optional<DWORD>(0));

  // The run left the user's window state; the browser profile stands in as one more file.
  auto state = read_file(window_state_file());
  ASSERT_TRUE(state.has_value()) << "the program wrote no window state";
  fs::create_directories(local_data());
  write_file(local_data() / "profile-marker", "kept");

  ASSERT_EQ(uninstall_nsis(), std::optional<DWORD>(0));
  EXPECT_FALSE(fs::exists(installed_exe()));
  EXPECT_FALSE(fs::exists(start_menu_shortcut()));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, SCHEME_KEY));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY));
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(install_dir()) || fs::is_empty(install_dir(), ec))
      << "files left in the installation folder";
  EXPECT_EQ(read_file(window_state_file()), state);
  EXPECT_EQ(read_file(local_data() / "profile-marker"), std::optional<std::string>("kept"));

  // A later installation finds the window where the user left it.
  ASSERT_EQ(run(nsis_installer("0.2.0"), L"/S"), std::optional<DWORD>(0));
  EXPECT_EQ(file_version(installed_exe()), "0.2.0");
  EXPECT_EQ(read_file(window_state_file()), state);
  auto saved = nlohmann::json::parse(*state, nullptr, false);
  ASSERT_TRUE(saved.contains("main")) << *state;
  Program again;
  HWND reopened = again.main_window();
  ASSERT_NE(reopened, nullptr);
  RECT client{};
  GetClientRect(reopened, &client);
  EXPECT_EQ(client.right - client.left, saved["main"]["width"].get<int>());
  EXPECT_EQ(client.bottom - client.top, saved["main"]["height"].get<int>());
  PostMessageW(reopened, WM_CLOSE, 0, 0);
  EXPECT_EQ(again.wait(30s), std::optional<DWORD>(0));
}

TEST_F(Installers, UninstallerRemovesUserDataOnlyWhenAsked) {
  struct Case {
    const wchar_t* options;
    bool data_kept;
  } cases[] = {{L"/S", true}, {L"/S /REMOVEDATA", false}};
  for (const auto& c : cases) {
    ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
    fs::create_directories(window_state_file().parent_path());
    write_file(window_state_file(), "{}");
    fs::create_directories(local_data());
    write_file(local_data() / "profile-marker", "x");
    auto code = run(uninstaller(), std::wstring(c.options) + L" _?=" + install_dir().native());
    EXPECT_EQ(code, std::optional<DWORD>(0)) << "Case: " << narrow(c.options);
    std::error_code ec;
    fs::remove(uninstaller(), ec);
    EXPECT_FALSE(fs::exists(installed_exe())) << "Case: " << narrow(c.options);
    EXPECT_EQ(fs::exists(window_state_file()), c.data_kept) << "Case: " << narrow(c.options);
    EXPECT_EQ(fs::exists(local_data()), c.data_kept) << "Case: " << narrow(c.options);
  }
}

namespace {

// A started process, ended by the test or killed at the end of its scope.
class Started {
 public:
  Started(const fs::path& program, const std::wstring& arguments) {
    std::wstring command = L"\"" + program.native() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process_))
      CloseHandle(process_.hThread);
  }
  ~Started() {
    if (process_.hProcess != nullptr) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hProcess);
    }
  }
  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  void kill() {
    TerminateProcess(process_.hProcess, 99);
    WaitForSingleObject(process_.hProcess, 10000);
  }
  std::optional<DWORD> wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION process_{};
};

std::vector<fs::path> moved_aside() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install_dir(), ec)) {
    if (entry.path().filename().native().starts_with(EXE + L".old"))
      found.push_back(entry.path());
  }
  return found;
}

}  // namespace

// An update started while the program still runs waits for it to end; a program that outlasts
// the wait (5 s in the test builds) is moved aside, and the leftover goes at the next install.
TEST_F(Installers, UpdateWaitsForTheRunningProgramThenMovesItAside) {
  struct Case {
    const char* name;
    bool outlasts_wait;
  } cases[] = {{"program ends during the wait", false}, {"program outlasts the wait", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_everything();
    ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
    Program program;
    HWND window = program.main_window();
    ASSERT_NE(window, nullptr);
    Started installer(nsis_installer("0.2.0"), L"/S /UPDATE");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(installer.running()) << "the installer did not wait";
    EXPECT_EQ(file_version(installed_exe()), "0.1.0");
    if (c.outlasts_wait) {
      EXPECT_EQ(installer.wait(60s), std::optional<DWORD>(0));
      EXPECT_EQ(file_version(installed_exe()), "0.2.0");
      // The old program, still running, keeps its other names (the roll-back's link and the
      // name it was moved aside to) until the next install.
      EXPECT_FALSE(moved_aside().empty());
      EXPECT_FALSE(program.wait(0ms).has_value()) << "the running program was stopped";
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait(30s), std::optional<DWORD>(0));
    if (!c.outlasts_wait) {
      EXPECT_EQ(installer.wait(30s), std::optional<DWORD>(0));
      EXPECT_EQ(file_version(installed_exe()), "0.2.0");
      EXPECT_TRUE(moved_aside().empty());
    } else {
      ASSERT_EQ(run(nsis_installer("0.2.0"), L"/S /UPDATE"), std::optional<DWORD>(0));
      EXPECT_TRUE(moved_aside().empty()) << "the leftover was not removed";
    }
    // Never started again by the installer.
    EXPECT_EQ(FindWindowW(WINDOW_CLASS, nullptr), nullptr);
  }
}

namespace {

// Files an installer run left beside the installed ones: its fresh copies and the old ones.
std::vector<std::string> leftovers() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install_dir(), ec)) {
    auto name = narrow(entry.path().filename().native());
    if (name.ends_with(".new") || name.find(".old-") != std::string::npos)
      found.push_back(name);
  }
  return found;
}

// The update server answers nothing: a program started by a test finds no update to install.
void serve_no_update() {
  write_file(from_host(host_dir() + "/serve/routes.json"), "{}");
}

}  // namespace

// A program that can be neither replaced nor moved aside makes the update fail, not report a
// success over the old version, and never stops on a question: every file already swapped in
// (the uninstaller is, before the program) is rolled back.
TEST_F(Installers, UpdateThatCannotReplaceTheProgramFailsAndRollsBack) {
  for (const wchar_t* options : {L"/S /UPDATE", L"/P /UPDATE", L"/P"}) {
    SCOPED_TRACE(narrow(options));
    remove_everything();
    ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
    auto old_uninstaller = read_file(uninstaller());
    ASSERT_TRUE(old_uninstaller.has_value());
    // Held open for reading with neither writing nor deleting (renaming) shared.
    HANDLE held = CreateFileW(installed_exe().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto code = run(nsis_installer("0.2.0"), options, 60s);
    CloseHandle(held);
    ASSERT_TRUE(code.has_value()) << "the installer did not end; " << what_is_on_screen();
    EXPECT_NE(*code, 0u);
    EXPECT_EQ(file_version(installed_exe()), "0.1.0");
    EXPECT_TRUE(read_file(uninstaller()) == old_uninstaller)
        << "the uninstaller was not rolled back";
    EXPECT_EQ(narrow(reg_string(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayVersion").value_or(L"")),
              "0.1.0");
    for (const auto& name : leftovers())
      EXPECT_FALSE(name.ends_with(".new")) << name;
  }
}

// Killed at any moment, an update leaves a program that starts (the old version or the new one),
// and the next run of the installer completes the update and removes what the killed one left.
TEST_F(Installers, UpdateKilledAtAnyMomentLeavesARunnableProgram) {
  serve_no_update();
  // How long an undisturbed update takes here, to spread the moments over it.
  ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(nsis_installer("0.2.0"), L"/P /UPDATE"), std::optional<DWORD>(0));
  auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("an update takes %lld ms\n", static_cast<long long>(whole.count()));

  enum class When { Fraction, FirstNewFile, ProgramStaged, FirstOldFile };
  struct Moment {
    const char* name;
    When when;
    int percent;  // of the undisturbed run, for Fraction
  } moments[] = {
      {"at once", When::Fraction, 0},
      {"early", When::Fraction, 15},
      {"while writing the first file", When::FirstNewFile, 0},
      {"once the program is written", When::ProgramStaged, 0},
      {"during the swap", When::FirstOldFile, 0},
      {"half way", When::Fraction, 50},
      {"late", When::Fraction, 75},
      {"at the end", When::Fraction, 95},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.name);
    remove_everything();
    serve_no_update();
    ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
    {
      Started installer(nsis_installer("0.2.0"), L"/P /UPDATE");
      auto seen = [&](auto check) { wait_until(check, 20s); };
      switch (m.when) {
        case When::Fraction:
          std::this_thread::sleep_for(whole * m.percent / 100);
          break;
        case When::FirstNewFile:
          seen([] {
            for (const auto& name : leftovers())
              if (name.ends_with(".new"))
                return true;
            return false;
          });
          break;
        case When::ProgramStaged:
          seen([] { return fs::exists(install_dir() / (EXE + L".new")); });
          break;
        case When::FirstOldFile:
          seen([] {
            for (const auto& name : leftovers())
              if (name.find(".old-") != std::string::npos)
                return true;
            return false;
          });
          break;
      }
      installer.kill();
    }
    auto version = file_version(installed_exe());
    EXPECT_TRUE(version == "0.1.0" || version == "0.2.0") << "version " << version;
    {
      Program program;
      ASSERT_TRUE(program.started()) << "the installed program does not start";
      HWND window = program.main_window();
      ASSERT_NE(window, nullptr) << "the installed program shows no window";
      PostMessageW(window, WM_CLOSE, 0, 0);
      EXPECT_EQ(program.wait(30s), std::optional<DWORD>(0));
    }
    ASSERT_EQ(run(nsis_installer("0.2.0"), L"/P /UPDATE"), std::optional<DWORD>(0));
    EXPECT_EQ(file_version(installed_exe()), "0.2.0");
    EXPECT_TRUE(same_file(installed_exe(), shipped_exe("0.2.0")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A silent install or uninstall over a running program closes it as the user would, so its exit
// step saves the window's place, and waits for it; one that cannot be closed is not removed
// under the uninstall entry.
TEST_F(Installers, SilentInstallAndUninstallCloseTheRunningProgram) {
  serve_no_update();
  ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
  struct Step {
    const char* name;
    std::function<std::optional<DWORD>()> act;
  } steps[] = {
      {"install", [] { return run(nsis_installer("0.2.0"), L"/S"); }},
      {"uninstall", [] { return run(uninstaller(), L"/S _?=" + install_dir().native()); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::error_code ec;
    fs::remove(window_state_file(), ec);
    Program program;
    ASSERT_NE(program.main_window(), nullptr);
    EXPECT_EQ(step.act(), std::optional<DWORD>(0));
    EXPECT_EQ(program.wait(30s), std::optional<DWORD>(0)) << "the program was not closed";
    EXPECT_TRUE(fs::exists(window_state_file())) << "the program's exit step did not run";
  }
  EXPECT_FALSE(fs::exists(installed_exe()));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY));

  ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
  HANDLE held = CreateFileW(installed_exe().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto code = run(uninstaller(), L"/S _?=" + install_dir().native(), 60s);
  CloseHandle(held);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0u);
  EXPECT_TRUE(fs::exists(installed_exe()));
  EXPECT_TRUE(fs::exists(start_menu_shortcut()));
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY)) << "the entry went, the files stayed";
}

// An older version is not installed over a newer one by a silent run unless asked for; the same
// version may always be installed again.
TEST_F(Installers, SilentDowngradeOnlyWhenAskedFor) {
  ASSERT_EQ(run(nsis_installer("0.2.0"), L"/S"), std::optional<DWORD>(0));
  struct Case {
    const wchar_t* installer_version;
    const wchar_t* options;
    bool installs;
    const char* version_after;
  } cases[] = {
      {L"0.1.0", L"/S", false, "0.2.0"},
      {L"0.1.0", L"/P /UPDATE", false, "0.2.0"},
      {L"0.2.0", L"/S", true, "0.2.0"},
      {L"0.1.0", L"/S /ALLOWDOWNGRADE", true, "0.1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.options));
    auto code = run(nsis_installer(narrow(c.installer_version)), c.options, 60s);
    ASSERT_TRUE(code.has_value()) << what_is_on_screen();
    EXPECT_EQ(*code == 0, c.installs) << *code;
    EXPECT_EQ(file_version(installed_exe()), c.version_after);
  }
}

// Hand-off folders of earlier updates are removed by the next installation.
TEST_F(Installers, InstallRemovesEarlierUpdaterFolders) {
  auto folder = fs::temp_directory_path() / (PRODUCT + L"-0.2.0-updater-test1");
  fs::create_directories(folder);
  write_file(folder / (PRODUCT + L"-0.2.0-installer.exe"), "MZ");
  ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
  EXPECT_FALSE(fs::exists(folder));
}

// An MSI update started while the program still runs (as the updater starts it, just before the
// program ends) waits for the program's file instead of putting the new one off until a restart.
TEST_F(Installers, MsiUpdateWaitsForTheProgramToLetGo) {
  serve_no_update();
  ASSERT_EQ(run(msiexec(), L"/i \"" + msi_package("0.1.0").native() + L"\" /qn"),
            std::optional<DWORD>(0));
  Program program;
  HWND window = program.main_window();
  ASSERT_NE(window, nullptr);
  Started update(msiexec(),
                 L"/i \"" + msi_package("0.2.0").native() + L"\" /passive /promptrestart");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(file_version(installed_exe()), "0.1.0");
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.wait(30s), std::optional<DWORD>(0));
  EXPECT_EQ(update.wait(90s), std::optional<DWORD>(0)) << what_is_on_screen();
  EXPECT_EQ(file_version(installed_exe()), "0.2.0");
  EXPECT_TRUE(same_file(installed_exe(), shipped_msi_exe("0.2.0")));
}

TEST_F(Installers, MsiInstallsAndUninstallsPerUser) {
  auto package = msi_package("0.1.0");
  ASSERT_EQ(run(msiexec(), L"/i \"" + package.native() + L"\" /passive /promptrestart"),
            std::optional<DWORD>(0));
  EXPECT_TRUE(same_file(installed_exe(), shipped_msi_exe("0.1.0")));
  EXPECT_EQ(file_version(installed_exe()), "0.1.0");
  EXPECT_TRUE(fs::exists(start_menu_shortcut()));
  expect_app_id(start_menu_shortcut());
  expect_scheme_registered();

  ASSERT_EQ(run(msiexec(), L"/x \"" + package.native() + L"\" /passive"), std::optional<DWORD>(0));
  EXPECT_FALSE(fs::exists(installed_exe()));
  EXPECT_FALSE(fs::exists(start_menu_shortcut()));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, SCHEME_KEY));
  // The components' key paths go with them.
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, (L"Software\\" + IDENTIFIER).c_str()));
  EXPECT_FALSE(fs::exists(install_dir()));
}

namespace {

enum class Tamper { None, InstallerByte, Signature, ManifestVersion };

struct CycleCase {
  const char* name;
  bool msi;             // 0.1.0 installed by the MSI, and the MSI offered as the update
  const char* release;  // release-0.2.0-<release>
  Tamper tamper;
};

// Flips one byte inside the Ed25519 signature of a manifest entry's signature text.
std::string tamper_signature(const std::string& manifest_signature) {
  std::string text(manifest_signature.size(), '\0');
  size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(),
                    manifest_signature.c_str(), manifest_signature.size(), nullptr, &length,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  text.resize(length);
  auto line_start = text.find('\n') + 1;
  auto line_end = text.find('\n', line_start);
  std::string line = text.substr(line_start, line_end - line_start);
  std::vector<unsigned char> record(line.size());
  size_t record_length = 0;
  sodium_base642bin(record.data(), record.size(), line.c_str(), line.size(), nullptr,
                    &record_length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  record.resize(record_length);
  record[40] ^= 0x01;  // inside the 64 signature bytes after algorithm and key id
  std::string encoded(sodium_base64_encoded_len(record.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), record.data(), record.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  text.replace(line_start, line_end - line_start, encoded);
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Serves the release's manifest, changed as the case asks, and its artefacts (a flipped byte in
// the served installer for that case). Returns the path the program must download.
std::string serve(const CycleCase& c) {
  std::string release = host_dir() + "/release-0.2.0-" + c.release;
  std::string serve_dir = host_dir() + "/serve";
  // The release tool's manifest as it wrote it: each copy must find its own kind's entry.
  auto manifest = nlohmann::json::parse(read_file(from_host(release + "/latest.json")).value());
  auto& entry = c.msi ? manifest["platforms"]["windows-x86_64-msi"]
                      : manifest["platforms"]["windows-x86_64-nsis"];
  if (c.tamper == Tamper::Signature)
    entry["signature"] = tamper_signature(entry["signature"].get<std::string>());
  if (c.tamper == Tamper::ManifestVersion)
    manifest["version"] = "0.2.1";
  std::string url = entry["url"].get<std::string>();
  std::string path = url.substr(url.find('/', std::string("https://").size()));
  std::string file_name = path.substr(path.rfind('/') + 1);
  std::string artefact = release + "/" + file_name;
  if (c.tamper == Tamper::InstallerByte) {
    auto bytes = read_file(from_host(artefact)).value();
    bytes[bytes.size() / 2] ^= 0x01;
    artefact = serve_dir + "/tampered-" + file_name;
    write_file(from_host(artefact), bytes);
  }
  write_file(from_host(serve_dir + "/latest.json"), manifest.dump());
  nlohmann::json routes = {
      {"/desktop/latest.json", {{"status", 200}, {"file", serve_dir + "/latest.json"}}},
  };
  // Every installer the release offers can be fetched: which one the program asks for is its own.
  for (const auto& [key, offered] : manifest["platforms"].items()) {
    std::string offered_url = offered["url"].get<std::string>();
    std::string offered_path =
        offered_url.substr(offered_url.find('/', std::string("https://").size()));
    routes[offered_path] = {
        {"status", 200},
        {"file", release + "/" + offered_path.substr(offered_path.rfind('/') + 1)}};
  }
  routes[path] = {{"status", 200}, {"file", artefact}};
  write_file(from_host(serve_dir + "/routes.json"), routes.dump());
  write_file(from_host(serve_dir + "/requests.jsonl"), "");
  return path;
}

bool requested(const std::string& path) {
  auto log = read_file(from_host(host_dir() + "/serve/requests.jsonl")).value_or("");
  return log.find("\"path\": \"" + path + "\"") != std::string::npos;
}
// How many requests the server saw for paths ending in the suffix.
int requests_ending_in(const std::string& suffix) {
  auto log = read_file(from_host(host_dir() + "/serve/requests.jsonl")).value_or("");
  int count = 0;
  for (size_t at = log.find(suffix + "\""); at != std::string::npos;
       at = log.find(suffix + "\"", at + 1))
    ++count;
  return count;
}

// The Windows Installer products named Quorvane.
std::vector<std::wstring> msi_products() {
  std::vector<std::wstring> products;
  wchar_t product[39];
  for (DWORD i = 0; MsiEnumProductsW(i, product) == ERROR_SUCCESS; ++i) {
    wchar_t name[64] = {};
    DWORD length = 64;
    if (MsiGetProductInfoW(product, INSTALLPROPERTY_PRODUCTNAME, name, &length) == ERROR_SUCCESS &&
        std::wstring(name) == PRODUCT)
      products.push_back(product);
  }
  return products;
}

class UpdateCycle : public ::testing::TestWithParam<CycleCase> {
 protected:
  void SetUp() override { remove_everything(); }
  void TearDown() override { remove_everything(); }
};

}  // namespace

TEST_P(UpdateCycle, RunningProgramUpdatesItselfOnExitOnlyWithAnIntactRelease) {
  const CycleCase& c = GetParam();
  // The update server's certificate comes from the tests' authority, trusted in this prefix.
  auto der = read_file(test_dir() / "ca" / "ca.der");
  ASSERT_TRUE(der.has_value());
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
      static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(store, 0);

  if (c.msi) {
    ASSERT_EQ(run(msiexec(), L"/i \"" + msi_package("0.1.0").native() + L"\" /qn"),
              std::optional<DWORD>(0));
  } else {
    ASSERT_EQ(run(nsis_installer("0.1.0"), L"/S"), std::optional<DWORD>(0));
  }
  auto original = read_file(installed_exe());
  ASSERT_EQ(file_version(installed_exe()), "0.1.0");
  std::string download = serve(c);
  const char* other_kind = c.msi ? "-x64.exe" : "-x64.msi";

  Program program;
  ASSERT_TRUE(program.started());
  HWND window = program.main_window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return requested(download); }, 60s))
      << "the running program did not download " << download;
  // Downloading a few megabytes over loopback and checking them takes well under this.
  std::this_thread::sleep_for(3s);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(program.wait(30s), std::optional<DWORD>(0));
  auto exited = std::chrono::steady_clock::now();

  if (c.tamper != Tamper::None) {
    EXPECT_TRUE(updater_folders().empty()) << "an installer was started";
    EXPECT_TRUE(read_file(installed_exe()) == original) << "the installed program was changed";
    EXPECT_EQ(file_version(installed_exe()), "0.1.0");
    return;
  }
  // The installer waits for the program to end, replaces it and never starts it again.
  EXPECT_EQ(updater_folders().size(), 1u);
  EXPECT_TRUE(wait_until([] { return file_version(installed_exe()) == "0.2.0"; }, 90s))
      << "still " << file_version(installed_exe()) << "; " << what_is_on_screen();
  std::printf("%s: program exit to 0.2.0 in place: %lld ms\n", c.name,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - exited)
                                         .count()));
  EXPECT_TRUE(same_file(installed_exe(), c.msi ? shipped_msi_exe("0.2.0") : shipped_exe("0.2.0")));
  if (!c.msi) {
    EXPECT_TRUE(wait_until(
        [] {
          return reg_string(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayVersion") ==
                 std::optional<std::wstring>(L"0.2.0");
        },
        30s));
  } else {
    // msiexec may still be finishing its bookkeeping after the files are in place.
    std::this_thread::sleep_for(3s);
  }
  expect_scheme_registered();
  // The copy updated through its own kind of installer, and one installation owns the folder.
  EXPECT_EQ(requests_ending_in(other_kind), 0) << "the other kind's installer was fetched";
  EXPECT_EQ(msi_products().size(), c.msi ? 1u : 0u);
  EXPECT_EQ(key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY), !c.msi);
  EXPECT_EQ(FindWindowW(WINDOW_CLASS, nullptr), nullptr) << "the program was started again";
  for (const auto& entry : fs::directory_iterator(install_dir()))
    EXPECT_FALSE(entry.path().filename().native().starts_with(EXE + L".old"));
}

INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateCycle,
    ::testing::Values(CycleCase{"Nsis", false, "plain", Tamper::None},
                      CycleCase{"NsisInZip", false, "zip", Tamper::None},
                      CycleCase{"Msi", true, "plain", Tamper::None},
                      CycleCase{"InstallerByte", false, "plain", Tamper::InstallerByte},
                      CycleCase{"Signature", false, "plain", Tamper::Signature},
                      CycleCase{"ManifestVersion", false, "plain", Tamper::ManifestVersion}),
    [](const auto& info) { return std::string(info.param.name); });
