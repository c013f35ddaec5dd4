/*
 * Ends the process on a failure it cannot recover from, including a detached thread that fails to
 * start.
 */
#include "shell/process.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/os.h"

namespace quorvane::shell {

void die(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  // std::abort is not guaranteed to flush open streams.
  std::fflush(stderr);
  std::abort();
}

void spawn_or_die(std::function<void()> body) {
  if (auto started = os::spawn_detached(std::move(body)); !started)
    die("failed to spawn thread: " + started.error().message);
}

}  // namespace quorvane::shell
