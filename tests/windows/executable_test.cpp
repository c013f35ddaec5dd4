// The real Quorvane.exe under Wine: the dialog and the failed set-up without a WebView2 runtime,
// and the single-instance hand-over between two starts of the program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/windows/win_text.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::win::narrow;
using quorvane::win::widen;

namespace {

constexpr wchar_t RUNTIME_KEY[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

fs::path executable() {
  return quorvane::wintest::from_host(QUORVANE_EXE);
}

// A started Quorvane.exe whose standard error goes to a file.
class Program {
 public:
  explicit Program(const std::wstring& arguments = L"") {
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
    std::wstring command = L"\"" + executable().native() + L"\"";
    if (!arguments.empty())
      command += L" " + arguments;
    started_ = CreateProcessW(executable().c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                              nullptr, nullptr, &startup, &process_);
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
    else if (child.class_name == L"Static" && !child.text.empty())
      message = &child;
  }
  ASSERT_NE(message, nullptr);
  std::string text = narrow(message->text);
  EXPECT_TRUE(text.starts_with("Could not find the WebView2 Runtime.")) << text;
  EXPECT_NE(text.find("https://developer.microsoft.com/en-us/microsoft-edge/webview2/"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("another user account"), std::string::npos) << text;
  EXPECT_NE(icon, nullptr) << "no icon in the dialog";
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->text, L"OK");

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

constexpr wchar_t INSTANCE_MUTEX[] = L"co.quorvane.desktop-sim";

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
  set_runtime_registered(true);
  Program first;
  ASSERT_TRUE(first.started());
  HWND main_window = wait_for_window(first.pid(), L"Quorvane.Window", L"Quorvane", 30s);
  ASSERT_NE(main_window, nullptr) << first.error_output();
  // The engine stand-in is created inside the main window a moment after the window itself.
  HWND view = nullptr;
  for (int i = 0; i < 200 && view == nullptr; ++i) {
    view = first_child(main_window);
    if (view == nullptr) Sleep(50);
  }
  ASSERT_NE(view, nullptr) << first.error_output();

  Program second(L"quorvane-desktop://callback?code=abc&state=xyz");
  auto code = second.wait(30s);
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0u);
  // The second start opened no window of its own.
  EXPECT_EQ(wait_for_window(second.pid(), L"Quorvane.Window", nullptr, 0ms), nullptr);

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
  set_runtime_registered(false);
}

TEST(Executable, SecondStartWithoutAFirstInstanceWindowGivesUp) {
  // A first instance that holds the lock but has not opened its window yet.
  HANDLE lock = CreateMutexW(nullptr, TRUE, INSTANCE_MUTEX);
  ASSERT_NE(lock, nullptr);
  auto start = std::chrono::steady_clock::now();
  Program second(L"quorvane-desktop://open");
  auto code = second.wait(30s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ReleaseMutex(lock);
  CloseHandle(lock);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u) << second.error_output();
  // It looked for about a second (40 looks, 25 ms apart) before giving up.
  EXPECT_GE(elapsed, 900ms);
}
