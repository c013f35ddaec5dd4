#pragma once
// The navigation policy of the main window. decide_navigation is pure: it returns the decision and
// the effects for the hook to perform.

#include <optional>
#include <string>
#include <vector>

#include "lib/shared.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane {

struct NavigationEffects {
  std::optional<url::Url> redirect;  // post a navigation to this URL as a main-thread task
  std::optional<std::string> open_externally;  // hand this complete URL text to the default handler
  bool start_retry = false;                    // retry_from_offline_page
};
struct NavigationDecision {
  bool allow = false;
  NavigationEffects effects;
};

NavigationDecision decide_navigation(const url::Url& url, const Shared& shared);
bool is_payment_url(const url::Url& url);
void record_page_load(const url::Url& url, shell::PageLoadKind kind, Shared& shared);
shell::NewWindowResponse decide_new_window(shell::App& app, const url::Url& url);

// The hook the main window installs: decides, then performs the effects.
bool navigation_hook(shell::App& app, const std::shared_ptr<Shared>& shared, const url::Url& url);

}  // namespace quorvane
