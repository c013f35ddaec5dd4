#include "navigation/navigation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvane::navigation {
namespace {

constexpr std::string_view IN_WINDOW_SCHEMES[] = {"blob", "data"};

template <class Table>
bool contains(const Table& table, std::string_view value) {
  return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

bool same_origin_as_site(const url::Url& url, const url::Url& site_url) {
  return url.origin().same_origin(site_url.origin());
}

// "/manager" itself, or followed by "/" or "." and more: "/manager/projects/7", "/manager.data";
// never "/managers".
bool is_application_path(std::string_view path) {
  for (std::string_view allowed : ALLOWED_SITE_PATHS) {
    if (path == allowed)
      return true;
    if (path.size() > allowed.size() && path.starts_with(allowed) &&
        (path[allowed.size()] == '/' || path[allowed.size()] == '.'))
      return true;
  }
  return false;
}

}  // namespace

url::Url manager_url(const url::Url& site_url) {
  auto manager = url::parse(MANAGER_PATH, site_url);
  if (!manager) {
    std::fputs("the site's URL is a base\n", stderr);
    std::abort();
  }
  return *manager;
}

bool is_payment_url(const url::Url& url) {
  return url.scheme() == "https" && url.has_host() && contains(PAYMENT_HOSTS, url.host());
}

NavigationDecision decide_navigation(const url::Url& url, const Shared& shared) {
  return decide_navigation(url, shared.site_url, shared.on_payment_page.load());
}

NavigationDecision decide_navigation(const url::Url& url, const url::Url& site_url,
                                     bool on_payment_page) {
  NavigationDecision decision;
  const std::string_view scheme = url.scheme();
  // 1. Blob and data URLs (the offline page among them) stay.
  if (contains(IN_WINDOW_SCHEMES, scheme)) {
    decision.allow = true;
    return decision;
  }
  // 2. The offline page's "Try again" link: test again, never navigate.
  if (scheme == shell::RETRY_SCHEME) {
    decision.effects.start_retry = true;
    return decision;
  }
  // 3. about:blank and the like.
  if (scheme == "about") {
    decision.allow = true;
    return decision;
  }
  // 4. On the payment provider's pages every web URL stays: the bank's verification page and the
  // return to the site, whatever its path.
  if (on_payment_page && is_web_scheme(scheme)) {
    decision.allow = true;
    return decision;
  }
  // 5. The site's own origin.
  if (same_origin_as_site(url, site_url)) {
    const std::string path = url.path();
    if (path == "/") {
      decision.effects.redirect = manager_url(site_url);
    } else if (is_application_path(path)) {
      decision.allow = true;
    } else {
      decision.effects.open_externally = url.href();
    }
    return decision;
  }
  // 6. The payment provider's hosted pages.
  if (is_payment_url(url)) {
    decision.allow = true;
    return decision;
  }
  // 7. Other web, mail and telephone URLs go to the desktop.
  if (contains(EXTERNAL_SCHEMES, scheme)) {
    decision.effects.open_externally = url.href();
    return decision;
  }
  // 8. Everything else (file, ftp, the program's own deep-link scheme, ...) is refused silently.
  return decision;
}

}  // namespace quorvane::navigation

namespace quorvane::shell {

RequestDecision decide_navigation_at_request(const url::Url& url, const url::Url& site_url,
                                             bool on_payment_page_copy) {
  // The payment flag only ever adds web URLs to what stays, so what the rules allow without it
  // they allow whatever the window's flag is now.
  if (navigation::decide_navigation(url, site_url, false).allow)
    return RequestDecision::Allow;
  if (on_payment_page_copy && navigation::decide_navigation(url, site_url, true).allow)
    return RequestDecision::Defer;
  return RequestDecision::Refuse;
}

}  // namespace quorvane::shell

namespace quorvane::navigation {

void record_page_load(const url::Url& url, shell::PageLoadKind /*kind*/, Shared& shared) {
  shared.on_payment_page.exchange(is_payment_url(url));
  if (same_origin_as_site(url, shared.site_url))
    shared.replace_last_site_url(url);
}

}  // namespace quorvane::navigation

namespace quorvane::shell {

bool decision_may_act_beyond_window(const url::Url& url) {
  // Every scheme whose decision acts beyond the window (the desktop's handlers, the retry): a
  // frame's navigation must never act.
  return navigation::contains(navigation::EXTERNAL_SCHEMES, url.scheme()) ||
         url.scheme() == RETRY_SCHEME;
}

}  // namespace quorvane::shell

namespace quorvane::navigation {

std::optional<std::string> new_window_external_url(const url::Url& url) {
  // The origin does not matter: a new window for one of the site's own pages opens in the system
  // browser too.
  if (contains(EXTERNAL_SCHEMES, url.scheme()))
    return url.href();
  return std::nullopt;
}

}  // namespace quorvane::navigation
