#pragma once
// The navigation policy of the main window: only the site's application pages, the payment
// provider's pages and a few internal schemes stay in the window; web, mail and telephone links go
// to the desktop's default handlers; everything else is refused. decide_navigation is pure: it
// returns the decision and the effects, and navigation_hook performs them.
//
// Threads: every function here runs on the main thread, except that the decisions are pure and may
// be called anywhere.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/payment_hosts.h"
#include "navigation/shared.h"
#include "shell/engine_policy.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane::navigation {

// Paths on the site's origin that stay in the window: the path itself, or the path followed by "/"
// or "." and more.
inline constexpr std::array<std::string_view, 7> ALLOWED_SITE_PATHS = {
    "/manager", "/sign-in", "/callback", "/signout", "/start", "/join", "/desktop-callback"};
// Where the site's root is sent instead.
inline constexpr std::string_view MANAGER_PATH = "/manager";
// Schemes handed to the desktop's default handler.
inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"tel", "http", "https",
                                                                     "mailto"};

// The payment provider's hosts, compared with a URL's host exactly (lower case): the build's, as
// the configuration carries them.
inline constexpr std::span<const std::string_view> PAYMENT_HOSTS = config::PAYMENT_HOSTS;

struct NavigationEffects {
  std::optional<url::Url> redirect;  // post a navigation to this URL as a main-thread task
  std::optional<std::string> open_externally;  // hand this complete URL text to the default handler
  bool start_retry = false;                    // retry_from_offline_page
};
struct NavigationDecision {
  bool allow = false;
  NavigationEffects effects;
};

// The eight rules, in order; the first that applies decides. Reads shared.on_payment_page.
NavigationDecision decide_navigation(const url::Url& url, const Shared& shared);
// The same rules on the policy's two inputs given as values.
NavigationDecision decide_navigation(const url::Url& url, const url::Url& site_url,
                                     bool on_payment_page);

// https, a host, and the host one of PAYMENT_HOSTS (any port).
bool is_payment_url(const url::Url& url);
// "/manager" resolved against the site URL. The site URL is an http(s) URL, so this cannot fail;
// should it, the process stops with "the site's URL is a base".
url::Url manager_url(const url::Url& site_url);

// Keeps on_payment_page and last_site_url in step with the window. The kind is not read.
void record_page_load(const url::Url& url, shell::PageLoadKind kind, Shared& shared);

// Pure half of the new-window policy: the URL text to hand to the default handler, if any.
std::optional<std::string> new_window_external_url(const url::Url& url);

}  // namespace quorvane::navigation
