#pragma once
#include <string>
#include <vector>

#include "shell/shell.h"
#include "url/url.h"

namespace quorvane::app {

// The query keys a sign-in callback forwards to the site; every other pair is dropped.
inline constexpr const char* CALLBACK_QUERY_KEYS[] = {"code", "error", "error_description"};

// Main thread. Sends a sign-in callback to the site's "/callback" page and brings the window
// forward; an "open" link only brings it forward; anything else does nothing.
void handle_deep_links(shell::App& app, const std::vector<url::Url>& urls,
                       const std::string& scheme, const url::Url& site_url);

// Main thread. The single-instance service's hand-over callback: the deep-link service examines
// the second instance's arguments, then the main window comes to the front. The working
// directory is not used.
void handle_handover(shell::App& app, const std::vector<std::string>& args,
                     const std::string& working_directory);

}  // namespace quorvane::app
