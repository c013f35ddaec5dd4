/*
 * Builds the main window and wires its hooks to the navigation policy, the offline-reload tracker,
 * page recovery, the new-window limit and the download hook; two page scripts go in with it. The
 * shared navigation state, the one OfflineReloads object and the clock are captured by value in
 * the hooks, so they live as long as the window's hooks hold them. navigate_main_window is the
 * path programmatic loads take: it informs that same OfflineReloads object first, then navigates
 * the window found by its label.
 */
#include "app/main_window.h"

#include "app/downloads.h"
#include "app/navigation_hook.h"
#include "app/site_check.h"
#include "navigation/navigation.h"
#include "offline/offline.h"

namespace quorvane::app {

const char* const OVERSCROLL_STYLE_SCRIPT =
    "(function () { var add = function () { var s = document.createElement('style'); "
    "s.textContent = 'html, body { overscroll-behavior: none; }'; (document.head || "
    "document.documentElement).appendChild(s); }; if (document.documentElement) { add(); } else { "
    "document.addEventListener('DOMContentLoaded', add); } })();";

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E)
      continue;  // control characters, DEL and every byte of a non-ASCII character
    if (c == '"' || c == '\\')
      out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

std::string desktop_marker_script(const url::Url& site_url, const config::SemVer& version) {
  // The marker is defined only when the page's origin equals the site's serialised origin, and it
  // is non-writable, non-configurable and non-enumerable, so page code cannot replace or delete
  // it.
  std::string script = "if (window.location.origin === ";
  script += js_string_literal(site_url.origin().serialize());
  script +=
      ") { Object.defineProperty(window, 'quorvaneDesktop', { value: Object.freeze({ version: ";
  script += js_string_literal(version.to_string());
  script += " }), writable: false, configurable: false, enumerable: false }); }";
  return script;
}

Expected<std::shared_ptr<shell::Window>> build_main_window(
    shell::App& app, const config::WindowConfig& config, std::shared_ptr<navigation::Shared> shared,
    std::function<navigation::LimitClock::time_point()> clock) {
  // config.url is resolved against the site URL, so the configured "manager" becomes a page below
  // the site.
  auto start = url::parse(config.url, shared->site_url);
  if (!start)
    return fail(ErrorKind::Config, "the main window's start address \"" + config.url +
                                       "\" is not a URL relative to the site");

  shell::WindowBuildRequest request;
  request.config = config;
  request.start_url = *std::move(start);
  request.page_scripts = {desktop_marker_script(shared->site_url, app.config().version),
                          OVERSCROLL_STYLE_SCRIPT};
  request.zoom_hotkeys = true;
  request.config.zoom_hotkeys_enabled = true;

  // The application handle outlives every window and hook.
  shell::App* app_ptr = &app;
  app.manage(std::make_shared<offline::OfflineReloads>());
  // reloads is read back from the app's state after manage, and is the same object
  // navigate_main_window later finds there.
  std::shared_ptr<offline::OfflineReloads> reloads = app.try_state<offline::OfflineReloads>();
  request.hooks.navigation = [app_ptr, shared, reloads](const url::Url& url) {
    // Reloading the offline page means trying again, whichever key or engine command asked;
    // the page stays until the retry has its answer.
    if (reloads->is_reload(url)) {
      retry_from_offline_page(*app_ptr);
      // False blocks the engine's reload; the background check then posts a navigation to the site
      // or to the offline page.
      return false;
    }
    return navigation_hook(*app_ptr, shared, url);
  };
  request.hooks.navigation_inputs = [shared] {
    return shell::NavigationInputs{shared->site_url, shared->on_payment_page.load()};
  };
  // Seeded with the start URL, so a process failure before any page load reloads the start page.
  auto recovery = std::make_shared<PageRecovery>(request.start_url, clock);
  request.hooks.page_load = [shared, reloads, recovery](const url::Url& url,
                                                        shell::PageLoadKind kind) {
    reloads->page_loaded(url);
    navigation::record_page_load(url, kind, *shared);
    recovery->page_loaded(url);
  };
  request.hooks.page_process_failed = [app_ptr, recovery](shell::PageProcessFailure) {
    recovery->process_failed(*app_ptr);
  };
  auto limit = std::make_shared<navigation::NewWindowLimit>();
  request.hooks.new_window = [app_ptr, limit, clock](const shell::NewWindowRequest& r) {
    return decide_new_window(*app_ptr, r, *limit, clock());
  };
  request.hooks.download = [app_ptr, shared](shell::Window& window, shell::DownloadEvent& event) {
    return handle_download(*app_ptr, *shared, window, event);
  };
  return app.build_window(std::move(request));
}

void navigate_main_window(shell::App& app, const url::Url& url) {
  auto window = app.get_window(MAIN_WINDOW_LABEL);
  if (!window)
    return;
  if (auto reloads = app.try_state<offline::OfflineReloads>())
    reloads->program_loads(url);
  (void)window->navigate(url);
}

void bring_main_window_to_front(shell::App& app) {
  auto window = app.get_window(MAIN_WINDOW_LABEL);
  if (!window)
    return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace quorvane::app
