#pragma once
// Which refusals a page's web process reports the window acts on. An engine whose page process
// stops refused top-level requests before they are sent (WebKitGTK, through the program's
// extension) names each refused URL to the window, which then performs the policy's effects: the
// desktop's browser, mail or telephone handler, the redirect to "/manager", the retry. A web
// process runs the page's code and can send anything, so a report is acted on only when it
// matches what the engine's own process has seen: a top-level load under way (started, neither
// committed nor ended) that began with a navigation to the reported URL, or a redirect hop leaving
// the URL that load is at. One report is acted on per load, and a retry is never started
// while another is still waiting for its answer.
//
// The engine's process asks about every navigation before it starts, but does not say whether
// the top-level document or a frame navigates, and tells of the top-level load only that it
// started (not where to). So the URLs asked about since the previous top-level load started are
// the candidates for the next one: a report can name one of them or nothing.
//
// Pure: the view's navigation gate (navigation_gate.h) feeds it the engine's navigation and load
// events and the time.
// Threads: main thread only (the engine's events arrive there).

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

using GateClock = std::chrono::steady_clock;

// How long a retry counts as waiting for its answer when no page arrives: longer than the
// reachability test takes, so a lost answer cannot keep the retry link dead for good.
inline constexpr std::chrono::seconds RETRY_ANSWER_WAIT{30};
// How many of the navigations asked about since the last top-level load started are kept: a
// link's own, and a few of frames that may have come in between.
inline constexpr std::size_t NAVIGATION_CANDIDATES = 8;

struct RefusalReport {
  std::string url;   // the URL the web process refused
  std::string from;  // for a redirect hop, the URL the hop leaves; empty for a first request
};

class RefusalGate {
 public:
  // The engine asks whether a navigation to url (not a redirect) may start, in some frame.
  void navigation_requested(std::string url);
  // The engine started a top-level load: until it commits or ends, one report about it may be
  // acted on.
  void load_started();
  // The top-level load went on to url after a server redirect.
  void load_redirected(std::string url);
  // The load committed: a page arrived in the window, which answers a retry under way. The
  // navigation is no longer starting, so nothing is reported about it any more.
  void load_committed();
  // The load failed or finished.
  void load_ended();

  // Whether to act on report. An admitted report uses up the load's one report.
  bool admit(const RefusalReport& report, GateClock::time_point now);

 private:
  bool starting_ = false;
  bool acted_on_load_ = false;
  std::deque<std::string> requested_;  // asked about since the last load started
  std::vector<std::string> first_;     // where the load under way may have begun
  std::vector<std::string> hops_;      // where the load under way has been redirected
  std::optional<GateClock::time_point> retry_since_;
};

// Whether two URL texts name the same URL for matching a report: equal apart from the fragment,
// which never reaches a server and which engines keep or drop in their requests as they please.
bool same_url_for_report(std::string_view a, std::string_view b);

}  // namespace quorvane::shell
