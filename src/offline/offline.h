#pragma once
// The offline page and the reachability test that decides when to show it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "os/net.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane::offline {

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

// Tells the user's reload of the offline page (F5, Ctrl+R, the engine's own reload command) from
// the program's own loads of it, so that a reload can do what the page's "Try again" does. Every
// engine reports a reload as one more navigation to the page it shows, and says nothing more that
// all of them share; the program knows which loads it asked for itself. Main thread only.
class OfflineReloads {
 public:
  OfflineReloads() : offline_(offline_page_url()) {}

  // The program is about to ask the window to load url.
  void program_loads(const url::Url& url);
  // The window started or finished loading url (its page-load notifications).
  void page_loaded(const url::Url& url);
  // Whether the top-level navigation to url the engine asks about is a reload of the offline page
  // the window shows, rather than a load the program asked for (each of those is counted once).
  bool is_reload(const url::Url& url);

 private:
  url::Url offline_;
  bool offline_shown_ = false;
  // Program loads of the offline page that the engine has not yet asked about.
  int program_loads_pending_ = 0;
};

}  // namespace quorvane::offline
