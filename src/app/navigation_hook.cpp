#include "app/navigation_hook.h"

#include "app/main_window.h"
#include "app/site_check.h"
#include "navigation/navigation.h"
#include "offline/offline.h"
#include "services/opener.h"

namespace quorvane::app {
namespace {

// The hooks run inside the engine's events; handing a URL to the desktop may run a message loop
// of its own (the system's handler lookup, a prompt), so it happens afterwards, as a task.
void open_externally_later(shell::App& app, std::string url) {
  app.post_task([url = std::move(url)] { (void)services::open_externally(url); });
}

}  // namespace

shell::NewWindowResponse decide_new_window(shell::App& app, const shell::NewWindowRequest& request,
                                           navigation::NewWindowLimit& limit,
                                           navigation::LimitClock::time_point now) {
  if (auto external = navigation::new_window_external_url(request.url)) {
    if (limit.admit(request.user_initiated, now))
      open_externally_later(app, std::move(*external));
  }
  return shell::NewWindowResponse::Deny;
}

void PageRecovery::process_failed(shell::App& app) {
  // A task, not now: the engine is still telling of its loss.
  if (rule_.on_failure(clock_()) == navigation::ProcessRecovery::LoadAgain) {
    app.post_task([&app, target = last_allowed_] { navigate_main_window(app, target); });
  } else {
    app.post_task([&app] { navigate_main_window(app, offline::offline_page_url()); });
  }
}

bool navigation_hook(shell::App& app, const std::shared_ptr<navigation::Shared>& shared,
                     const url::Url& url) {
  navigation::NavigationDecision decision = navigation::decide_navigation(url, *shared);
  if (decision.effects.redirect) {
    // Not inside the hook: the engine is in the middle of deciding this navigation.
    app.post_task([&app, target = std::move(*decision.effects.redirect)] {
      navigate_main_window(app, target);
    });
  }
  if (decision.effects.open_externally)
    open_externally_later(app, std::move(*decision.effects.open_externally));
  if (decision.effects.start_retry)
    retry_from_offline_page(app);
  return decision.allow;
}

}  // namespace quorvane::app
