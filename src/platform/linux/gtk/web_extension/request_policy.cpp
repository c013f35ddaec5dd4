// The program's web-process extension: decides each top-level document request of a page before
// anything of it is sent, for the first URL and for every redirect hop, with the same navigation
// policy the program uses. The program itself hears of an http(s) navigation's frame only once
// the response is in, too late to keep a refused URL from its server (a single-use sign-in link
// would be spent before the desktop's browser gets it).
//
// The extension holds a copy of the policy's inputs (the site URL and the payment flag), given at
// start-up and sent again when they change. The copy may lag the window's own flag, so it lets a
// request go only when the policy allows it on either flag, and leaves to the program what only
// the payment rule would let through (decide_navigation_at_request). What it refuses it stops and
// names to the program, which decides the URL again on its own state and performs the effects
// (the desktop's browser, the redirect to "/manager", the retry): the web process never asks for
// an effect itself. The program's check at the response stays in place for whatever this misses.
//
// Everything here runs on the web process's main thread.

#include <libsoup/soup.h>
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/gtk/request_policy_protocol.h"
#include "platform/linux/gtk/web_extension/frame_guard.h"
#include "shell/engine_policy.h"
#include "shell/shell.h"

namespace quorvane::gtk_shell {
namespace {

std::optional<shell::NavigationInputs> inputs;  // none until the program has sent valid ones

void take_inputs(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(NAVIGATION_INPUTS_FORMAT)))
    return;
  const char* site = nullptr;
  gboolean on_payment_page = FALSE;
  g_variant_get(value, "(&sb)", &site, &on_payment_page);
  auto site_url = url::parse(site);
  if (!site_url) {
    inputs.reset();
    return;
  }
  inputs = shell::NavigationInputs{*std::move(site_url), on_payment_page != FALSE};
}

// What one page has seen of its own top-level loads.
struct PageState {
  std::string first_hop_taken;  // the page URL whose first request was already decided
  std::string last_hop;         // the URL of the last top-level request decided
};

PageState& state_of(WebKitWebPage* page) {
  static constexpr const char* KEY = "quorvane-request-policy";
  auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), KEY));
  if (state == nullptr) {
    state = new PageState();
    g_object_set_data_full(G_OBJECT(page), KEY, state,
                           [](gpointer p) { delete static_cast<PageState*>(p); });
  }
  return *state;
}

bool same(const char* a, const std::string& b) {
  return a != nullptr && !b.empty() && b == a;
}

// Whether a request asks for the URL the page names as its own. The engine keeps or drops the
// fragment and the credentials of a link in one and not the other, and neither is part of what
// the server is asked for.
bool asks_for(const char* request_uri, const char* page_uri) {
  if (request_uri == nullptr || page_uri == nullptr)
    return false;
  auto a = url::parse(request_uri);
  auto b = url::parse(page_uri);
  if (!a || !b)
    return std::string_view(request_uri) == page_uri;
  return a->scheme() == b->scheme() && a->host() == b->host() && a->port() == b->port() &&
         a->path() == b->path() && a->query() == b->query();
}

// Whether the request is for the page's top-level document. WebKit marks a navigation's request
// with Sec-Fetch-Dest ("document" for the top-level document, "iframe" for a frame), but only for
// https and loopback URLs. Without it, a first request is the top-level document's when it asks
// for the URL the page has just started loading, once; a redirect hop is when it leaves the URL
// of the last top-level request.
bool is_top_level(WebKitWebPage* page, PageState& state, WebKitURIRequest* request,
                  WebKitURIResponse* redirected_response) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (dest != nullptr)
    return std::string_view(dest) == "document";
  const char* uri = webkit_uri_request_get_uri(request);
  if (redirected_response != nullptr)
    return same(webkit_uri_response_get_uri(redirected_response), state.last_hop);
  const char* page_uri = webkit_web_page_get_uri(page);
  if (!asks_for(uri, page_uri))
    return false;
  // A later request of the page's document for its own URL is not a navigation. Only a URL whose
  // first request went out has a document: after a refusal the page still names the refused URL
  // as its own, and asking for it again is the same link clicked again.
  if (state.first_hop_taken == page_uri)
    return false;
  state.first_hop_taken = page_uri;
  return true;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  if (!inputs)
    return FALSE;  // nothing to decide with: the program's own checks decide
  PageState& state = state_of(page);
  if (!is_top_level(page, state, request, redirected_response))
    return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr)
    return TRUE;
  state.last_hop = uri;
  auto target = url::parse(uri);
  // A URL that does not parse is refused, as the program refuses it.
  if (target && decide_navigation_at_request(*target, inputs->site_url, inputs->on_payment_page) !=
                    RequestDecision::Refuse)
    return FALSE;
  // A hop names the URL it leaves: the window knows of that one, not of a hop it never saw.
  const char* from =
      redirected_response != nullptr ? webkit_uri_response_get_uri(redirected_response) : "";
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(NAVIGATION_REFUSED_MESSAGE,
                              g_variant_new(NAVIGATION_REFUSED_FORMAT, uri, from ? from : "")),
      nullptr, nullptr, nullptr);
  if (redirected_response != nullptr)
    return TRUE;  // the hop is cancelled; the page before it stays
  state.first_hop_taken.clear();
  // Cancelling the first request would leave an empty page and a history entry behind; a request
  // the program fails as cancelled leaves both as they were.
  webkit_uri_request_set_uri(request, REFUSED_URI);
  return FALSE;
}

void on_page_uri_changed(WebKitWebPage* page, GParamSpec*, gpointer) {
  // A new load of the page: its first request is decided again, even for a URL seen before.
  state_of(page).first_hop_taken.clear();
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_page_uri_changed), nullptr);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != NAVIGATION_INPUTS_MESSAGE)
    return FALSE;
  take_inputs(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace
}  // namespace quorvane::gtk_shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  using namespace quorvane::gtk_shell;
  take_inputs(const_cast<GVariant*>(user_data));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
  connect_frame_guard(extension, const_cast<GVariant*>(user_data));
}
