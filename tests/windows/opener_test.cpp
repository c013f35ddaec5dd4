// Handing URLs and files to the Windows shell, under Wine. Wine passes web and mail URLs to the
// desktop's handlers, which the harness replaces with a recorder writing to opened.txt.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <fstream>
#include <future>
#include <thread>

#include "os/os.h"
#include "support.h"

namespace os = quorvane::os;
namespace fs = std::filesystem;

namespace {

fs::path opened_file() {
  return quorvane::wintest::wine_root() / "opened.txt";
}

}  // namespace

TEST(OpenExternally, HandlerReceivesTheExactUrlText) {
  // Query, fragment, percent escapes and characters the shell could mistake for its own syntax.
  const std::vector<std::string> urls = {
      "https://site.example/pricing?plan=team&seats=5#compare",
      "http://127.0.0.1:8080/a%20b/c?q=%C3%A9&x=%22y%22&z='w'",
      "mailto:support@quorvane.example?subject=Hello%20there&body=a%26b",
  };
  for (const auto& url : urls) {
    fs::remove(opened_file());
    auto result = os::open_with_default_handler(url);
    ASSERT_TRUE(result.has_value()) << url << ": " << result.error().message;
    // The handler runs on its own; wait for its record.
    std::string recorded = quorvane::wintest::wait_for_text(opened_file(), "\n");
    EXPECT_EQ(recorded, url + "\n");
  }
}

namespace {

BOOL CALLBACK count_visible(HWND window, LPARAM count) {
  if (IsWindowVisible(window))
    ++*reinterpret_cast<int*>(count);
  return TRUE;
}

}  // namespace

TEST(OpenExternally, SchemeWithoutHandlerFailsWithoutShowingAnything) {
  fs::remove(opened_file());
  // On a thread of its own, so a modal error box would be seen (as a window of that thread)
  // instead of blocking the test.
  std::promise<quorvane::Expected<void>> done;
  auto answer = done.get_future();
  DWORD thread_id = 0;
  std::thread caller([&] {
    thread_id = GetCurrentThreadId();
    done.set_value(os::open_with_default_handler("tel:+15551234567"));
  });
  bool returned = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  int visible = 0;
  if (!returned)
    EnumThreadWindows(thread_id, &count_visible, reinterpret_cast<LPARAM>(&visible));
  ASSERT_TRUE(returned) << "the call blocked; visible windows of the calling thread: " << visible;
  caller.join();
  auto result = answer.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("(os error "), std::string::npos) << result.error().message;
  EXPECT_FALSE(fs::exists(opened_file()));
}

namespace {

// Wine's SHOpenFolderAndSelectItems cannot reach a file-manager window from a test's desktop and
// answers "RPC server unavailable"; Windows opens the folder. What must never come back is
// CO_E_NOTINITIALIZED (0x800401F0): the call made without COM on the thread.
::testing::AssertionResult handed_to_shell(const quorvane::Expected<void>& result) {
  if (result.has_value())
    return ::testing::AssertionSuccess();
  if (result.error().message.find("(HRESULT 0x800706BA)") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().message;
}

}  // namespace

TEST(RevealInFileManager, ExistingFileIsHandedToTheShell) {
  fs::path folder = os::temp_folder() / L"quorvane reveal \u00e9";
  fs::create_directories(folder);
  fs::path file = folder / "report (1).pdf";
  { std::ofstream(file) << "%PDF-1.7"; }
  EXPECT_TRUE(handed_to_shell(os::reveal_in_file_manager(file)));

  // A thread that already has COM in another apartment keeps it; the call still goes through.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_TRUE(handed_to_shell(os::reveal_in_file_manager(file)));
  if (SUCCEEDED(hr))
    CoUninitialize();
  // COM is balanced: the thread's apartment is as the test left it.
  HRESULT after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EXPECT_EQ(after, S_OK);
  if (SUCCEEDED(after))
    CoUninitialize();
}

TEST(RevealInFileManager, MissingFileIsAnError) {
  fs::path missing = os::temp_folder() / "quorvane-no-such-folder" / "gone.txt";
  auto result = os::reveal_in_file_manager(missing);
  EXPECT_FALSE(result.has_value());
}
