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
#include "lib/shared.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane {

// Paths on the site's origin that stay in the window: the path itself, or the path followed by "/"
// or "." and more.
inline constexpr std::array<std::string_view, 7> ALLOWED_SITE_PATHS = {
    "/manager", "/sign-in", "/callback", "/signout", "/start", "/join", "/desktop-callback"};
// Where the site's root is sent instead.
inline constexpr std::string_view MANAGER_PATH = "/manager";
// Schemes handed to the desktop's default handler.
inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"tel", "http", "https",
                                                                     "mailto"};
// The offline page's link uses this scheme to ask for a new reachability test.
inline constexpr std::string_view RETRY_SCHEME = "quorvane-retry";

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

// What an engine that decides a top-level request where it is made (WebKitGTK's web process,
// before anything is sent) does with it. The payment flag it holds is a copy that can lag the
// window's: it changes with page loads and reaches the engine later.
enum class RequestDecision {
  Allow,   // allowed whatever the payment flag: let the request go
  Refuse,  // refused on the copy: stop the request; the window decides again and acts
  Defer,   // let the request go and leave the decision to the window, on the fresh flag
};
// Never allows what the fresh flag could refuse: a web URL that only the payment rule lets
// through is deferred while the copy says the window is on a payment page. A refusal on a stale
// copy is safe to make, because the window decides the URL again with its own flag and performs
// the effects (or loads the URL after all).
RequestDecision decide_navigation_at_request(const url::Url& url, const url::Url& site_url,
                                             bool on_payment_page_copy);
// https, a host, and the host one of PAYMENT_HOSTS (any port).
bool is_payment_url(const url::Url& url);
// "/manager" resolved against the site URL. The site URL is an http(s) URL, so this cannot fail;
// should it, the process stops with "the site's URL is a base".
url::Url manager_url(const url::Url& site_url);

// Keeps on_payment_page and last_site_url in step with the window. The kind is not read.
void record_page_load(const url::Url& url, shell::PageLoadKind kind, Shared& shared);

// Pure half of the new-window policy: the URL text to hand to the default handler, if any.
std::optional<std::string> new_window_external_url(const url::Url& url);
// Always denies; hands web, mail and telephone URLs to the default handler first.
shell::NewWindowResponse decide_new_window(shell::App& app, const url::Url& url);

// Whether an engine that cannot tell a top-level navigation from a frame's at the navigation
// request (WebKitGTK) should ask the navigation hook only once it knows the load is the top-level
// document's (at its response, a redirect hop or its failure): true for http and https, which
// frames embed (payment forms, videos) and which must never be refused there, and for every URL
// whose decision acts beyond the window (mail, telephone, retry), which a frame must never set
// off. Other schemes are decided at the request, in every frame: their decision has no effect.
bool decide_at_top_level_load(const url::Url& url);

// The hook the main window installs: decides, then performs the effects (the redirect posted as a
// main-thread task, the default handler, the retry thread).
bool navigation_hook(shell::App& app, const std::shared_ptr<Shared>& shared, const url::Url& url);

}  // namespace quorvane
