// The real Quorvane.exe under Wine: the dialog and the failed set-up without a WebView2 runtime
// (the real loader beside it finds none). The whole program again as its test flavour, built with
// the fake engine and driven through that flavour's control channel: start-up, the site's links,
// the single-instance hand-over of a deep link, downloads and the window's geometry across runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "build_settings.h"
#include "fake_webview2/control.h"
#include "os/os.h"
#include "platform/windows/win_text.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::windows::narrow;
using quorvane::windows::widen;
namespace build = quorvane::build;

namespace {

// The product's identity as the build sets it: the main window's title, the link scheme.
const std::wstring PRODUCT = widen(build::PRODUCT_NAME);
const std::wstring SCHEME = widen(build::DEEP_LINK_SCHEME);

constexpr wchar_t RUNTIME_KEY[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

fs::path executable() {
  return quorvane::wintest::from_host(QUORVANE_EXE);
}
fs::path test_flavour() {
  return quorvane::wintest::from_host(QUORVANE_TEST_FLAVOUR_EXE);
}

// A started Quorvane.exe whose standard error goes to a file.
class Program {
 public:
  explicit Program(const std::wstring& arguments = L"", const fs::path& program = executable()) {
    static int counter = 0;
    stderr_path_ =
        fs::temp_directory_path() / ("quorvane-stderr-" + std::to_string(GetCurrentProcessId()) +
                                     "-" + std::to_string(++counter) + ".txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileW(stderr_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err;
    startup.hStdOutput = err;
    std::wstring command = L"\"" + program.native() + L"\"";
    if (!arguments.empty())
      command += L" " + arguments;
    started_ = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, &startup, &process_);
    CloseHandle(err);
  }
  ~Program() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    fs::remove(stderr_path_);
  }
  bool started() const { return started_; }
  DWORD pid() const { return process_.dwProcessId; }
  // The exit code, or nullopt if it is still running after the wait.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  std::string error_output() const {
    return quorvane::wintest::read_file(stderr_path_).value_or("");
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
  fs::path stderr_path_;
};

struct Found {
  DWORD pid;
  const wchar_t* class_name;
  const wchar_t* title;
  HWND window = nullptr;
};

BOOL CALLBACK find_top_level(HWND window, LPARAM data) {
  auto* found = reinterpret_cast<Found*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t class_name[64] = {}, title[128] = {};
  GetClassNameW(window, class_name, 64);
  GetWindowTextW(window, title, 128);
  if (pid == found->pid && std::wstring(class_name) == found->class_name &&
      (found->title == nullptr || std::wstring(title) == found->title)) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

HWND wait_for_window(DWORD pid, const wchar_t* class_name, const wchar_t* title,
                     std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Found found{pid, class_name, title};
    EnumWindows(&find_top_level, reinterpret_cast<LPARAM>(&found));
    if (found.window != nullptr)
      return found.window;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

fs::path opened_file();

struct Child {
  std::wstring class_name;
  std::wstring text;
  LONG_PTR style;
  HWND window;
};

BOOL CALLBACK collect_child(HWND window, LPARAM data) {
  auto* children = reinterpret_cast<std::vector<Child>*>(data);
  wchar_t class_name[64] = {}, text[1024] = {};
  GetClassNameW(window, class_name, 64);
  GetWindowTextW(window, text, 1024);
  children->push_back({class_name, text, GetWindowLongPtrW(window, GWL_STYLE), window});
  return TRUE;
}

void set_runtime_registered(bool registered) {
  if (registered) {
    const wchar_t version[] = L"120.0.2210.91";
    RegSetKeyValueW(HKEY_CURRENT_USER, RUNTIME_KEY, L"pv", REG_SZ, version, sizeof version);
  } else {
    RegDeleteTreeW(HKEY_CURRENT_USER, RUNTIME_KEY);
  }
}

}  // namespace

TEST(Executable, WithoutWebView2ShowsTheErrorDialogAndSetUpFails) {
  set_runtime_registered(false);
  Program program;
  ASSERT_TRUE(program.started());
  HWND dialog = wait_for_window(program.pid(), L"#32770", L"Error", 30s);
  ASSERT_NE(dialog, nullptr) << "no error dialog; stderr: " << program.error_output();
  // The box lays itself out (hiding the buttons it does not use) before it becomes visible.
  for (int i = 0; i < 200 && !IsWindowVisible(dialog); ++i)
    std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(IsWindowVisible(dialog));

  std::vector<Child> children;
  EnumChildWindows(dialog, &collect_child, reinterpret_cast<LPARAM>(&children));
  const Child* message = nullptr;
  const Child* icon = nullptr;
  std::vector<const Child*> buttons;
  for (const auto& child : children) {
    if (!IsWindowVisible(child.window))
      continue;
    if (child.class_name == L"Button")
      buttons.push_back(&child);
    else if (child.class_name == L"Static" && (child.style & SS_TYPEMASK) == SS_ICON)
      icon = &child;
    else if ((child.class_name == L"Static" || child.class_name == L"SysLink") &&
             !child.text.empty())
      message = &child;
  }
  ASSERT_NE(message, nullptr);
  // The words as the user reads them: a link control's text holds its link's markup.
  std::string text = narrow(message->text);
  const std::string address = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
  const std::string anchor = "<a href=\"" + address + "\">" + address + "</a>";
  // A link control: the address can be clicked.
  ASSERT_EQ(narrow(message->class_name), "SysLink") << text;
  ASSERT_NE(text.find(anchor), std::string::npos) << text;
  text.replace(text.find(anchor), anchor.size(), address);
  EXPECT_EQ(text,
            "Could not find the WebView2 Runtime. Quorvane needs the Microsoft Edge WebView2 "
            "Runtime to show its window. Install it from Microsoft's WebView2 download page:\n\n" +
                address +
                "\n\nIf it is already installed, it may have been installed for another user "
                "account only; install it for this account as well.");
  EXPECT_NE(icon, nullptr) << "no icon in the dialog";
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->text, L"OK");

  // The link, chosen from the keyboard, has the desktop's handler open the download page.
  fs::remove(opened_file());
  PostMessageW(message->window, WM_SETFOCUS, 0, 0);
  PostMessageW(message->window, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(quorvane::wintest::wait_for_text(opened_file(), "\n"), address + "\n");

  // Dismissing it lets set-up fail: the message on standard error and an abnormal end.
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  auto code = program.wait(20s);
  ASSERT_TRUE(code.has_value()) << "still running after the dialog was dismissed";
  EXPECT_NE(*code, 0u);
  EXPECT_NE(
      program.error_output().find("Failed to setup app: the WebView2 Runtime is not installed"),
      std::string::npos)
      << program.error_output();
}

namespace {

const std::wstring INSTANCE_MUTEX = std::wstring(build::IDENTIFIER_WIDE) + L"-sim";

std::wstring window_text(HWND window) {
  wchar_t text[2048] = {};
  // WM_GETTEXT is carried across processes.
  SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 2000,
                      nullptr);
  return text;
}

HWND first_child(HWND parent) {
  return FindWindowExW(parent, nullptr, L"Static", nullptr);
}

}  // namespace

TEST(Executable, SecondStartHandsItsDeepLinkToTheFirstAndExits) {
  Program first(L"", test_flavour());
  ASSERT_TRUE(first.started());
  HWND main_window = wait_for_window(first.pid(), build::WINDOW_CLASS_WIDE, PRODUCT.c_str(), 30s);
  ASSERT_NE(main_window, nullptr) << first.error_output();
  // The engine's view is created inside the main window a moment after the window itself.
  HWND view = nullptr;
  for (int i = 0; i < 200 && view == nullptr; ++i) {
    view = first_child(main_window);
    if (view == nullptr)
      Sleep(50);
  }
  ASSERT_NE(view, nullptr) << first.error_output();

  Program second(SCHEME + L"://callback?code=abc&state=xyz", test_flavour());
  auto code = second.wait(30s);
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0u);
  // The second start opened no window of its own.
  EXPECT_EQ(wait_for_window(second.pid(), build::WINDOW_CLASS_WIDE, nullptr, 0ms), nullptr);

