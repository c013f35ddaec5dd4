// The limits on what a page can make the program do through its engine, over a clock the test
// moves: how often a lost page process loads the page again, and how often a page's own
// new-window requests reach the desktop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigation/engine_limits.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

const navigation::LimitClock::time_point T0 = navigation::LimitClock::time_point{} + 1000h;

TEST(ProcessFailureRule, LoadsAgainUntilTheThirdFailureWithinAMinute) {
  constexpr auto L = navigation::ProcessRecovery::LoadAgain;
  constexpr auto O = navigation::ProcessRecovery::ShowOffline;
  struct Case {
    const char* name;
    std::vector<navigation::LimitClock::duration> failures;  // after T0
    std::vector<navigation::ProcessRecovery> expected;
  } cases[] = {
      {"one failure", {0s}, {L}},
      {"three at once", {0s, 0s, 0s}, {L, L, O}},
      {"three just inside the minute", {0s, 30s, 59s}, {L, L, O}},
      {"the first has left the minute", {0s, 30s, 60s}, {L, L, L}},
      {"a slow crasher never goes offline", {0s, 40s, 80s, 120s, 160s}, {L, L, L, L, L}},
      {"the old failure drops out, two new ones remain", {0s, 61s, 62s, 63s}, {L, L, L, O}},
      // After the offline page the count starts again: the user's retry gets its reloads.
      {"offline starts the count afresh", {0s, 1s, 2s, 3s, 4s, 5s}, {L, L, O, L, L, O}},
  };
  for (const auto& c : cases) {
    navigation::ProcessFailureRule rule;
    std::vector<navigation::ProcessRecovery> got;
    for (auto at : c.failures)
      got.push_back(rule.on_failure(T0 + at));
    EXPECT_EQ(got, c.expected) << "Case: " << c.name;
  }
}

TEST(NewWindowLimit, PageRequestsAtMostOncePerIntervalUserRequestsAlways) {
  struct Request {
    navigation::LimitClock::duration at;
    bool user;
  };
  struct Case {
    const char* name;
    std::vector<Request> requests;
    std::vector<bool> admitted;
  } cases[] = {
      {"a script's single window", {{0s, false}}, {true}},
      {"a timer's flood: one per interval",
       {{0ms, false},
        {100ms, false},
        {1900ms, false},
        {2s, false},
        {2100ms, false},
        {3999ms, false},
        {4s, false}},
       {true, false, false, true, false, false, true}},
      {"refused requests do not push the next one back",
       {{0ms, false}, {1500ms, false}, {2s, false}},
       {true, false, true}},
      {"the user's clicks all go, between page requests too",
       {{0ms, false}, {10ms, true}, {20ms, true}, {30ms, false}, {40ms, true}},
       {true, true, true, false, true}},
      {"a user's click does not use up the page's turn",
       {{0ms, true}, {10ms, false}, {20ms, false}},
       {true, true, false}},
  };
  for (const auto& c : cases) {
    navigation::NewWindowLimit limit;
    std::vector<bool> got;
    for (const auto& r : c.requests)
      got.push_back(limit.admit(r.user, T0 + r.at));
    EXPECT_EQ(got, c.admitted) << "Case: " << c.name;
  }
}

}  // namespace
}  // namespace quorvane
