// The Linux single-instance transport with real processes, sockets and locks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "os/instance_channel.h"

namespace quorvane::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the shell's main thread: runs posted tasks one at a time on its own thread.
class MainThread {
 public:
  // thread_ is declared last, so mutex_, cv_, tasks_ and stop_ already exist when the worker
  // starts running run().
  MainThread() : thread_([this] { run(); }) {}
  // stop_ is set under the lock so run() cannot miss the wake-up. run() still drains every task
  // queued before stopping, so join() also waits for those tasks.
  ~MainThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // The poster captures this, so it must not be called after this MainThread is destroyed. Each
  // call queues one task and wakes run().
  MainThreadPoster poster() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
      }
      cv_.notify_all();
    };
  }
  // Lets tests check that a receiver ran on this thread and not on the endpoint's own thread.
  std::thread::id id() const { return thread_.get_id(); }

 private:
  // The mutex is held only while waiting and popping. It is released around task(), so other
  // threads can post while a task runs. Tasks run one at a time, in the order they were posted.
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      // After the wait, an empty queue can only mean stop_ was set. A queue that still holds tasks
      // is drained first, even when stopping.
      if (tasks_.empty())
        return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// messages and threads are guarded by mutex. inside counts receiver calls in progress, and
// most_inside keeps the highest count ever seen, which stays at 1 while deliveries never overlap.
struct Received {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> messages;
  std::vector<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
};

class SingleInstanceTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = fs::temp_directory_path() / ("si-test-" + std::to_string(::getpid()));
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    names_ = instance_names("co.quorvane.test");
  }
  void TearDown() override { fs::remove_all(runtime_); }

  // Records each message's kind, payload and calling thread, sleeping for work first to widen the
  // window in which overlapping calls would show. It captures received by reference, so received
  // must outlive the endpoint.
  HandoverReceiver recorder(Received& received, std::chrono::milliseconds work = 0ms) {
    return [&received, work](std::uint64_t kind, std::string_view payload) {
      // On failure, compare_exchange_weak reloads seen, and the loop stops once the stored maximum
      // is at least now. For example, a call that overlaps one other gets now = 2 and lifts
      // most_inside from 1 to 2.
      int now = ++received.inside;
      int seen = received.most_inside.load();
      while (now > seen && !received.most_inside.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(work);
      {
        std::lock_guard lock(received.mutex);
        received.messages.emplace_back(kind, std::string(payload));
        received.threads.push_back(std::this_thread::get_id());
      }
      // The decrement comes after recording, so inside covers the whole call, including the sleep.
      --received.inside;
    };
  }

  // Connects as a foreign client would, bypassing send_handover's own checks.
  int raw_connect() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (runtime_ / names_.window_class).string();
    // Copying path.size() + 1 bytes includes the terminating NUL. The path must be shorter than
    // sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Returns -1 when nothing listens at the path or the caller may not reach it, which
    // AnotherUserCannotHandOver relies on.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fs::path runtime_;
  InstanceNames names_;
};

// Each name is the identifier with its own suffix. lock and window_class are used as file names
// under the runtime folder, and window_title is the prefix a message begins with.
TEST_F(SingleInstanceTransport, NamesCarryTheIdentifierAndSuffixes) {
  auto names = instance_names("co.quorvane.desktop");
  EXPECT_EQ(names.lock, "co.quorvane.desktop-sim");
  EXPECT_EQ(names.window_class, "co.quorvane.desktop-sic");
  EXPECT_EQ(names.window_title, "co.quorvane.desktop-siw");
}