  // The first instance received the link and loaded the sign-in callback (the state pair is not
  // forwarded).
  std::wstring shown;
  for (int i = 0; i < 200; ++i) {
    shown = window_text(view);
    if (shown.find(L"/callback?code=abc") != std::wstring::npos)
      break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(shown.ends_with(L"/callback?code=abc")) << narrow(shown);

  PostMessageW(main_window, WM_CLOSE, 0, 0);
  auto first_code = first.wait(30s);
  ASSERT_TRUE(first_code.has_value());
  EXPECT_EQ(*first_code, 0u) << first.error_output();
}

TEST(Executable, SecondStartWithoutAFirstInstanceWindowGivesUp) {
  // A first instance that holds the lock but has not opened its window yet.
  HANDLE lock = CreateMutexW(nullptr, TRUE, INSTANCE_MUTEX.c_str());
  ASSERT_NE(lock, nullptr);
  auto start = std::chrono::steady_clock::now();
  Program second(SCHEME + L"://open", test_flavour());
  auto code = second.wait(30s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ReleaseMutex(lock);
  CloseHandle(lock);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u) << second.error_output();
  // It looked for about a second (40 looks, 25 ms apart) before giving up.
  EXPECT_GE(elapsed, 900ms);
}

// --- the test flavour, driven through its control channel -------------------------------------

namespace {

namespace control = quorvane::fake_webview2;

HWND control_window(DWORD pid) {
  HWND window = nullptr;
  while ((window = FindWindowExW(HWND_MESSAGE, window, control::CONTROL_WINDOW_CLASS, nullptr))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pid)
      return window;
  }
  return nullptr;
}

LRESULT send(HWND window, control::ControlCommand command, const std::wstring& text) {
  COPYDATASTRUCT data{command, static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                      const_cast<wchar_t*>(text.data())};
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 20000,
                      &result);
  return static_cast<LRESULT>(result);
}

