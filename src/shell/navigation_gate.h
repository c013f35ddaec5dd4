#pragma once
// When WebKitGTK's navigation events ask the navigation policy, in both processes that see them:
// the program's (ViewNavigationGate, one per web view) and the page's web process, where the
// program's extension runs (PageRequestGate, one per page). The engine's signal handlers only
// translate a signal into one event here and the action returned into engine calls; the policy is
// asked from here alone.
//
// What the engine tells each process, and so where each URL is decided:
// - The program's process is asked "decide-policy" for navigations of the top-level document and
//   of every frame alike, without saying which. The policy is for the top-level document only: an
//   embedded frame of another origin (a payment form, a video) must never be refused or handed to
//   the desktop's handlers, and a frame's own navigation must never reach those handlers or the
//   retry. So a URL whose decision may act beyond the window (web, mail, telephone, retry) goes on
//   at the request, and every other URL is decided there, in every frame, where the decision only
//   lets it load or not.
// - The web process sees each request of a page before it is sent, the first URL and every
//   redirect hop, and can tell the top-level document's (PageRequestGate::request). It stops what
//   the policy refuses and reports the URL to the program, which decides it again on its own state
//   and performs the effects (the desktop's browser, the redirect to "/manager", the retry): the
//   web process never asks for an effect itself. A refused first request is not cancelled but sent
//   to REFUSED_URI, which the program fails as cancelled: a cancelled first request would leave an
//   empty page and a history entry behind.
// - A web process runs the page's code, so a report is acted on only when it is about the
//   top-level load the program's own process says is under way (RefusalGate), and then decided
//   again with the window's own state.
// - What the web process leaves (the extension is missing, or its copy of the payment flag is
//   stale) is decided where the program's process is told which load is the top-level document's:
//   each server redirect hop, the response of the top-level document, a failed top-level load.
//   There a refused load is refused before anything of it is shown, but its request has reached
//   the server. Mail, telephone and retry URLs, which the engine cannot show, end in a failed
//   top-level load; in a frame they fail inside the frame and nothing else happens.
//
// Pure: no engine, toolkit or clock of its own. Threads: each gate on the main thread of its
// process, where the engine's signals arrive.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/engine_policy.h"
#include "shell/refusal_gate.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane::shell {

// A URL's text as the engine reports it; nullopt where the engine gives none. A URL that is
// missing or does not parse is refused.
using EngineUrl = std::optional<std::string_view>;

// Whether the engine asks about a new navigation or about a server redirect of one under way.
enum class RequestKind { New, Redirect };

// What the program's process does with an event.
enum class NavigationAction {
  Go,         // let the engine go on as it would (after a failure: show its error page)
  Refuse,     // ignore the decision, stop the load, or keep the page instead of an error page
  Download,   // a response the engine cannot show: save it instead
  LoadAgain,  // load the reported URL in the window after all
  Nothing,    // nothing for the engine to do
};

// The program's process, one per web view.
class ViewNavigationGate {
 public:
  // The window's navigation hook: true lets url stay in the window; it performs the policy's
  // effects itself. An empty one allows everything.
  using Policy = std::function<bool(const url::Url&)>;
  explicit ViewNavigationGate(Policy policy) : policy_(std::move(policy)) {}

  // "decide-policy" for a navigation in some frame. Go or Refuse. The policy is asked only for
  // a URL whose decision cannot act beyond the window; the others are decided later, once the
  // engine says the load is the top-level document's.
  NavigationAction navigation_requested(EngineUrl url, RequestKind kind);
  // "decide-policy" for a response: top_level when it is the top-level document's main resource,
  // showable when the engine can show its type. Go, Refuse or Download.
  NavigationAction response(EngineUrl url, bool top_level, bool showable);

  // The top-level load started, at page (what the view names as its address). Nothing is decided
  // here: for a link the engine still names the page being left. Returns the page to tell the
  // window of, if any: not the refused requests' scheme, and only a URL that parses.
  std::optional<url::Url> load_started(EngineUrl page);
  // A server redirect took the top-level load to page. Go, or Refuse: stop the load, which leaves
  // the previous page in place.
  NavigationAction load_redirected(EngineUrl page);
  // A page arrived in the window.
  void load_committed();
  // The top-level load finished at page; returns the page to tell the window of, as load_started.
  std::optional<url::Url> load_finished(EngineUrl page);
  // The top-level load to url failed without a response (an unknown host, a refused connection,
  // a scheme the engine cannot show, a request the web process refused). Go (the engine's error
  // page) or Refuse (the page stays as it was).
  NavigationAction load_failed(EngineUrl url);
  // The top-level load to url failed on its certificate, and no test authority took it. As
  // load_failed; the engine tells of the load's failure or its end afterwards.
  NavigationAction certificate_failed(EngineUrl url);

  // The web process reports that it refused report.url. Refuse when the report was acted on (the
  // policy was asked and refused it, performing the effects), LoadAgain when the window's own
  // state allows the URL (the web process refused it on a stale payment flag; once until a page
  // finishes loading), and Nothing otherwise.
  NavigationAction refused_by_extension(const shell::RefusalReport& report,
                                        shell::GateClock::time_point now);

 private:
  bool asked_allows(const std::optional<url::Url>& target) const;
  NavigationAction decide_top_level(EngineUrl url);

  Policy policy_;
  // The top-level URL last refused: its later response and failure are the same refusal, not new
  // navigations, so the policy is asked once per refused URL. Cleared by a new navigation.
  std::string refused_;
  // The URL last loaded again after the web process refused it: loaded again once only, whatever
  // the web process says next, until a page finishes loading.
  std::string loaded_again_;
  shell::RefusalGate reports_;
};

// A request the web process is about to send for a page.
struct PageRequest {
  EngineUrl url;
  EngineUrl page;         // what the page names as its own URL now
  EngineUrl destination;  // the request's Sec-Fetch-Dest header, when the engine set one
  RequestKind kind = RequestKind::New;
  // For a redirect hop: the URL whose response redirects ("" when the engine does not say).
  std::string_view redirected_from;
};

// What the web process does with a request.
enum class RequestAction {
  Send,           // let the request go
  Cancel,         // cancel it: a refused redirect hop (the page before it stays), or a
                  // top-level request the engine names no URL for
  SendToRefused,  // send it to REFUSED_URI instead: a refused first request
};
struct RequestVerdict {
  RequestAction action = RequestAction::Send;
  // The refusal to report to the program, before acting.
  std::optional<shell::RefusalReport> report;
};

// The web process, one per page.
class PageRequestGate {
 public:
  // Decides a request with the copy of the policy's inputs the program sent (nullopt until it has
  // sent valid ones: then every request goes, and the program's process decides alone). Only a
  // request for the page's top-level document is decided; every other one is sent.
  RequestVerdict request(const PageRequest& request, const std::optional<NavigationInputs>& inputs);
  // The page's URL changed: a new load, whose first request is decided again even for a URL
  // decided before.
  void page_changed();

 private:
  bool is_top_level(const PageRequest& request);

  std::string first_request_of_;  // the page URL whose first request was already decided
  std::string last_hop_;          // the URL of the last top-level request decided
};

}  // namespace quorvane::shell
