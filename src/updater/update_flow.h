#pragma once
// The silent update flow: one background pass that finds, downloads and verifies a newer signed
// version, and the hand-off of that update to its installer when the program exits.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "shell/shell.h"
#include "updater/check.h"

namespace quorvane::updater {

// The update that was found, downloaded and verified but not yet installed. Registered as
// application state; the lock is held only to store or take the content.
struct Pending {
  std::mutex mutex;
  std::optional<std::pair<updater::UpdateInfo, std::vector<std::uint8_t>>> content;
};

// Registers an empty Pending (unless one is there) and starts the update thread, detached. A
// thread that cannot be created ends the process with "failed to spawn thread".
void start_update_check(shell::App& app);
// The update thread's body: one check-and-download pass, every error swallowed, on copies of what
// it needs, so that it never touches the application after the program has begun to exit.
void run_update_pass(const config::AppConfig& config, const std::shared_ptr<Pending>& pending);
// On the final exit event: verify again and start the pending installer; ends the process with 0
// when it starts, returns otherwise.
void install_pending_on_exit(shell::App& app);

}  // namespace quorvane::updater