// The engine's records: kind -> entries in order (new lines written as \n).
std::map<std::string, std::vector<std::string>> dump(HWND control_window) {
  const fs::path file = fs::temp_directory_path() / "quorvane-fake-engine-dump.txt";
  std::error_code ignored;
  fs::remove(file, ignored);
  std::map<std::string, std::vector<std::string>> records;
  if (send(control_window, control::CONTROL_DUMP, file.wstring()) != 1)
    return records;
  {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab != std::string::npos)
        records[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
  }
  fs::remove(file, ignored);
  return records;
}

// A started test flavour with its main window and its view.
struct Running {
  std::unique_ptr<Program> program;
  HWND main_window = nullptr;
  HWND view = nullptr;
  HWND control = nullptr;
};

Running start_test_flavour() {
  Running r;
  r.program = std::make_unique<Program>(L"", test_flavour());
  if (!r.program->started())
    return r;
  r.main_window = wait_for_window(r.program->pid(), build::WINDOW_CLASS_WIDE, PRODUCT.c_str(), 30s);
  if (r.main_window == nullptr)
    return r;
  for (int i = 0; i < 200 && (r.view == nullptr || window_text(r.view).empty()); ++i) {
    r.view = first_child(r.main_window);
    Sleep(50);
  }
  r.control = control_window(r.program->pid());
  return r;
}

void close_program(Running& r) {
  PostMessageW(r.main_window, WM_CLOSE, 0, 0);
  auto code = r.program->wait(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u) << r.program->error_output();
}

fs::path opened_file() {
  return quorvane::wintest::wine_root() / "opened.txt";
}

}  // namespace

TEST(TestFlavour, StartsWithTheProgramsScriptsAndShowsTheSite) {
  Running r = start_test_flavour();
  ASSERT_NE(r.main_window, nullptr) << (r.program ? r.program->error_output() : "");
  ASSERT_NE(r.control, nullptr);
  EXPECT_TRUE(IsWindowVisible(r.main_window));
  // The start page, or the offline page when nothing answers on the dev site's port here.
  const std::wstring shown = window_text(r.view);
  EXPECT_TRUE(shown == L"http://127.0.0.1:3000/manager" || shown.starts_with(L"data:text/html"))
      << narrow(shown);

  auto records = dump(r.control);
  const auto& scripts = records["script"];
  ASSERT_GE(scripts.size(), 2u);
  // The marker first, then the overscroll style, each for the top-level document only.
  EXPECT_TRUE(scripts[0].starts_with("if (window === window.top) {")) << scripts[0];
  EXPECT_NE(scripts[0].find("Object.defineProperty(window, 'quorvaneDesktop'"), std::string::npos)
      << scripts[0];
  EXPECT_NE(scripts[0].find("version: \"0.1.0\""), std::string::npos) << scripts[0];
  EXPECT_NE(scripts[1].find("overscroll-behavior: none"), std::string::npos) << scripts[1];
  ASSERT_FALSE(records["navigation"].empty());
  EXPECT_EQ(records["navigation"][0], "http://127.0.0.1:3000/manager");
  close_program(r);
}

