#pragma once
// The single-instance lock and hand-over transport. Portable code (services/single_instance.cpp)
// decides what to send and what a hand-over means; each platform only moves the bytes:
//   Windows: a named mutex, a hidden window found by class and title, WM_COPYDATA.
//   Linux: an flock()ed lock file and a Unix stream socket in a folder only the user can reach;
//          the receiver accepts only peers of its own user.
// Nothing here includes an OS header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

namespace quorvane::os {

// Every name derives from the application identifier, so two programs never meet.
struct InstanceNames {
  std::string lock;          // identifier + "-sim"
  std::string window_class;  // identifier + "-sic"
  std::string window_title;  // identifier + "-siw"
};
// Portable: defined once, in os/instance_names.cpp.
InstanceNames instance_names(std::string_view identifier);

// Held by the first instance for as long as it runs; released when destroyed or when the process
// ends in any way (a crashed first instance leaves nothing that blocks the next start).
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Takes the lock. nullptr: another process holds it, this is a second instance. An error: the lock
// cannot be made at all.
Expected<std::unique_ptr<InstanceLock>> acquire_instance_lock(const InstanceNames& names);

// A hand-over as it arrived: the message kind and its payload bytes.
using HandoverReceiver = std::function<void(std::uint64_t kind, std::string_view payload)>;
// Runs a task on the main thread (the shell's post_task).
using MainThreadPoster = std::function<void(std::function<void()>)>;

// The first instance's endpoint. Received hand-overs reach the receiver on the main thread, one at
// a time, in arrival order; the sender waits until the receiver has returned. Destroying the
// endpoint stops listening.
class HandoverEndpoint {
 public:
  virtual ~HandoverEndpoint() = default;
};
// Must be called while holding the lock, which makes any endpoint left by a crashed first instance
// stale and safe to replace.
Expected<std::unique_ptr<HandoverEndpoint>> open_handover_endpoint(const InstanceNames& names,
                                                                   HandoverReceiver receiver,
                                                                   MainThreadPoster post);

struct HandoverTiming {
  int tries = 40;  // looks for the first instance's endpoint
  std::chrono::milliseconds interval{25};
  std::chrono::milliseconds send_limit{10'000};
};

enum class HandoverResult { Delivered, NoEndpoint, Failed };
// Second instance: finds the first instance's endpoint (tries looks, interval apart) and sends one
// message, waiting at most send_limit for the receiver to finish with it.
HandoverResult send_handover(const InstanceNames& names, std::uint64_t kind,
                             std::string_view payload, const HandoverTiming& timing = {});

// Ends the process at once with the exit code, without running the shell any further.
[[noreturn]] void exit_process(int code);

}  // namespace quorvane::os
