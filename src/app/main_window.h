#pragma once
// The main window: built once by setup_app; every other part finds it by its label "main".

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "navigation/engine_limits.h"
#include "navigation/shared.h"
#include "shell/shell.h"

namespace quorvane::app {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
extern const char* const OVERSCROLL_STYLE_SCRIPT;

// Keeps U+0020..U+007E (backslash-escaping '"' and '\\'), drops everything else, wraps in quotes.
std::string js_string_literal(std::string_view text);
// The script that gives pages of the site's origin the read-only quorvaneDesktop marker.
std::string desktop_marker_script(const url::Url& site_url, const config::SemVer& version);

// Creates the hidden main window with its page scripts, zoom keys and hooks. clock is what the
// limits on process failures and unrequested windows read.
Expected<std::shared_ptr<shell::Window>> build_main_window(
    shell::App& app, const config::WindowConfig& config, std::shared_ptr<navigation::Shared> shared,
    std::function<navigation::LimitClock::time_point()> clock = navigation::LimitClock::now);

// Main thread only. Loads url in the main window; nothing when there is no main window.
void navigate_main_window(shell::App& app, const url::Url& url);
// Main thread only. Un-minimise, show, focus the main window; each error ignored.
void bring_main_window_to_front(shell::App& app);

}  // namespace quorvane::app
