#pragma once
// Start-up and run loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "error.h"
#include "shell/process.h"
#include "shell/shell.h"

namespace quorvane::app {

// The process entry's only call. Builds the configuration on an 8 MiB thread, registers the
// services in order, installs setup_app and runs the shell's event loop. Never returns.
[[noreturn]] void run_app();

// Whether the update service exists: the updater section's pubkey is not empty after trimming
// Unicode White_Space.
bool updates_enabled(const config::AppConfig& config);

// The set-up hook: Shared, the main window, the start-up check, deep links, the update check.
Expected<void> setup_app(shell::App& app, bool updates_enabled);

// What setup_app calls after creating the window, as replaceable steps so the wiring tests can
// watch the order. setup_app uses default_setup_steps(): the real services and flows.
struct SetupSteps {
  std::function<Expected<void>(shell::App&, shell::Window&, std::uint32_t flags)> restore_state;
  std::function<void(shell::App&)> check_site_at_start;
  std::function<Expected<std::optional<std::vector<url::Url>>>(shell::App&)> current_deep_links;
  std::function<void(shell::App&, std::function<void(const std::vector<url::Url>&)>)> on_deep_links;
  std::function<void(shell::App&, const std::vector<url::Url>&, const std::string& scheme,
                     const url::Url& site_url)>
      handle_deep_links;
  std::function<void(shell::App&)> start_update_check;
};
SetupSteps default_setup_steps();
Expected<void> setup_app_with(shell::App& app, bool updates_enabled, const SetupSteps& steps);

// Everything run_app does after building the configuration, on the given shell: registers the
// services, installs setup_app, builds and runs the application. Returns the event loop's exit
// code; start-up failures end the process as run_app's do.
int run_app_with(std::unique_ptr<shell::Builder> builder, config::AppConfig config);

// The run-event callback: installs a pending update on the final exit event, nothing else.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace quorvane::app
