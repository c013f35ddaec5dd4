// The OS services of the Windows layer under Wine: known folders, the temporary folder, random
// bytes, threads with a large stack and their failure text, the command line and working folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <future>

#include "os/os.h"
#include "platform/windows/win_text.h"
#include "support.h"

namespace os = quorvane::os;
namespace fs = std::filesystem;
using quorvane::wintest::from_host;
using quorvane::wintest::read_file;

namespace {

std::string ends(const fs::path& path, std::size_t count) {
  std::string text = quorvane::windows::narrow(path.native());
  return text.size() < count ? text : text.substr(text.size() - count);
}

}  // namespace

TEST(KnownFolders, ResolveToTheUsersFolders) {
  auto downloads = os::download_folder();
  ASSERT_TRUE(downloads.has_value());
  EXPECT_TRUE(fs::is_directory(*downloads)) << downloads->string();
  EXPECT_EQ(ends(*downloads, 10), "\\Downloads");

  // The prefix links the user's Downloads to the scratch HOME: a file saved through the known
  // folder lands where the desktop user would find it.
  const std::string name = "known-folder-probe.txt";
  { std::ofstream(*downloads / name) << "probe"; }
  const char* root = std::getenv("QUORVANE_WINE_ROOT");
  ASSERT_NE(root, nullptr);
  fs::path host_side = from_host(std::string(root) + "/home/Downloads/" + name);
  EXPECT_EQ(read_file(host_side).value_or(""), "probe");
  fs::remove(*downloads / name);

  auto roaming = os::config_folder();
  ASSERT_TRUE(roaming.has_value());
  EXPECT_EQ(ends(*roaming, 16), "\\AppData\\Roaming");
  EXPECT_TRUE(fs::is_directory(*roaming));

  auto local = os::data_folder();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(ends(*local, 14), "\\AppData\\Local");

  fs::path temp = os::temp_folder();
  EXPECT_TRUE(temp.is_absolute()) << temp.string();
  EXPECT_TRUE(fs::is_directory(temp)) << temp.string();
}

TEST(RandomBytes, FillsLargeAndSmallBuffers) {
  std::vector<unsigned char> a(32), b(32), big(3 * 1024 * 1024);
  ASSERT_TRUE(os::random_bytes(a.data(), a.size()));
  ASSERT_TRUE(os::random_bytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  ASSERT_TRUE(os::random_bytes(big.data(), big.size()));
  // The last kilobyte is filled too, not just a first chunk.
  std::size_t zeros = 0;
  for (std::size_t i = big.size() - 1024; i < big.size(); ++i)
    zeros += big[i] == 0;
  EXPECT_LT(zeros, 40u);
  EXPECT_TRUE(os::random_bytes(nullptr, 0));
}

namespace {

// Touches depth KiB of stack, one frame per KiB.
int use_stack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  frame[1023] = frame[0];
  if (depth == 0)
    return frame[1023];
  return use_stack(depth - 1) + frame[1023] - frame[0];
}

}  // namespace

TEST(Threads, EightMebibyteThreadHoldsAFrameTheMainStackCannot) {
  // 6 MiB of frames: far beyond the 1 MiB main-thread stack, within the thread's 8 MiB.
  std::atomic<bool> ran{false};
  auto result = os::run_on_thread_with_stack(8 * 1024 * 1024, "generated-context", [&] {
    use_stack(6 * 1024);
    ran = true;
  });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(ran);  // joined before returning
}

TEST(Threads, ImpossibleStackReportsTheSystemsText) {
  // More address space than a process can reserve.
  auto result = os::run_on_thread_with_stack(std::size_t(1) << 46, "too-big", [] {});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("(os error "), std::string::npos) << result.error().message;
}

TEST(Threads, DetachedThreadRuns) {
  std::promise<DWORD> done;
  auto future = done.get_future();
  ASSERT_TRUE(os::spawn_detached([&] { done.set_value(GetCurrentThreadId()); }));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(future.get(), GetCurrentThreadId());
}

namespace {

// Quotes one argument the way the C runtime's parser (and CommandLineToArgvW) reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

TEST(CommandLine, ArgumentsAndWorkingFolderArriveAsUtf8) {
  const std::vector<std::string> args = {"quorvane-desktop://callback?code=a%20b&state=x",
                                         "with space",
                                         "quote\"inside",
                                         "trailing\\",
                                         "",
                                         "\xC3\xBCn\xC3\xAF\xE2\x80\x93"
                                         "code"};
  fs::path exe = quorvane::wintest::program_folder() / "args_echo.exe";
  fs::path folder = os::temp_folder() / L"quorvane \u00e9cho";
  fs::create_directories(folder);
  fs::path echo_file = folder / "echo.bin";
  fs::remove(echo_file);

  std::wstring command = quote_argument(exe.native());
  for (const auto& arg : args)
    command += L" " + quote_argument(quorvane::windows::widen(arg));
  SetEnvironmentVariableW(L"QUORVANE_ECHO_FILE", echo_file.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             folder.c_str(), &startup, &process));
  WaitForSingleObject(process.hProcess, 20000);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_EQ(code, 0u);

  std::string payload = read_file(echo_file).value_or("");
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t nul; (nul = payload.find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(payload.substr(start, nul - start));
  fields.push_back(payload.substr(start));
  ASSERT_EQ(fields.size(), args.size() + 2) << payload;
  EXPECT_EQ(fields[0], quorvane::windows::narrow(folder.native()));
  EXPECT_TRUE(fields[1].ends_with("args_echo.exe")) << fields[1];
  for (std::size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(fields[i + 2], args[i]) << "argument " << i;
  fs::remove_all(folder);
}
