#include "offline/offline.h"

#include <cstdio>
#include <cstdlib>

namespace quorvane::offline {

const char* const OFFLINE_PAGE_HTML = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quorvane</title>
<style>
:root { color-scheme: light; }
html, body { height: 100%; margin: 0; }
body { display: grid; place-items: center; background: #F4F7F5; color: #14332C; font-family: Figtree, -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif; -webkit-font-smoothing: antialiased; text-align: center; }
main { padding: 24px; }
h1 { margin: 0; font-size: 34px; line-height: 1.1; font-weight: 800; letter-spacing: -0.02em; }
p { margin: 14px 0 0; font-size: 17px; color: rgb(20 51 44 / 0.65); }
a { display: inline-flex; align-items: center; justify-content: center; margin-top: 32px; height: 44px; padding: 0 22px; border-radius: 999px; background: #1F6B5C; color: #fff; font-size: 15px; font-weight: 500; text-decoration: none; }
a:hover { background: #14332C; }
a:focus-visible { outline: 3px solid rgb(31 107 92 / 0.35); outline-offset: 3px; }
</style>
</head>
<body>
<main>
<h1>Can’t reach Quorvane</h1>
<p>Check the internet connection.</p>
<a href="quorvane-retry:again">Try again</a>
</main>
</body>
</html>
)html";

url::Url offline_page_url() {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text = "data:text/html;charset=utf-8,";
  for (const char c : std::string_view(OFFLINE_PAGE_HTML)) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= 'a' && byte <= 'z');
    if (alnum) {
      text += c;
    } else {
      text += '%';
      text += HEX[byte >> 4];
      text += HEX[byte & 0x0F];
    }
  }
  auto parsed = url::parse(text);
  if (!parsed) {
    std::fputs("a data URL parses\n", stderr);
    std::abort();
  }
  return std::move(*parsed);
}

bool site_reachable(const url::Url& site_url, const ReachabilityProbe& probe) {
  // 1. The host; the resolver wants an IPv6 literal without its brackets.
  if (!site_url.has_host())
    return false;
  std::string host = site_url.host();
  if (host.empty())
    return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // 2. The written port, else the scheme's default.
  const auto port = site_url.port_or_default();
  if (!port)
    return false;
  // 3. Resolution.
  auto addresses = probe.resolve(host, *port);
  if (!addresses)
    return false;
  // 4./5. The first four addresses in the resolver's order, until one answers.
  std::size_t tried = 0;
  for (const net::SocketAddress& address : *addresses) {
    if (tried++ == REACHABILITY_MAX_ADDRESSES)
      break;
    if (probe.connect(address, REACHABILITY_WAIT))
      return true;
  }
  return false;
}

void OfflineReloads::program_loads(const url::Url& url) {
  if (url == offline_)
    ++program_loads_pending_;
}

void OfflineReloads::page_loaded(const url::Url& url) {
  offline_shown_ = url == offline_;
}

bool OfflineReloads::is_reload(const url::Url& url) {
  if (url != offline_)
    return false;
  if (program_loads_pending_ > 0) {
    --program_loads_pending_;
    return false;
  }
  // A navigation to the offline page from another page (back from the site, say) shows it again,
  // as a browser's history does; only the page shown reloading itself is the retry.
  return offline_shown_;
}

}  // namespace quorvane::offline