TEST(TestFlavour, DecidesTheSitesLinks) {
  Running r = start_test_flavour();
  ASSERT_NE(r.control, nullptr) << (r.program ? r.program->error_output() : "");
  struct Case {
    std::wstring uri;
    bool stays;
    const char* opened;  // what the desktop's handler received, or nullptr
  };
  const Case cases[] = {
      {L"http://127.0.0.1:3000/sign-in", true, nullptr},
      {L"http://127.0.0.1:3000/pricing?plan=pro#top", false,
       "http://127.0.0.1:3000/pricing?plan=pro#top"},
      {L"https://example.com/docs", false, "https://example.com/docs"},
      {L"mailto:help@example.com", false, "mailto:help@example.com"},
      {SCHEME + L"://callback?code=1", false, nullptr},
      {L"file:///C:/Windows/win.ini", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.uri));
    fs::remove(opened_file());
    const std::wstring before = window_text(r.view);
    EXPECT_EQ(send(r.control, control::CONTROL_LINK, c.uri), c.stays ? 1 : 0);
    if (c.stays)
      EXPECT_EQ(window_text(r.view), c.uri);
    else
      EXPECT_EQ(window_text(r.view), before);  // a refused link leaves the page in place
    if (c.opened != nullptr) {
      EXPECT_EQ(quorvane::wintest::wait_for_text(opened_file(), "\n"),
                std::string(c.opened) + "\n");
    } else {
      Sleep(300);
      EXPECT_FALSE(fs::exists(opened_file()));
    }
  }
  // A new window is never opened by the engine; a site page asked for one goes to the browser.
  fs::remove(opened_file());
  EXPECT_EQ(send(r.control, control::CONTROL_NEW_WINDOW, L"http://127.0.0.1:3000/manager"), 1);
  EXPECT_EQ(quorvane::wintest::wait_for_text(opened_file(), "\n"),
            "http://127.0.0.1:3000/manager\n");
  fs::remove(opened_file());
  close_program(r);
}

TEST(TestFlavour, DownloadsLandInTheDownloadFolderWithoutOverwriting) {
  auto folder = quorvane::os::download_folder();
  ASSERT_TRUE(folder.has_value());
  fs::create_directories(*folder);
  const fs::path first = *folder / "quorvane-report.pdf";
  const fs::path second = *folder / "quorvane-report (1).pdf";
  fs::remove(first);
  fs::remove(second);
  Running r = start_test_flavour();
  ASSERT_NE(r.control, nullptr) << (r.program ? r.program->error_output() : "");
  const fs::path elsewhere = fs::temp_directory_path() / "quorvane-report.pdf";
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(send(r.control, control::CONTROL_DOWNLOAD,
                   L"http://127.0.0.1:3000/files/quorvane-report.pdf\n" + elsewhere.wstring()),
              1);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_FALSE(fs::exists(elsewhere));
  // Proposed inside the Downloads folder already (the engine's own choice): kept where it is.
  const fs::path inside = *folder / "quorvane-notes.txt";
  fs::remove(inside);
  EXPECT_EQ(send(r.control, control::CONTROL_DOWNLOAD,
                 L"http://127.0.0.1:3000/files/notes.txt\n" + inside.wstring()),
            1);
  EXPECT_TRUE(fs::exists(inside));
  close_program(r);
  fs::remove(first);
  fs::remove(second);
  fs::remove(inside);
}

TEST(TestFlavour, WindowGeometryComesBackOnTheNextRun) {
  auto config = quorvane::os::config_folder();
  ASSERT_TRUE(config.has_value());
  fs::remove(*config / build::IDENTIFIER_WIDE / ".window-state.json");
  RECT placed{};
  {
    Running r = start_test_flavour();
    ASSERT_NE(r.main_window, nullptr) << (r.program ? r.program->error_output() : "");
    ASSERT_TRUE(
        SetWindowPos(r.main_window, nullptr, 140, 90, 1100, 760, SWP_NOZORDER | SWP_NOACTIVATE));
    Sleep(200);
    GetWindowRect(r.main_window, &placed);
    close_program(r);
  }
  Running again = start_test_flavour();
  ASSERT_NE(again.main_window, nullptr) << (again.program ? again.program->error_output() : "");
  RECT restored{};
  GetWindowRect(again.main_window, &restored);
  EXPECT_EQ(restored.left, placed.left);
  EXPECT_EQ(restored.top, placed.top);
  EXPECT_EQ(restored.right - restored.left, placed.right - placed.left);
  EXPECT_EQ(restored.bottom - restored.top, placed.bottom - placed.top);
  close_program(again);
}

