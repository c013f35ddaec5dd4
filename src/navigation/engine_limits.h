#pragma once
// Two limits on what a page can make the program do through its engine, the same for every
// engine: how often a lost page process is answered by loading the page again, and how often a
// page can hand a window it asked for by itself to the desktop's handlers. Both are pure rules
// over the time they are given; the hooks feed them the clock.
//
// Threads: main thread only (the hooks that use them run there).

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace quorvane::navigation {

using LimitClock = std::chrono::steady_clock;

// A page whose process keeps failing is loaded again at most twice in this period: the third
// failure within it shows the offline page instead, so a page that crashes its process on every
// load cannot keep the machine busy reloading it.
inline constexpr std::size_t PROCESS_FAILURE_LIMIT = 3;
inline constexpr std::chrono::seconds PROCESS_FAILURE_PERIOD{60};

enum class ProcessRecovery {
  LoadAgain,    // load the window's last allowed page again
  ShowOffline,  // show the offline page; its retry is the way back
};

class ProcessFailureRule {
 public:
  // One failure at now (never earlier than the one before). Showing the offline page starts the
  // count afresh: the next failure, after the user's retry, loads the page again.
  ProcessRecovery on_failure(LimitClock::time_point now);

 private:
  std::deque<LimitClock::time_point> recent_;
};

// A page's new-window requests that the user did not start reach the desktop's handlers at most
// once in this interval; the others are dropped. Two seconds lets through the one window a script
// opens on its own (after a fetch, from a timer) at once, and keeps a page that opens windows in
// a loop to one browser tab or mail window every two seconds: slow enough for the user to notice
// and close the window before the desktop fills up, and no more than a person clicks links.
inline constexpr std::chrono::seconds UNREQUESTED_WINDOW_INTERVAL{2};

class NewWindowLimit {
 public:
  // Whether a request at now may reach the handlers. What the user started always may, and does
  // not count against the page's own requests.
  bool admit(bool user_initiated, LimitClock::time_point now);

 private:
  std::optional<LimitClock::time_point> last_admitted_;
};

}  // namespace quorvane::navigation
