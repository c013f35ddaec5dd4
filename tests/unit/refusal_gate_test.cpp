// Which refusals a page's web process reports the window acts on: only one about the top-level
// load under way, as the engine's own process has seen it begin, one per load, and never a second
// retry while one awaits its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/refusal_gate.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// T0 is a fixed instant 1000 hours after the clock's epoch, and each report's at is added to it.
const shell::GateClock::time_point T0 = shell::GateClock::time_point{} + 1000h;

// One step of a scenario: the engine asks about a navigation, a top-level load starts, is
// redirected, commits or ends, or a report comes in `at` after T0.
struct Step {
  // kind comes first so the helpers below can brace-initialize positionally. Only hop sets from.
  enum Kind { Ask, Start, Redirect, Commit, End, Report } kind;
  const char* url = "";
  const char* from = "";
  bool acted = false;
  shell::GateClock::duration at = 0s;
};
Step ask(const char* url) {
  return {Step::Ask, url};
}
Step start() {
  return {Step::Start};
}
Step redirect(const char* url) {
  return {Step::Redirect, url};
}
Step commit() {
  return {Step::Commit};
}
Step end() {
  return {Step::End};
}
Step report(const char* url, bool acted, shell::GateClock::duration at = 0s) {
  return {Step::Report, url, "", acted, at};
}
// A hop is a report that names both the refused URL and the URL it was leaving.
Step hop(const char* url, const char* from, bool acted) {
  return {Step::Report, url, from, acted};
}

TEST(RefusalGate, ActsOnlyOnAReportOfTheLoadUnderWay) {
  const char* A = "http://192.0.2.10/once?token=1";
  const char* B = "https://example.com/b";
  const char* F = "https://frame.example/f";
  // R is the retry link's URL from the offline page. The retry cases place the wait at 30 s: a
  // second retry at 29 s is refused, at 30 s it is admitted, and a committed load counts as the
  // answer.
  const char* R = "quorvane-retry:again";
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the load's own URL", {ask(A), start(), report(A, true)}},
      {"never asked about", {start(), report(A, false)}},
      {"asked about, but no load started", {ask(A), report(A, false)}},
      {"asked about before an earlier load", {ask(A), start(), end(), start(), report(A, false)}},
      {"the load committed: the page is there, not starting",
       {ask(A), start(), commit(), report(A, false)}},
      {"the load ended", {ask(A), start(), end(), report(A, false)}},
      {"another URL than the load's", {ask(A), start(), report(B, false), report(A, true)}},
      {"a frame's navigation asked about in between still lets the link's through",
       {ask(A), ask(F), start(), report(A, true)}},
      {"the fragment does not tell them apart",
       {ask(A), start(), report("http://192.0.2.10/once?token=1#x", true)}},
      {"the query does", {ask(A), start(), report("http://192.0.2.10/once?token=2", false)}},
      {"credentials do", {ask(A), start(), report("http://u:p@192.0.2.10/once?token=1", false)}},
      {"unparsable", {ask("http://[::1"), start(), report("http://[::1", false)}},
      {"one report per load", {ask(A), start(), report(A, true), report(A, false)}},
      {"the same link again is a new load",
       {ask(A), start(), report(A, true), end(), ask(A), start(), report(A, true)}},
      {"a flood about other URLs uses nothing up",
       {ask(A), start(), report(B, false), report(B, false), report(R, false), report(A, true)}},
      {"a hop leaving where the load began", {ask(A), start(), hop(B, A, true)}},
      {"a hop leaving where a redirect took the load",
       {ask(A), start(), redirect(F), hop(B, F, true)}},
      {"a hop leaving where the load no longer is",
       {ask(A), start(), redirect(F), hop(B, A, false)}},
      {"a hop leaving another URL", {ask(A), start(), hop(B, B, false)}},
      {"a hop after the load committed", {ask(A), start(), commit(), hop(B, A, false)}},
      {"a retry", {ask(R), start(), report(R, true)}},
      {"a second retry while the first awaits its answer",
       {ask(R), start(), report(R, true), end(), ask(R), start(), report(R, false, 29s)}},
      {"a retry once the first one's answer arrived",
       {ask(R), start(), report(R, true), end(), start(), commit(), ask(R), start(),
        report(R, true, 1s)}},
      {"a retry once the first one's answer is overdue",
       {ask(R), start(), report(R, true), end(), ask(R), start(), report(R, true, 30s)}},
      {"other effects go on while a retry awaits its answer",
       {ask(R), start(), report(R, true), end(), ask(A), start(), report(A, true, 1s)}},
  };
  // A new gate per case keeps one case's state out of the next.
  for (const auto& c : cases) {
    shell::RefusalGate gate;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::Ask:
          gate.navigation_requested(s.url);
          break;
        case Step::Start:
          gate.load_started();
          break;
        case Step::Redirect:
          gate.load_redirected(s.url);
          break;
        case Step::Commit:
          gate.load_committed();
          break;
        case Step::End:
          gate.load_ended();
          break;
        case Step::Report:
          // Only Report steps are checked. The other steps just feed events to the gate, and the
          // message names the case and the step index.
          EXPECT_EQ(gate.admit({s.url, s.from}, T0 + s.at), s.acted)
              << "Case: " << c.name << ", step " << i;
          break;
      }
    }
  }
}

TEST(RefusalGate, KeepsOnlyTheLatestNavigationsAsked) {
  shell::RefusalGate gate;
  gate.navigation_requested("https://example.com/first");
  // NAVIGATION_CANDIDATES later requests push the first one out of the list.
  for (std::size_t i = 0; i < shell::NAVIGATION_CANDIDATES; ++i)
    gate.navigation_requested("https://frame.example/" + std::to_string(i));
  gate.load_started();
  EXPECT_FALSE(gate.admit({"https://example.com/first", ""}, T0));
  // The oldest of the remaining requests is still admitted, so exactly NAVIGATION_CANDIDATES
  // requests are remembered.
  EXPECT_TRUE(gate.admit({"https://frame.example/0", ""}, T0));
}

}  // namespace
}  // namespace quorvane
