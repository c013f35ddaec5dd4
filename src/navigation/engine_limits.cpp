/*
 * Rules for the two engine limits, over times the caller supplies.
 */
#include "navigation/engine_limits.h"

namespace quorvane::navigation {

ProcessRecovery ProcessFailureRule::on_failure(LimitClock::time_point now) {
  // Forgets failures a full period old, so failures at 0, 30 and 59 s show offline.
  while (!recent_.empty() && now - recent_.front() >= PROCESS_FAILURE_PERIOD)
    recent_.pop_front();
  recent_.push_back(now);
  if (recent_.size() < PROCESS_FAILURE_LIMIT)
    return ProcessRecovery::LoadAgain;
  recent_.clear();
  return ProcessRecovery::ShowOffline;
}

bool NewWindowLimit::admit(bool user_initiated, LimitClock::time_point now) {
  if (user_initiated)
    return true;
  // Only admitted requests move the interval on; dropped ones do not extend it.
  if (last_admitted_ && now - *last_admitted_ < UNREQUESTED_WINDOW_INTERVAL)
    return false;
  last_admitted_ = now;
  return true;
}

}  // namespace quorvane::navigation