// acquire_instance_lock yields either an error, or a handle that is null when another holder has
// the lock. first->reset() releases the lock before the fork.
TEST_F(SingleInstanceTransport, LockIsExclusiveAndDiesWithItsHolder) {
  auto first = acquire_instance_lock(names_);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_NE(*first, nullptr);
  auto second = acquire_instance_lock(names_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, nullptr);
  first->reset();

  // A first instance killed outright leaves its lock file behind, but not its lock.
  int ready[2];
  // The pipe makes the parent wait until the child has tried to lock. ok is 1 only if the child
  // got a non-null handle.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto held = acquire_instance_lock(names_);
    char ok = held && *held ? 1 : 0;
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  auto while_held = acquire_instance_lock(names_);
  ASSERT_TRUE(while_held.has_value());
  EXPECT_EQ(*while_held, nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // After SIGKILL the lock file is still on disk but the lock is free again, so whether a lock is
  // held does not depend on the file existing.
  EXPECT_TRUE(fs::exists(runtime_ / names_.lock));
  auto after = acquire_instance_lock(names_);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(*after, nullptr);
}

TEST_F(SingleInstanceTransport, DeliversOnTheMainThreadAndAnswersAfterHandling) {
  MainThread main;
  Received received;
  // A socket left by a crashed first instance is in the way; the new holder replaces it.
  {
    // Binds a socket at the endpoint path and closes it without unlinking, leaving a socket file
    // with no listener behind it.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (runtime_ / names_.window_class).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
  }
  auto lock = acquire_instance_lock(names_);
  ASSERT_TRUE(lock && *lock);
  auto endpoint = open_handover_endpoint(names_, recorder(received, 200ms), main.poster());
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().message;

  // The explicit length keeps the embedded NUL bytes; built from the literal alone, the string
  // would stop at the first NUL.
  const std::string payload("/home/ann\0/usr/bin/quorvane\0quorvane-desktop://open", 50);
  // With the receiver sleeping 200 ms, an answer sent before the receiver returned would show up
  // below as a missing message.
  EXPECT_EQ(send_handover(names_, 1543, payload), HandoverResult::Delivered);
  // The answer came after the receiver had returned, as a window message's would.
  std::lock_guard lock_received(received.mutex);
  ASSERT_EQ(received.messages.size(), 1u);
  EXPECT_EQ(received.messages[0], (std::pair<std::uint64_t, std::string>{1543, payload}));
  // Shows the delivery went through main.poster() instead of running on the endpoint's thread.
  EXPECT_EQ(received.threads[0], main.id());
}

TEST_F(SingleInstanceTransport, ManySecondInstancesAtOnceAreHandledOneAtATime) {
  MainThread main;
  Received received;
  auto lock = acquire_instance_lock(names_);
  ASSERT_TRUE(lock && *lock);
  auto endpoint = open_handover_endpoint(names_, recorder(received, 5ms), main.poster());
  ASSERT_TRUE(endpoint.has_value());

  // Each forked child sends one handover and exits 0 only on Delivered. _exit skips the test
  // framework's and the parent's exit handlers in the child.
  constexpr int SENDERS = 20;
  std::vector<pid_t> children;
  for (int i = 0; i < SENDERS; ++i) {
    pid_t child = ::fork();
    if (child == 0) {
      auto result = send_handover(names_, 1543, "sender " + std::to_string(i));
      ::_exit(result == HandoverResult::Delivered ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::lock_guard lock_received(received.mutex);
  EXPECT_EQ(received.messages.size(), static_cast<std::size_t>(SENDERS));
  // With the 5 ms receiver delay, any deliveries that overlapped would have lifted most_inside
  // above 1.
  EXPECT_EQ(received.most_inside.load(), 1);
}

TEST_F(SingleInstanceTransport, GivesUpWhenTheFirstInstanceHasNoEndpointYet) {
  auto lock = acquire_instance_lock(names_);
  ASSERT_TRUE(lock && *lock);
  const auto start = std::chrono::steady_clock::now();
  // The lock is held but no endpoint is open. Eight tries leave seven 10 ms gaps between them,
  // hence the 70 ms lower bound.
  EXPECT_EQ(send_handover(names_, 1543, "x", {.tries = 8, .interval = 10ms}),
            HandoverResult::NoEndpoint);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 7 * 10ms) << "it looked again, spaced out";
}

TEST_F(SingleInstanceTransport, MalformedMessagesAreDroppedAndServiceGoesOn) {
  MainThread main;
  Received received;
  auto lock = acquire_instance_lock(names_);
  ASSERT_TRUE(lock && *lock);
  auto endpoint = open_handover_endpoint(names_, recorder(received), main.poster());
  ASSERT_TRUE(endpoint.has_value());

  // Writes kind as 8 bytes and length as 4 bytes, least significant byte first. For example, a
  // length of 10 becomes 0A 00 00 00.
  auto header = [](std::uint64_t kind, std::uint32_t length) {
    std::string bytes;
    for (int i = 0; i < 8; ++i)
      bytes.push_back(static_cast<char>(kind >> (8 * i)));
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>(length >> (8 * i)));
    return bytes;
  };
  // The window title followed by one NUL byte starts a well-formed message.
  const std::string title = names_.window_title + std::string(1, '\0');
  const std::string bad[] = {
      "another program's greeting",
      "co.quorvane.other-siw" + std::string(1, '\0') + header(1543, 1) + "x",
      title + header(1543, 0xFFFFFFFF),    // announces more than any command line
      title + header(1543, 10) + "short",  // ends before its payload
      title.substr(0, 5),
  };
  // Each case goes over its own connection. Shutting down the write side gives the endpoint end of
  // input. recv returning 0 or less means the connection closed without an acknowledgement byte.
  for (const auto& bytes : bad) {
    int fd = raw_connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << "no answer to a malformed message";
    ::close(fd);
  }
  // A well-formed handover sent after the bad ones must still be delivered, and it must be the
  // only message recorded.
  EXPECT_EQ(send_handover(names_, 1542, "a|b"), HandoverResult::Delivered);
  std::lock_guard lock_received(received.mutex);
  ASSERT_EQ(received.messages.size(), 1u);
  EXPECT_EQ(received.messages[0].second, "a|b");
}

TEST_F(SingleInstanceTransport, AnotherUserCannotHandOver) {
  // setuid, setgid and chown on another user's behalf need root.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as a second user";
  MainThread main;
  Received received;
  auto lock = acquire_instance_lock(names_);
  ASSERT_TRUE(lock && *lock);
  auto endpoint = open_handover_endpoint(names_, recorder(received), main.poster());
  ASSERT_TRUE(endpoint.has_value());

  // The child switches group before user, since after setuid it could no longer change its group.
  // The result is the child's exit code, 3 if the switch failed, or -1 if it did not exit
  // normally.
  auto as_nobody = [&](auto body) {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(3);
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Sent raw over the socket, so none of send_handover's own checks apply.
  const std::string message = names_.window_title + std::string(1, '\0') +
                              std::string("\x07\x06\0\0\0\0\0\0\x01\0\0\0x", 13);
  // Returns 1 if connecting fails, 2 if an acknowledgement byte came back, and 0 if the connection
  // was made but not answered.
  auto try_hand_over = [&] {
    int fd = raw_connect();
    if (fd < 0)
      return 1;  // could not even reach the endpoint
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char ack = 0;
    int answered = ::recv(fd, &ack, 1, 0) == 1 ? 2 : 0;
    ::close(fd);
    return answered;
  };
  EXPECT_EQ(as_nobody(try_hand_over), 1) << "the folder keeps other users out";
  // Even with the folder and the socket opened up, the peer check refuses a foreign sender.
  fs::permissions(runtime_, fs::perms::all);
  fs::permissions(runtime_ / names_.window_class, fs::perms::all);
  EXPECT_EQ(as_nobody(try_hand_over), 0);
  // Owner-only access is restored before the owner's own handover, which must be the only message
  // recorded.
  fs::permissions(runtime_, fs::perms::owner_all);
  EXPECT_EQ(send_handover(names_, 1543, "mine"), HandoverResult::Delivered);
  std::lock_guard lock_received(received.mutex);
  ASSERT_EQ(received.messages.size(), 1u);
  EXPECT_EQ(received.messages[0].second, "mine");
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Only the first set of a name saves its original value, so the destructor restores what was
  // there before the test. std::nullopt means unset.
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Takes the lock, opens the endpoint, and checks that a second start is told apart and reaches
// this first instance.
void expect_a_working_single_instance(const InstanceNames& names, const std::string& what) {
  // ASSERT_* in a void helper returns from the helper only, so the calling test records the
  // failure and goes on to its next case.
  MainThread main;
  Received received;
  auto lock = acquire_instance_lock(names);
  ASSERT_TRUE(lock.has_value()) << what << ": " << lock.error().message;
  ASSERT_TRUE(*lock) << what << ": the first start must hold the lock";
  // The receiver ignores the kind and stores 1543 in its place.
  auto endpoint = open_handover_endpoint(
      names,
      [&](std::uint64_t, std::string_view payload) {
        std::lock_guard guard(received.mutex);
        received.messages.emplace_back(1543, std::string(payload));
      },
      main.poster());
  ASSERT_TRUE(endpoint.has_value()) << what << ": " << endpoint.error().message;
  auto second = acquire_instance_lock(names);
  ASSERT_TRUE(second.has_value()) << what;
  EXPECT_FALSE(*second) << what << ": a second start must see the first one's lock";
  EXPECT_EQ(send_handover(names, 1543, "second"), HandoverResult::Delivered) << what;
  std::lock_guard guard(received.mutex);
  ASSERT_EQ(received.messages.size(), 1u) << what;
  EXPECT_EQ(received.messages[0].second, "second") << what;
}

TEST_F(SingleInstanceTransport, FoldersPlantedByAnotherUserDoNotSwitchItOff) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to plant folders as a second user";
  ScopedEnv env;
  env.set("HOME", (runtime_ / "home").string());
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("TMPDIR", (runtime_ / "tmp").string());
  fs::create_directories(runtime_ / "home");
  fs::create_directories(runtime_ / "tmp");
  fs::permissions(runtime_, fs::perms::all);
  // The sticky bit makes this folder behave like a shared temporary folder.
  fs::permissions(runtime_ / "tmp", fs::perms::all | fs::perms::sticky_bit);
  // Another user makes the names a lock could be looked for under, open to everyone: a runtime
  // folder of theirs, and the predictable folder in the shared temporary folder.
  auto plant = [](const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  };
  const fs::path foreign_runtime = runtime_ / "foreign-runtime";
  plant(foreign_runtime);
  // The name is the lock name, a dash and the effective uid, placed under TMPDIR.
  plant(runtime_ / "tmp" / (names_.lock + "-" + std::to_string(::geteuid())));
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
  } cases[] = {
      {"no runtime folder", std::nullopt},
      {"a runtime folder of another user", foreign_runtime.string()},
  };
  // Each case must still give a working single instance and must leave nothing in the other user's
  // runtime folder.
  for (const auto& c : cases) {
    env.set("XDG_RUNTIME_DIR", c.runtime);
    expect_a_working_single_instance(names_, c.name);
    EXPECT_TRUE(fs::is_empty(foreign_runtime)) << c.name;
  }
  // The lock lives in the user's own state folder, owner-only.
  const fs::path own = runtime_ / "home" / ".local" / "state" / names_.lock;
  EXPECT_TRUE(fs::exists(own / names_.lock));
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
}

TEST_F(SingleInstanceTransport, RefusesAFolderOthersCouldEnter) {
  ScopedEnv env;
  fs::permissions(runtime_, fs::perms::all);  // a runtime folder open to everyone is not used
  env.set("XDG_STATE_HOME", (runtime_ / "state").string());
  const fs::path fallback = runtime_ / "state" / names_.lock;
  fs::create_directories(fallback);
  fs::permissions(fallback, fs::perms::all);  // made with the wrong mode
  // A folder others could enter makes acquisition fail with an error, not a null handle.
  EXPECT_FALSE(acquire_instance_lock(names_).has_value());
  if (::geteuid() == 0) {
    fs::permissions(fallback, fs::perms::owner_all);
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);  // owner-only, but not ours
    EXPECT_FALSE(acquire_instance_lock(names_).has_value());
    // Ownership goes back to the test's own user so the last acquisition can succeed.
    ASSERT_EQ(::chown(fallback.c_str(), ::geteuid(), ::getegid()), 0);
  }
  fs::permissions(fallback, fs::perms::owner_all);
  auto lock = acquire_instance_lock(names_);
  ASSERT_TRUE(lock && *lock);
  EXPECT_TRUE(fs::exists(fallback / names_.lock));
  // The runtime folder open to everyone is not used, so no lock file appears there.
  EXPECT_FALSE(fs::exists(runtime_ / names_.lock));
}

TEST_F(SingleInstanceTransport, AHomeTooDeepForASocketPathStillWorks) {
  ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("XDG_STATE_HOME", std::nullopt);
  const fs::path home = runtime_ / std::string(60, 'h') / std::string(60, 'o');
  fs::create_directories(home);
  env.set("HOME", home.string());
  // Confirms that the full socket path would not fit in sun_path before checking that handover
  // still works.
  ASSERT_GT((home / ".local" / "state" / names_.lock / names_.window_class).native().size(),
            sizeof(sockaddr_un{}.sun_path));
  expect_a_working_single_instance(names_, "a deep home folder");
}

}  // namespace
}  // namespace quorvane::os
