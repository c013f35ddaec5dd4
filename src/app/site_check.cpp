#include "app/site_check.h"

#include <memory>
#include <optional>

#include "app/main_window.h"
#include "navigation/navigation.h"
#include "navigation/shared.h"
#include "offline/offline.h"
#include "shell/process.h"

namespace quorvane {
namespace {

// Loads target in the main window from the main thread; the worker never touches the window.
void post_navigation(shell::App& app, url::Url target) {
  app.post_task([&app, target = std::move(target)] { navigate_main_window(app, target); });
}

}  // namespace

void check_site_at_start(shell::App& app) {
  spawn_or_die([&app] {
    auto shared = app.try_state<Shared>();
    if (!shared)
      return;
    if (site_reachable(shared->site_url))
      return;
    // The page is built on the main thread, right before it replaces whatever the window shows.
    app.post_task([&app] { navigate_main_window(app, offline_page_url()); });
  });
}

void retry_from_offline_page(shell::App& app) {
  spawn_or_die([&app] {
    auto shared = app.try_state<Shared>();
    if (!shared)
      return;
    if (site_reachable(shared->site_url)) {
      std::optional<url::Url> last = shared->last_site_url_copy();
      post_navigation(app, last ? std::move(*last) : manager_url(shared->site_url));
    } else {
      post_navigation(app, offline_page_url());
    }
  });
}

}  // namespace quorvane
