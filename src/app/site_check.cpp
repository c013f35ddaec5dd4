#include "app/site_check.h"

#include <memory>
#include <optional>

#include "app/main_window.h"
#include "navigation/navigation.h"
#include "navigation/shared.h"
#include "offline/offline.h"
#include "shell/process.h"

namespace quorvane::app {
namespace {

// The worker holds what it needs, never the App: the application may be gone before the test
// ends (the program quits meanwhile), and then its navigation is simply dropped.
void check_in_background(shell::App& app, bool at_start) {
  auto shared = app.try_state<navigation::Shared>();
  if (!shared)
    return;
  shell::spawn_or_die([poster = app.task_poster(), shared = std::move(shared), at_start] {
    const bool reachable = offline::site_reachable(shared->site_url);
    if (at_start && reachable)
      return;
    std::optional<url::Url> target;
    if (reachable) {
      std::optional<url::Url> last = shared->last_site_url_copy();
      target = last ? std::move(*last) : navigation::manager_url(shared->site_url);
    }
    // The navigation runs on the main thread; the offline page is built there, right before it
    // replaces whatever the window shows.
    poster.post([target = std::move(target)](shell::App& app) {
      navigate_main_window(app, target ? *target : offline::offline_page_url());
    });
  });
}

}  // namespace

void check_site_at_start(shell::App& app) {
  check_in_background(app, true);
}

void retry_from_offline_page(shell::App& app) {
  check_in_background(app, false);
}

}  // namespace quorvane::app
