#pragma once
#include "shell/shell.h"

namespace quorvane {

// Registers an empty Pending (unless one is there) and starts the update thread, detached.
void start_update_check(shell::App& app);
// The update thread's body: one check-and-download pass; every error swallowed.
void run_update_task(shell::App& app);
// On the final exit event: verify again and start the pending installer; ends the process with 0
// when it starts, returns otherwise.
void install_pending_on_exit(shell::App& app);

}  // namespace quorvane
