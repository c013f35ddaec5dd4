#include "updater/update_flow.h"

#include <memory>

#include "shell/process.h"
#include "updater/download.h"
#include "updater/handoff.h"
#include "updater/settings.h"
#include "updater/signature.h"

namespace quorvane::updater {

void run_update_pass(const config::AppConfig& config, const std::shared_ptr<Pending>& pending) {
  // Background work reports nothing: every failure below simply ends the pass.
  try {
    if (!pending)
      return;
    auto settings = updater::read_update_settings(config.plugins.updater);
    if (!settings)
      return;
    auto built = updater::build_updater(*settings, config);
    if (!built)
      return;
    auto found = updater::check_for_update(*built);
    if (!found || !*found)
      return;
    auto bytes = updater::download_update(**found);
    if (!bytes)
      return;
    std::lock_guard lock(pending->mutex);
    pending->content.emplace(std::move(**found), std::move(*bytes));
  } catch (...) {
    // Out of memory and the like: the update is simply not kept.
  }
}

void start_update_check(shell::App& app) {
  app.manage(std::make_shared<Pending>());
  auto pending = app.try_state<Pending>();
  shell::spawn_or_die([config = app.config(), pending] { run_update_pass(config, pending); });
}

void install_pending_on_exit(shell::App& app) {
  // Runs while the program exits: whatever goes wrong here (a file-system exception from a path
  // that cannot be converted, out of memory, the shell's clean-up action throwing) must not turn
  // an ordinary exit into a crash. Like the update pass, the failure is dropped without a word.
  try {
    auto pending = app.try_state<Pending>();
    if (!pending)
      return;
    std::optional<std::pair<updater::UpdateInfo, std::vector<std::uint8_t>>> taken;
    {
      std::lock_guard lock(pending->mutex);
      taken.swap(pending->content);
    }
    if (!taken)
      return;
    auto& [info, bytes] = *taken;
    // The program is quitting: the installer must not start it again.
    info.relaunch_after_install = false;
    if (!updater::verify_update_signature(info, bytes))
      return;
    // Returns only when the installer could not be started; the exit then goes on as usual.
    (void)updater::hand_off_to_installer(info, bytes);
  } catch (...) {
    // The update is simply not installed; the next run checks again.
  }
}

}  // namespace quorvane::updater
