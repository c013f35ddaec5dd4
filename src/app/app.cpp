#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/deep_link_handling.h"
#include "app/main_window.h"
#include "app/site_check.h"
#include "navigation/shared.h"
#include "offline/offline.h"
#include "os/os.h"
#include "services/bridge.h"
#include "services/deep_link.h"
#include "services/opener.h"
#include "services/single_instance.h"
#include "services/window_state.h"
#include "updater/service.h"
#include "updater/settings.h"
#include "updater/update_flow.h"

namespace quorvane::app {

bool updates_enabled(const config::AppConfig& config) {
  return updater::has_public_key(config.plugins.updater);
}

SetupSteps default_setup_steps() {
  return SetupSteps{
      .restore_state = services::restore_state,
      .check_site_at_start = check_site_at_start,
      .current_deep_links = services::current_deep_links,
      .on_deep_links = services::on_deep_links,
      .handle_deep_links = handle_deep_links,
      .start_update_check = updater::start_update_check,
  };
}

Expected<void> setup_app(shell::App& app, bool updates_enabled) {
  return setup_app_with(app, updates_enabled, default_setup_steps());
}

// Start-up failures end the process at once, with nothing shown and nothing cleaned up.
Expected<void> setup_app_with(shell::App& app, bool updates_enabled, const SetupSteps& steps) {
  auto site = config::site_url(app.config());
  if (!site)
    shell::die(site.error().message);

  auto shared = std::make_shared<navigation::Shared>(*site);
  app.manage(shared);

  const config::WindowConfig* main_config = app.config().find_window(MAIN_WINDOW_LABEL);
  if (main_config == nullptr)
    shell::die("The build's configuration has no window labelled \"main\"");

  auto window = build_main_window(app, *main_config, shared);
  if (!window)
    return std::unexpected(window.error());
  // Geometry goes on while the window is still hidden, so it never shows at the wrong place.
  // None of these failures stops the program.
  (void)steps.restore_state(app, **window, services::STATE_KEPT);
  (void)(*window)->show();
  (void)(*window)->set_focus();

  steps.check_site_at_start(app);

  auto scheme = config::deep_link_scheme(app.config());
  if (!scheme)
    shell::die(scheme.error().message);
  if (auto started_with = steps.current_deep_links(app); started_with && *started_with)
    steps.handle_deep_links(app, **started_with, *scheme, *site);
  // The application handle lives until the process ends.
  steps.on_deep_links(
      app, [app_ptr = &app, scheme = *scheme, site = *site, handle = steps.handle_deep_links](
               const std::vector<url::Url>& urls) { handle(*app_ptr, urls, scheme, site); });

  if (updates_enabled)
    steps.start_update_check(app);
  return {};
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  // An installer started while the session ends would be cut off with it, half done; the pending
  // update is checked for again on the next run.
  if (event.kind == shell::RunEventKind::Exit && !event.session_ending)
    updater::install_pending_on_exit(app);
}

int run_app_with(std::unique_ptr<shell::Builder> builder, config::AppConfig config) {
  const bool enabled = updates_enabled(config);

  // A second instance hands its arguments over and ends inside the first service's
  // initialisation, before anything else starts.
  builder->add_service(services::make_single_instance_service(handle_handover));
  builder->add_service(services::make_deep_link_service());
  builder->add_service(services::make_opener_service());
  builder->add_service(services::make_window_state_service());
  if (enabled) {
    auto updater = updater::make_updater_service(config.plugins.updater);
    if (!updater)
      shell::die("Quorvane failed to start: " + updater.error().message);
    builder->add_service(std::move(*updater));
  }
  builder->setup([enabled](shell::App& app) { return setup_app(app, enabled); });
  builder->invoke_handler(services::dispatch_invoke);

  auto application = builder->build(std::move(config));
  if (!application)
    shell::die("Quorvane failed to start: " + application.error().message);
  return (*application)->run(on_run_event);
}

}  // namespace quorvane::app
