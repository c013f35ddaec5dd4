#pragma once
// The offline page and the reachability test that decides when to show it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "os/net.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane {

// The page shown when the site cannot be reached: a complete UTF-8 HTML document.
extern const char* const OFFLINE_PAGE_HTML;
// "data:text/html;charset=utf-8," + OFFLINE_PAGE_HTML with every byte that is not an ASCII letter
// or digit percent-encoded (upper-case hex). Built afresh on every call; should it not parse, the
// process stops with "a data URL parses".
url::Url offline_page_url();

// At most this many of the resolver's addresses are tried, each for this long.
inline constexpr std::size_t REACHABILITY_MAX_ADDRESSES = 4;
inline constexpr std::chrono::microseconds REACHABILITY_WAIT = std::chrono::seconds(4);

// The two steps of the test, replaceable so the address rules can be tested.
struct ReachabilityProbe {
  std::function<Expected<std::vector<net::SocketAddress>>(const std::string& host,
                                                          std::uint16_t port)>
      resolve = net::resolve;
  std::function<bool(const net::SocketAddress&, std::chrono::microseconds)> connect =
      net::connect_answers;
};

// Blocking, background threads only: a bare connection test (nothing is sent) to the URL's host on
// its port (or the scheme's default). True as soon as one of the first four addresses answers.
bool site_reachable(const url::Url& site_url, const ReachabilityProbe& probe = {});

}  // namespace quorvane
