#pragma once
// What engine adapters need of the navigation policy to work around what their engine cannot tell
// (which frame navigates, which process decides). Declared here, below the engines, and defined by
// the policy (navigation/navigation.cpp), whose code every program and engine process links.

#include <string_view>

#include "url/url.h"

namespace quorvane::shell {

// The offline page's link uses this scheme to ask for a new reachability test.
inline constexpr std::string_view RETRY_SCHEME = "quorvane-retry";

// Where an engine's page process sends the first request of a navigation it refused
// (shell/navigation_gate.h); the engine fails every request of this scheme as cancelled, which
// leaves the page and its history as they were. Literals: data() ends in NUL.
inline constexpr std::string_view REFUSED_SCHEME = "quorvane-refused";
inline constexpr std::string_view REFUSED_URI = "quorvane-refused:navigation";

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

// Whether deciding url may have an effect or a refusal that a frame must never cause: true for
// http and https (refused or handed to the browser; frames embed them, payment forms and videos,
// and must never lose them) and for every URL whose decision acts beyond the window (mail,
// telephone, retry). For every other URL the decision only lets the window load it or not.
bool decision_may_act_beyond_window(const url::Url& url);

}  // namespace quorvane::shell
