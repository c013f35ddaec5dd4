#include "shell/navigation_gate.h"

#include "shell/engine_policy.h"

namespace quorvane::shell {
namespace {

std::optional<url::Url> parsed(EngineUrl text) {
  if (!text)
    return std::nullopt;
  auto u = url::parse(*text);
  if (!u)
    return std::nullopt;
  return *std::move(u);
}

bool is_refused_request(EngineUrl text) {
  return text && text->starts_with(shell::REFUSED_SCHEME) &&
         text->substr(shell::REFUSED_SCHEME.size()).starts_with(':');
}

// The page a top-level load is at, to tell the window of: a refused request is no page.
std::optional<url::Url> page_of(EngineUrl page) {
  if (is_refused_request(page))
    return std::nullopt;
  return parsed(page);
}

}  // namespace

bool ViewNavigationGate::asked_allows(const std::optional<url::Url>& target) const {
  if (!target)
    return false;
  return !policy_ || policy_(*target);
}

// The top-level document is loading url: the policy is asked for what may act beyond the window
// (everything else was decided at the request already), once per refused URL.
NavigationAction ViewNavigationGate::decide_top_level(EngineUrl url) {
  if (!url || refused_ == *url)
    return NavigationAction::Refuse;
  auto target = parsed(url);
  if (target && !shell::decision_may_act_beyond_window(*target))
    return NavigationAction::Go;
  if (asked_allows(target))
    return NavigationAction::Go;
  refused_ = *url;
  return NavigationAction::Refuse;
}

NavigationAction ViewNavigationGate::navigation_requested(EngineUrl url, RequestKind kind) {
  if (kind == RequestKind::New) {
    // A new navigation: whatever was refused before may be asked for again.
    refused_.clear();
    if (url)
      reports_.navigation_requested(std::string(*url));
  }
  auto target = parsed(url);
  if ((target && shell::decision_may_act_beyond_window(*target)) || asked_allows(target))
    return NavigationAction::Go;
  return NavigationAction::Refuse;
}

NavigationAction ViewNavigationGate::response(EngineUrl url, bool top_level, bool showable) {
  if (top_level && decide_top_level(url) == NavigationAction::Refuse)
    return NavigationAction::Refuse;
  return showable ? NavigationAction::Go : NavigationAction::Download;
}

std::optional<url::Url> ViewNavigationGate::load_started(EngineUrl page) {
  reports_.load_started();
  return page_of(page);
}

NavigationAction ViewNavigationGate::load_redirected(EngineUrl page) {
  if (page)
    reports_.load_redirected(std::string(*page));
  // Every hop is decided on its own.
  return decide_top_level(page);
}

void ViewNavigationGate::load_committed() {
  reports_.load_committed();
}

std::optional<url::Url> ViewNavigationGate::load_finished(EngineUrl page) {
  reports_.load_ended();
  auto loaded = page_of(page);
  if (loaded)
    loaded_again_.clear();
  return loaded;
}

NavigationAction ViewNavigationGate::load_failed(EngineUrl url) {
  reports_.load_ended();
  // Refused by the web process and decided already, on its report.
  if (is_refused_request(url))
    return NavigationAction::Refuse;
  return decide_top_level(url);
}

NavigationAction ViewNavigationGate::certificate_failed(EngineUrl url) {
  return decide_top_level(url);
}

NavigationAction ViewNavigationGate::refused_by_extension(const shell::RefusalReport& report,
                                                          shell::GateClock::time_point now) {
  if (refused_ == report.url)
    return NavigationAction::Nothing;  // decided already
  if (!reports_.admit(report, now))
    return NavigationAction::Nothing;
  if (asked_allows(parsed(report.url))) {
    // Refused on a payment flag the web process had not yet heard of: the window's own flag lets
    // the URL stay, so it is loaded after all, now with the flag the web process has been sent.
    if (loaded_again_ == report.url)
      return NavigationAction::Nothing;
    loaded_again_ = report.url;
    return NavigationAction::LoadAgain;
  }
  refused_ = report.url;
  return NavigationAction::Refuse;
}

namespace {

// Whether a request asks for the URL the page names as its own. The engine keeps or drops the
// fragment and the credentials of a link in one and not the other, and neither is part of what
// the server is asked for.
bool asks_for(EngineUrl request, EngineUrl page) {
  if (!request || !page)
    return false;
  auto a = url::parse(*request);
  auto b = url::parse(*page);
  if (!a || !b)
    return *request == *page;
  return a->scheme() == b->scheme() && a->host() == b->host() && a->port() == b->port() &&
         a->path() == b->path() && a->query() == b->query();
}

}  // namespace

// WebKit marks a navigation's request with Sec-Fetch-Dest ("document" for the top-level document,
// "iframe" for a frame), but only for https and loopback URLs. Without it, a first request is the
// top-level document's when it asks for the URL the page has just started loading, once; a
// redirect hop is when it leaves the URL of the last top-level request.
bool PageRequestGate::is_top_level(const PageRequest& request) {
  if (request.destination)
    return *request.destination == "document";
  if (request.kind == RequestKind::Redirect)
    return !last_hop_.empty() && request.redirected_from == last_hop_;
  if (!asks_for(request.url, request.page))
    return false;
  // A later request of the page's document for its own URL is not a navigation. Only a URL whose
  // first request went out has a document: after a refusal the page still names the refused URL
  // as its own, and asking for it again is the same link clicked again.
  if (first_request_of_ == *request.page)
    return false;
  first_request_of_ = *request.page;
  return true;
}

RequestVerdict PageRequestGate::request(const PageRequest& request,
                                        const std::optional<NavigationInputs>& inputs) {
  if (!inputs)
    return {};
  if (!is_top_level(request))
    return {};
  if (!request.url)
    return {RequestAction::Cancel, std::nullopt};
  last_hop_ = *request.url;
  auto target = url::parse(*request.url);
  // A URL that does not parse is refused, as the program refuses it.
  if (target &&
      shell::decide_navigation_at_request(*target, inputs->site_url, inputs->on_payment_page) !=
          shell::RequestDecision::Refuse)
    return {};
  // A hop names the URL it leaves: the window knows of that one, not of a hop it never saw.
  shell::RefusalReport report{std::string(*request.url), request.kind == RequestKind::Redirect
                                                             ? std::string(request.redirected_from)
                                                             : std::string()};
  if (request.kind == RequestKind::Redirect)
    return {RequestAction::Cancel, std::move(report)};
  first_request_of_.clear();
  return {RequestAction::SendToRefused, std::move(report)};
}

void PageRequestGate::page_changed() {
  first_request_of_.clear();
}

}  // namespace quorvane::shell
