#include "shell/refusal_gate.h"

#include <algorithm>

#include "shell/engine_policy.h"
#include "url/url.h"

namespace quorvane::shell {
namespace {

bool any_same(const std::vector<std::string>& urls, std::string_view url) {
  return std::any_of(urls.begin(), urls.end(),
                     [&](const std::string& u) { return same_url_for_report(u, url); });
}

}  // namespace

void RefusalGate::navigation_requested(std::string url) {
  requested_.push_back(std::move(url));
  if (requested_.size() > NAVIGATION_CANDIDATES)
    requested_.pop_front();
}

void RefusalGate::load_started() {
  starting_ = true;
  acted_on_load_ = false;
  first_.assign(requested_.begin(), requested_.end());
  requested_.clear();
  hops_.clear();
}

void RefusalGate::load_redirected(std::string url) {
  if (starting_)
    hops_.push_back(std::move(url));
}

void RefusalGate::load_committed() {
  starting_ = false;
  retry_since_.reset();
}

void RefusalGate::load_ended() {
  starting_ = false;
}

bool RefusalGate::admit(const RefusalReport& report, GateClock::time_point now) {
  if (!starting_ || acted_on_load_)
    return false;
  // A first request is where the load began; a hop leaves where the load is now or has been (the
  // engine tells the window of a hop only once it is taken, so a refused one is never among them).
  const bool matched = report.from.empty()
                           ? any_same(first_, report.url)
                           : (!hops_.empty() ? same_url_for_report(hops_.back(), report.from)
                                             : any_same(first_, report.from));
  if (!matched)
    return false;
  auto target = url::parse(report.url);
  if (!target)
    return false;
  if (target->scheme() == RETRY_SCHEME) {
    if (retry_since_ && now - *retry_since_ < RETRY_ANSWER_WAIT)
      return false;
    retry_since_ = now;
  }
  acted_on_load_ = true;
  return true;
}

bool same_url_for_report(std::string_view a, std::string_view b) {
  auto x = url::parse(a);
  auto y = url::parse(b);
  return x && y &&
         x->serialize(url::ExcludeFragment::Yes) == y->serialize(url::ExcludeFragment::Yes);
}

}  // namespace quorvane::shell
