#pragma once
// Start-up and run loop.

#include "config/app_config.h"
#include "error.h"
#include "shell/shell.h"

namespace quorvane {

// The process entry's only call. Builds the configuration on an 8 MiB thread, registers the
// services in order, installs setup_app and runs the shell's event loop. Never returns.
[[noreturn]] void run_app();

// Whether the update service exists: plugins.updater.pubkey is a string that is not empty after
// trimming Unicode White_Space.
bool updates_enabled(const config::AppConfig& config);

// The set-up hook: Shared, the main window, the start-up check, deep links, the update check.
Expected<void> setup_app(shell::App& app, bool updates_enabled);

// The run-event callback: installs a pending update on the final exit event, nothing else.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace quorvane
