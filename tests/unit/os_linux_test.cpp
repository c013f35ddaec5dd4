// The Linux OS pieces of the start-up: the big-stack thread, the command line and the folders.
#include <gtest/gtest.h>

#ifdef __linux__
#include <pthread.h>
#include <stdlib.h>

#include <fstream>
#include <future>

#include "os/os.h"
#include "url/url.h"

namespace quorvane::os {
namespace {

TEST(RunOnThreadWithStack, RunsTheBodyWithThatStackAndNameAndJoins) {
  std::size_t stack = 0;
  char name[16] = {};
  bool ran = false;
  // 8 MiB is requested, and the name is longer than a thread name may be.
  auto result = run_on_thread_with_stack(8 * 1024 * 1024, "gen-context-init-and-more", [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    // A frame far beyond 1 MiB must fit.
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = 1;
    ran = big[0] == 1;
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(ran);  // joined: the write is visible here
  // The check is ≥ because the system may round the stack size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "gen-context-ini");  // the kernel keeps 15 bytes
}

TEST(RunOnThreadWithStack, ReportsTheSystemsErrorWhenTheThreadCannotStart) {
  bool ran = false;
  // Smaller than the system's minimum stack.
  auto result = run_on_thread_with_stack(1, "tiny", [&] { ran = true; });
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message.empty());
  EXPECT_FALSE(ran);
}

TEST(SpawnDetached, RunsTheBody) {
  std::promise<int> done;
  // get blocks until the detached thread sets the value, so the test waits without joining.
  ASSERT_TRUE(spawn_detached([&] { done.set_value(7); }));
  EXPECT_EQ(done.get_future().get(), 7);
}

TEST(CommandLine, IsThisProcessesArgumentsProgramFirst) {
  auto args = command_line();
  ASSERT_FALSE(args.empty());
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  // /proc/self/comm holds the program name cut to 15 bytes, and args[0] must contain it.
  EXPECT_NE(args[0].find(name.substr(0, 15)), std::string::npos) << args[0];
  EXPECT_TRUE(current_directory().has_value());
}

TEST(ToValidUtf8, ReplacesEachBadSequenceWithOneReplacementCharacter) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"quorvane-desktop://callback?code=1", "quorvane-desktop://callback?code=1"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\xef\xbf\xbd"},  // truncated at the end
      {"\xe2\x82"
       "x",
       "\xef\xbf\xbd"
       "x"},                                     // one maximal subpart, one replacement
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
  };
  // Each bad sequence is replaced by one or more replacement characters, as each row's comment
  // counts.
  for (const auto& c : cases)
    EXPECT_EQ(url::utf8_replace_invalid(c.in), c.out) << "Case: " << c.in;
}

TEST(Folders, FollowXdgWhenAbsoluteElseHome) {
  struct Env {
    const char* name;
    std::optional<std::string> saved;
  } envs[] = {{"XDG_DATA_HOME", {}}, {"HOME", {}}, {"TMPDIR", {}}};
  // The current values are saved so the end of the test can restore them.
  for (auto& e : envs) {
    if (const char* v = getenv(e.name))
      e.saved = v;
  }
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("HOME", "/home/q", 1);
  setenv("TMPDIR", "relative", 1);
  EXPECT_EQ(data_folder(), std::filesystem::path("/x/data"));
  // A relative TMPDIR is ignored in favour of /tmp.
  EXPECT_EQ(temp_folder(), std::filesystem::path("/tmp"));
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(data_folder(), std::filesystem::path("/home/q/.local/share"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With neither variable set, there is no data folder.
  EXPECT_EQ(data_folder(), std::nullopt);
  // The environment is restored even after an EXPECT failure, since EXPECT does not return.
  for (auto& e : envs) {
    if (e.saved)
      setenv(e.name, e.saved->c_str(), 1);
    else
      unsetenv(e.name);
  }
}

}  // namespace
}  // namespace quorvane::os
#endif
