#pragma once
// The policy's hooks as the main window installs them: the decisions of the navigation policy,
// with their effects performed.

#include <functional>
#include <memory>

#include "navigation/engine_limits.h"
#include "navigation/shared.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane::app {

// Decides, then performs the effects (the redirect posted as a main-thread task, the default
// handler, the retry thread).
bool navigation_hook(shell::App& app, const std::shared_ptr<navigation::Shared>& shared,
                     const url::Url& url);
// Always denies; hands web, mail and telephone URLs to the default handler first, those the user
// did not start only as often as limit admits them.
shell::NewWindowResponse decide_new_window(shell::App& app, const shell::NewWindowRequest& request,
                                           navigation::NewWindowLimit& limit,
                                           navigation::LimitClock::time_point now);

// The main window's side of losing its page's process: what it last let in, and the rule that
// bounds how often it loads that again. Main thread only.
class PageRecovery {
 public:
  PageRecovery(url::Url start, std::function<navigation::LimitClock::time_point()> clock)
      : last_allowed_(std::move(start)), clock_(std::move(clock)) {}
  // A top-level page the window loads (every page-load notification: only what the policy let
  // in is ever loaded).
  void page_loaded(const url::Url& url) { last_allowed_ = url; }
  // Loads the last allowed page again, through the policy as any navigation; the offline page
  // instead once the failures come too often.
  void process_failed(shell::App& app);

 private:
  url::Url last_allowed_;
  std::function<navigation::LimitClock::time_point()> clock_;
  navigation::ProcessFailureRule rule_;
};

}  // namespace quorvane::app
