#pragma once
// What the program needs of the window shell's platform services. setup_app and run_app use only
// these declarations; each service's own file defines them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "error.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane::services {

// Single instance. The callback runs on the main thread with the second instance's arguments
// (program path first) and working directory.
using HandoverCallback =
    std::function<void(shell::App&, const std::vector<std::string>& args, const std::string& cwd)>;
std::unique_ptr<shell::Service> make_single_instance_service(HandoverCallback on_handover);

// Deep links.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";
std::unique_ptr<shell::Service> make_deep_link_service();
// The deep links the process was started with (nullopt: none).
Expected<std::optional<std::vector<url::Url>>> current_deep_links(shell::App& app);
// Listens for "deep-link://new-url"; handler gets each valid batch.
void on_deep_links(shell::App& app, std::function<void(const std::vector<url::Url>&)> handler);
// Examines a hand-over's arguments (program path first); announces a deep link if it is one.
void examine_handover_args(shell::App& app, const std::vector<std::string>& args);

// Opener.
std::unique_ptr<shell::Service> make_opener_service();
Expected<void> open_externally(std::string_view url);
Expected<void> reveal_in_file_manager(const std::filesystem::path& file);

// Window state.
inline constexpr std::uint32_t WINDOW_STATE_FLAGS = 55;
std::unique_ptr<shell::Service> make_window_state_service();
Expected<void> restore_state(shell::App& app, shell::Window& window, std::uint32_t flags);

// Updater: checks the configuration's "updater" section; an error ends the start-up.
[[nodiscard]] Expected<std::unique_ptr<shell::Service>> make_updater_service(
    const config::UpdaterSection& section);

// The page bridge: answers (or ignores) every page call.
void dispatch_invoke(shell::App& app, const shell::InvokeRequest& request,
                     shell::InvokeResponder respond);

}  // namespace quorvane::services
