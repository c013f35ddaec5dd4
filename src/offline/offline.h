#pragma once
// The offline page and the reachability test that decides when to show it.

#include <string>

#include "shell/shell.h"
#include "url/url.h"

namespace quorvane {

extern const char* const OFFLINE_PAGE_HTML;
url::Url offline_page_url();
// Blocking: at most four connection attempts of four seconds each, plus name resolution.
bool site_reachable(const url::Url& site_url);
// Start a detached thread; return at once.
void check_site_at_start(shell::App& app);
void retry_from_offline_page(shell::App& app);

}  // namespace quorvane