// Log off or shut down with the window open: the system asks, then ends the session, and the
// process may be ended as soon as WM_ENDSESSION returns. By then the window's state is written.
TEST(TestFlavour, SessionEndIsAnExitThatKeepsTheWindowsState) {
  auto config = quorvane::os::config_folder();
  ASSERT_TRUE(config.has_value());
  const fs::path state_file = *config / build::IDENTIFIER_WIDE / ".window-state.json";
  fs::remove(state_file);
  Running r = start_test_flavour();
  ASSERT_NE(r.main_window, nullptr) << (r.program ? r.program->error_output() : "");
  ASSERT_TRUE(
      SetWindowPos(r.main_window, nullptr, 120, 70, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE));
  Sleep(200);
  RECT placed{};
  GetWindowRect(r.main_window, &placed);

  DWORD_PTR may_end = 0;
  ASSERT_TRUE(SendMessageTimeoutW(r.main_window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_NORMAL, 20000, &may_end));
  EXPECT_EQ(may_end, static_cast<DWORD_PTR>(TRUE));
  EXPECT_FALSE(fs::exists(state_file));  // asking is not ending
  ASSERT_TRUE(SendMessageTimeoutW(r.main_window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF,
                                  SMTO_NORMAL, 20000, nullptr));
  // Written before the message returned, not after the loop.
  auto written = quorvane::wintest::read_file(state_file);
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->find("\"x\": " + std::to_string(placed.left) + ","), std::string::npos)
      << *written;
  auto code = r.program->wait(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u) << r.program->error_output();

  Running again = start_test_flavour();
  ASSERT_NE(again.main_window, nullptr);
  RECT restored{};
  GetWindowRect(again.main_window, &restored);
  EXPECT_EQ(restored.left, placed.left);
  EXPECT_EQ(restored.right - restored.left, placed.right - placed.left);
  close_program(again);
}

