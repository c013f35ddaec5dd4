#pragma once
// Ending the process when it cannot go on, and the detached threads whose failure to start is
// such a case. Used by start-up and by the flows that run beside the main loop.

#include <functional>
#include <string_view>

namespace quorvane::shell {

// Writes message to standard error and ends the process abnormally (start-up failures).
[[noreturn]] void die(std::string_view message);

// Runs body on a detached thread of the platform's own; a thread that cannot be created ends the
// process with "failed to spawn thread: ...".
void spawn_or_die(std::function<void()> body);

}  // namespace quorvane::shell
