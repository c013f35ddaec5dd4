#pragma once
// The start-up check and the retry from the offline page: each one reachability test on a
// detached thread, whose result reaches the main window as a posted navigation.

#include "shell/shell.h"

namespace quorvane::app {

// Start a detached thread and return at once; the thread posts its navigation to the main thread.
// If no thread can be started, the process ends.
void check_site_at_start(shell::App& app);
void retry_from_offline_page(shell::App& app);

}  // namespace quorvane::app
