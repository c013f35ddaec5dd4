#pragma once
#include <string>
#include <vector>

#include "shell/shell.h"
#include "url/url.h"

namespace quorvane {

// Main thread. Sends a sign-in callback to the site's "/callback" page and brings the window
// forward.
void handle_deep_links(shell::App& app, const std::vector<url::Url>& urls,
                       const std::string& scheme, const url::Url& site_url);

}  // namespace quorvane