namespace {

// A listening socket on the development site's port: the site "answers" the reachability test.
class SitePort {
 public:
  SitePort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SitePort() {
    close_socket();
    WSACleanup();
  }
  // Whether the port is free here (no development site already running on this machine).
  bool bind_port() {
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool listen_now() { return listen(socket_, 16) == 0; }
  void close_socket() {
    if (socket_ != INVALID_SOCKET)
      closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

bool wait_for_view(HWND view, const std::function<bool(const std::wstring&)>& pred,
                   std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred(window_text(view)))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

TEST(TestFlavour, OfflinePageWhenTheSiteIsDownAndItsRetry) {
  SitePort site;
  // Bound but not listening: connections to the site are refused.
  if (!site.bind_port())
    GTEST_SKIP() << "something already listens on the development site's port";
  Running r = start_test_flavour();
  ASSERT_NE(r.control, nullptr) << (r.program ? r.program->error_output() : "");
  auto offline = [](const std::wstring& t) {
    return t.starts_with(L"data:text/html;charset=utf-8,%3C%21doctype");
  };
  ASSERT_TRUE(wait_for_view(r.view, offline)) << narrow(window_text(r.view));

  // Still down: the retry link is refused in the window and the offline page comes back.
  const auto loads_before = dump(r.control)["navigation"].size();
  EXPECT_EQ(send(r.control, control::CONTROL_LINK, L"quorvane-retry:again"), 0);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (dump(r.control)["navigation"].size() == loads_before &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  auto navigations = dump(r.control)["navigation"];
  ASSERT_GT(navigations.size(), loads_before);
  EXPECT_TRUE(navigations.back().starts_with("data:text/html;charset=utf-8,"))
      << navigations.back();
  EXPECT_TRUE(offline(window_text(r.view)));

  // Up again: the retry returns to the last page of the site.
  ASSERT_TRUE(site.listen_now());
  EXPECT_EQ(send(r.control, control::CONTROL_LINK, L"quorvane-retry:again"), 0);
  EXPECT_TRUE(wait_for_view(r.view, [](const std::wstring& t) {
    return t == L"http://127.0.0.1:3000/manager";
  })) << narrow(window_text(r.view));
  close_program(r);
}

// The site's page asks to show notifications: the prompt over the window names the site with the
// words every engine uses; Allow answers the page and is remembered in the profile. Another
// origin is refused without a prompt.
TEST(TestFlavour, TheSiteIsAskedForAPermissionAndTheAnswerIsKept) {
  auto data = quorvane::os::data_folder();
  ASSERT_TRUE(data.has_value());
  const fs::path file = *data / build::IDENTIFIER_WIDE / "site-permissions.json";
  fs::remove(file);
  Running r = start_test_flavour();
  ASSERT_NE(r.control, nullptr) << (r.program ? r.program->error_output() : "");
  auto answer = [&](LRESULT id) {
    return send(r.control, control::CONTROL_PERMISSION_ANSWER, std::to_wstring(id));
  };

  const LRESULT other = send(r.control, control::CONTROL_PERMISSION, L"https://ads.example/");
  EXPECT_EQ(answer(other), 3);

  const LRESULT id = send(r.control, control::CONTROL_PERMISSION, L"http://127.0.0.1:3000/manager");
  HWND prompt = wait_for_window(r.program->pid(), L"#32770", PRODUCT.c_str(), 30s);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(answer(id), 0);  // the page waits for the user
  std::vector<Child> children;
  EnumChildWindows(prompt, &collect_child, reinterpret_cast<LPARAM>(&children));
  bool worded = false;
  std::string texts;
  for (const auto& child : children) {
    worded = worded || child.text == L"127.0.0.1:3000 wants to show notifications";
    texts += narrow(child.class_name) + ": " + narrow(child.text) + "\n";
  }
  EXPECT_TRUE(worded) << texts;
  SendMessageW(prompt, TDM_CLICK_BUTTON, 100, 0);  // Allow
  for (int i = 0; i < 200 && answer(id) == 0; ++i)
    Sleep(50);
  EXPECT_EQ(answer(id), 2);
  auto kept = quorvane::wintest::read_file(file);
  ASSERT_TRUE(kept.has_value());
  EXPECT_NE(kept->find("\"notifications\": \"allow\""), std::string::npos) << *kept;
  // Asked once: the next request is answered from the file.
  EXPECT_EQ(answer(send(r.control, control::CONTROL_PERMISSION, L"http://127.0.0.1:3000/")), 2);
  close_program(r);
  fs::remove(file);
}

TEST(TestFlavour, AnEngineThatFailsEndsSetUp) {
  struct Case {
    const wchar_t* mode;
    bool dialog;
    const char* message;
  };
  const Case cases[] = {
      {L"no-runtime", true, "Failed to setup app: the WebView2 Runtime is not installed"},
      {L"no-runtime-later", true, "Failed to setup app: the WebView2 Runtime is not installed"},
      {L"fails-later", false, "Failed to setup app: cannot start WebView2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.mode));
    SetEnvironmentVariableW(L"QUORVANE_FAKE_ENGINE", c.mode);
    Program program(L"", test_flavour());
    SetEnvironmentVariableW(L"QUORVANE_FAKE_ENGINE", nullptr);
    ASSERT_TRUE(program.started());
    if (c.dialog) {
      HWND dialog = wait_for_window(program.pid(), L"#32770", L"Error", 30s);
      ASSERT_NE(dialog, nullptr) << program.error_output();
      // The dialog runs a message loop of its own: never inside the engine's callback that
      // reported the failure.
      HWND control = control_window(program.pid());
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(dump(control)["callback_depth"], std::vector<std::string>{"0"});
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
    auto code = program.wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0u);
    EXPECT_NE(program.error_output().find(c.message), std::string::npos) << program.error_output();
  }
}

// The page's processes fail under the program: the browser process (the view is made again), the
// renderer and a hung renderer each load the last page the window let in again, until the third
// failure within a minute, which shows the offline page.
TEST(TestFlavour, ALostPageLoadsAgainUntilTheThirdLossShowsTheOfflinePage) {
  // The site answers, so the start-up check leaves the window alone.
  SitePort site;
  if (!site.bind_port() || !site.listen_now())
    GTEST_SKIP() << "something already listens on the development site's port";
  Running r = start_test_flavour();
  ASSERT_NE(r.control, nullptr) << (r.program ? r.program->error_output() : "");
  const std::wstring page = L"http://127.0.0.1:3000/sign-in?step=1";
  ASSERT_EQ(send(r.control, control::CONTROL_LINK, page), 1);
  auto shows = [&](const std::wstring& expected) {
    return [expected](const std::wstring& t) { return t == expected; };
  };

  ASSERT_EQ(send(r.control, control::CONTROL_PROCESS_FAILED, L"browser"), 1);
  // The closed view's window went; the new view brings its own.
  HWND view = nullptr;
  for (int i = 0; i < 400 && (view == nullptr || view == r.view); ++i) {
    std::this_thread::sleep_for(50ms);
    view = IsWindow(r.view) ? nullptr : first_child(r.main_window);
  }
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(wait_for_view(view, shows(page))) << narrow(window_text(view));

  const auto before = dump(r.control)["navigation"].size();
  ASSERT_EQ(send(r.control, control::CONTROL_PROCESS_FAILED, L"render"), 1);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (dump(r.control)["navigation"].size() == before &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  const auto loads = dump(r.control)["navigation"].size();
  ASSERT_EQ(loads, before + 1);
  EXPECT_EQ(dump(r.control)["navigation"].back(), narrow(page));
  EXPECT_TRUE(wait_for_view(view, shows(page))) << narrow(window_text(view));
  // A frame's renderer is not the page's: nothing happens.
  ASSERT_EQ(send(r.control, control::CONTROL_PROCESS_FAILED, L"frame"), 1);

  ASSERT_EQ(send(r.control, control::CONTROL_PROCESS_FAILED, L"unresponsive"), 1);
  EXPECT_TRUE(wait_for_view(view, [](const std::wstring& t) {
    return t.starts_with(L"data:text/html;charset=utf-8,%3C%21doctype");
  })) << narrow(window_text(view));
  EXPECT_EQ(dump(r.control)["navigation"].size(), loads + 1);
  close_program(r);
}

TEST(TestFlavour, ABrowserExitThatFindsNoRuntimeEndsAsAMissingRuntime) {
  Running r = start_test_flavour();
  ASSERT_NE(r.control, nullptr) << (r.program ? r.program->error_output() : "");
  ASSERT_EQ(send(r.control, control::CONTROL_PROCESS_FAILED, L"browser-runtime-gone"), 1);
  HWND dialog = wait_for_window(r.program->pid(), L"#32770", L"Error", 30s);
  ASSERT_NE(dialog, nullptr) << r.program->error_output();
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  auto code = r.program->wait(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0u);
  EXPECT_NE(
      r.program->error_output().find("Failed to setup app: the WebView2 Runtime is not installed"),
      std::string::npos)
      << r.program->error_output();
}

// Windows a script asks for without the user reach the desktop once in two seconds; the user's
// own always do.
TEST(TestFlavour, ScriptWindowsReachTheDesktopOnceAnIntervalTheUsersAlways) {
  Running r = start_test_flavour();
  ASSERT_NE(r.control, nullptr) << (r.program ? r.program->error_output() : "");
  fs::remove(opened_file());
  for (int i = 0; i < 5; ++i) {
    const std::wstring uri = L"http://127.0.0.1:3000/join?n=" + std::to_wstring(i);
    EXPECT_EQ(send(r.control, control::CONTROL_SCRIPT_NEW_WINDOW, uri), 1);
  }
  EXPECT_EQ(send(r.control, control::CONTROL_NEW_WINDOW, L"mailto:a@example.com"), 1);
  EXPECT_EQ(send(r.control, control::CONTROL_NEW_WINDOW, L"mailto:b@example.com"), 1);
  quorvane::wintest::wait_for_text(opened_file(), "b@example.com\n");
  std::this_thread::sleep_for(1500ms);  // anything else on its way arrives meanwhile
  auto text = quorvane::wintest::wait_for_text(opened_file(), "", 0ms);
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(text.substr(at, next - at));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"http://127.0.0.1:3000/join?n=0",
                                             "mailto:a@example.com", "mailto:b@example.com"}));
  fs::remove(opened_file());
  close_program(r);
}

TEST(TestFlavour, PageCallsAreRefusedAndAnsweredToTheirDocument) {
  Running r = start_test_flavour();
  ASSERT_NE(r.control, nullptr) << (r.program ? r.program->error_output() : "");
  ASSERT_EQ(send(r.control, control::CONTROL_LINK, L"http://127.0.0.1:3000/manager"), 1);
  // The run's key, as the bridge client in every page carries it.
  std::string key;
  for (const auto& script : dump(r.control)["script"]) {
    const auto at = script.find("var KEY = '");
    if (at != std::string::npos)
      key = script.substr(at + 11, script.find('\'', at + 11) - at - 11);
  }
  ASSERT_EQ(key.size(), 32u);
  auto call = [&](const std::string& command, const std::string& with_key) {
    const std::string request = "{\\\"cmd\\\":\\\"" + command +
                                "\\\",\\\"args\\\":{},\\\"key\\\":\\\"" + with_key +
                                "\\\",\\\"callback\\\":1,\\\"error\\\":2}";
    return widen("{\"url\":\"https://claimed.example/\",\"request\":\"" + request + "\"}");
  };
  const std::wstring site = L"http://127.0.0.1:3000/manager\n";
  // A wrong key gets no answer at all; the rest are refused with the texts the site expects.
  EXPECT_EQ(send(r.control, control::CONTROL_MESSAGE, site + call("plugin:updater|check", "x")), 0);
  EXPECT_EQ(send(r.control, control::CONTROL_MESSAGE, site + call("plugin:updater|check", key)), 1);
  EXPECT_EQ(send(r.control, control::CONTROL_MESSAGE, site + call("greet", key)), 2);
  auto posted = dump(r.control)["posted"];
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_NE(posted[0].find("\"id\":2"), std::string::npos) << posted[0];
  EXPECT_NE(posted[0].find("Command plugin:updater|check not allowed by ACL"), std::string::npos)
      << posted[0];
  // The engine says the sender is the site's own page, whatever the page claims.
  EXPECT_NE(posted[1].find("Command greet not found"), std::string::npos) << posted[1];
  close_program(r);
}

TEST(TestFlavour, TheUpdateCheckStartsWhenAKeyIsConfigured) {
  // The update endpoint of this variant: https://127.0.0.1:38443/desktop/latest.json.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(38443);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 4), 0);

  Program program(L"", quorvane::wintest::from_host(QUORVANE_UPDATES_FLAVOUR_EXE));
  ASSERT_TRUE(program.started());
  HWND main_window = wait_for_window(program.pid(), build::WINDOW_CLASS_WIDE, PRODUCT.c_str(), 30s);
  ASSERT_NE(main_window, nullptr) << program.error_output();
  // The update thread connects to the endpoint on its own, in the background.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(server, &readable);
  timeval limit{20, 0};
  EXPECT_EQ(select(0, &readable, nullptr, nullptr, &limit), 1) << "no update check arrived";
  SOCKET client = accept(server, nullptr, nullptr);
  EXPECT_NE(client, INVALID_SOCKET);
  // The first bytes are a TLS handshake record: the check insists on https.
  char first = 0;
  if (client != INVALID_SOCKET) {
    recv(client, &first, 1, 0);
    closesocket(client);
  }
  EXPECT_EQ(first, 0x16);
  closesocket(server);
  WSACleanup();

  PostMessageW(main_window, WM_CLOSE, 0, 0);
  auto code = program.wait(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u) << program.error_output();
}

// A copy of the program in a folder that also holds DLLs named like system DLLs which are not
// KnownDLLs (as a Downloads folder may): the program takes those from System32 only, at start and
// when it first uses them (the update check goes through WinHTTP; random bytes through bcrypt).
TEST(TestFlavour, DllsPlantedBesideTheProgramAreNeverLoaded) {
  const fs::path folder =
      fs::temp_directory_path() / ("quorvane-planted-" + std::to_string(GetCurrentProcessId()));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  // A name of its own, so the load order below applies to this copy alone.
  const fs::path program_copy = folder / "QuorvanePlanted.exe";
  fs::copy_file(quorvane::wintest::from_host(QUORVANE_UPDATES_FLAVOUR_EXE), program_copy);
  for (const wchar_t* name : {L"bcrypt.dll", L"winhttp.dll"})
    fs::copy_file(quorvane::wintest::from_host(QUORVANE_PLANTED_DLL), folder / name);

  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(38443);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 4), 0);
  // Windows looks for a DLL that is not a KnownDLL in the program's folder first ("Dynamic-link
  // library search order",
  // learn.microsoft.com/windows/win32/dlls/dynamic-link-library-search-order), and a DLL found
  // there is what gets loaded. Wine prefers its own builtin bcrypt and winhttp whatever the folder
  // holds; this program's load order (Wine's per-program DLL overrides) makes it take a DLL file
  // where it finds one first, as Windows does.
  const std::wstring app_defaults =
      L"Software\\Wine\\AppDefaults\\" + program_copy.filename().native();
  struct RemoveKey {
    const std::wstring& key;
    ~RemoveKey() { RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
  } remove_overrides{app_defaults};
  const std::wstring overrides = app_defaults + L"\\DllOverrides";
  for (const wchar_t* name : {L"bcrypt", L"winhttp"})
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, overrides.c_str(), name, REG_SZ, L"native,builtin",
                              sizeof L"native,builtin"),
              ERROR_SUCCESS);
  {
    Program program(L"", program_copy);
    ASSERT_TRUE(program.started());
    HWND main_window =
        wait_for_window(program.pid(), build::WINDOW_CLASS_WIDE, PRODUCT.c_str(), 30s);
    ASSERT_NE(main_window, nullptr) << program.error_output();
    // The update check has loaded WinHTTP once a connection arrives.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(server, &readable);
    timeval limit{20, 0};
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    EXPECT_EQ(ready, 1) << "no update check arrived";
    if (ready == 1)
      closesocket(accept(server, nullptr, nullptr));
    PostMessageW(main_window, WM_CLOSE, 0, 0);
    auto code = program.wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u) << program.error_output();
  }
  closesocket(server);
  WSACleanup();
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_NE(entry.path().extension().string(), ".loaded")
        << "loaded: " << entry.path().filename();
  fs::remove_all(folder, ignored);
}
