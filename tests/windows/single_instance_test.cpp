// The single-instance lock and hand-over on Win32, under Wine, between two real processes: this
// test is the first instance, handover_sender.exe the second.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "handover_fixture.h"
#include "os/instance_channel.h"
#include "platform/windows/win_text.h"
#include "support.h"

namespace os = quorvane::os;
using quorvane::wintest::HANDOVER_PAYLOAD;
using quorvane::wintest::test_instance_names;

namespace {

std::string unique_identifier(const char* what) {
  return std::string("co.quorvane.test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// Runs the sender and returns its exit code.
DWORD run_sender(const std::string& identifier, std::uint64_t kind, int send_limit_ms) {
  std::wstring exe = (quorvane::wintest::program_folder() / "handover_sender.exe").native();
  std::wstring command = L"\"" + exe + L"\" " + quorvane::windows::widen(identifier) + L" " +
                         std::to_wstring(kind) + L" " + std::to_wstring(send_limit_ms);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 100;
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 101;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

struct Received {
  std::uint64_t kind;
  std::string payload;
  DWORD thread;
};

// A first instance on a thread of its own that pumps its messages, as the main thread's event
// loop does in the program.
class FirstInstance {
 public:
  explicit FirstInstance(const std::string& identifier,
                         std::chrono::milliseconds receiver_delay = std::chrono::milliseconds(0)) {
    std::promise<bool> ready;
    auto opened = ready.get_future();
    thread_ = std::thread([this, identifier, receiver_delay, &ready] {
      thread_id_ = GetCurrentThreadId();
      auto names = test_instance_names(identifier);
      auto endpoint = os::open_handover_endpoint(
          names,
          [this, receiver_delay](std::uint64_t kind, std::string_view payload) {
            std::this_thread::sleep_for(receiver_delay);
            std::lock_guard lock(mutex_);
            received_.push_back({kind, std::string(payload), GetCurrentThreadId()});
          },
          [](std::function<void()> task) { task(); });
      window_ = FindWindowW(quorvane::windows::widen(names.window_class).c_str(),
                            quorvane::windows::widen(names.window_title).c_str());
      ready.set_value(endpoint.has_value());
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      // The endpoint is destroyed here, on its own thread.
    });
    ok_ = opened.get();
  }
  ~FirstInstance() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool ok() const { return ok_; }
  HWND window() const { return window_; }
  DWORD thread_id() const { return thread_id_; }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  HWND window_ = nullptr;
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<Received> received_;
};

}  // namespace

TEST(InstanceLock, OnlyOneHolderAtATime) {
  auto names = test_instance_names(unique_identifier("lock"));
  auto first = os::acquire_instance_lock(names);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_NE(*first, nullptr);
  // A second start (here: a second sender process) finds the lock taken.
  auto second = os::acquire_instance_lock(names);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, nullptr);
  // Once the first lets go, the next start is a first instance again.
  first->reset();
  auto third = os::acquire_instance_lock(names);
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(*third, nullptr);
}

TEST(Handover, InstanceWindowIsHiddenAndShapedAsExpected) {
  FirstInstance first(unique_identifier("shape"));
  ASSERT_TRUE(first.ok());
  ASSERT_NE(first.window(), nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(first.window(), GWL_EXSTYLE)), 0x080800A0u);
  // The system adds clipping bits of its own; no caption, frame or child bits may be there.
  auto style = static_cast<DWORD>(GetWindowLongPtrW(first.window(), GWL_STYLE));
  EXPECT_EQ(style & ~static_cast<DWORD>(WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
            static_cast<DWORD>(WS_POPUP | WS_VISIBLE))
      << std::hex << style;
  EXPECT_EQ(GetWindowThreadProcessId(first.window(), nullptr), first.thread_id());
}

TEST(Handover, SecondProcessDeliversEveryByteOnTheFirstInstancesThread) {
  auto identifier = unique_identifier("deliver");
  auto names = test_instance_names(identifier);
  auto lock = os::acquire_instance_lock(names);
  ASSERT_TRUE(lock && *lock);
  FirstInstance first(identifier);
  ASSERT_TRUE(first.ok());

  // The current kind and the legacy one both reach the receiver; so does an unknown kind, which
  // the portable decoder is left to ignore. Each is answered, so the sender reports delivery.
  for (std::uint64_t kind : {1543u, 1542u, 7u})
    EXPECT_EQ(run_sender(identifier, kind, 10000), 0u) << "kind " << kind;

  auto received = first.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].kind, 1543u);
  EXPECT_EQ(received[1].kind, 1542u);
  EXPECT_EQ(received[2].kind, 7u);
  for (const auto& r : received) {
    EXPECT_EQ(r.payload, HANDOVER_PAYLOAD);
    EXPECT_EQ(r.thread, first.thread_id());
  }
}

TEST(Handover, NoFirstInstanceWindowGivesUpAfterItsLooks) {
  auto identifier = unique_identifier("absent");
  auto names = test_instance_names(identifier);
  auto lock = os::acquire_instance_lock(names);  // a first instance that never opens its window
  ASSERT_TRUE(lock && *lock);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_sender(identifier, 1543, 10000), 1u);
  // 40 looks 25 ms apart: the sender keeps looking for about a second before it gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(Handover, FirstInstanceThatDoesNotAnswerInTimeLosesTheHandover) {
  auto identifier = unique_identifier("slow");
  auto names = test_instance_names(identifier);
  auto lock = os::acquire_instance_lock(names);
  ASSERT_TRUE(lock && *lock);
  FirstInstance first(identifier, std::chrono::milliseconds(1500));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(run_sender(identifier, 1543, 200), 2u);
}
