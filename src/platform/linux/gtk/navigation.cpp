// Navigation, new-window and page-load wiring of a web view to the window's hooks.
//
// WebKitGTK asks "decide-policy" for navigations of the top-level document and of every iframe
// alike, without saying which, and the policy is for the top-level document only: an embedded
// cross-origin frame (a payment form, a video) must never be refused or handed to the system
// browser, and a frame's own navigation must never reach the desktop's handlers or the retry. The
// engine does say which load is the top-level document's at three later points: each server
// redirect ("load-changed", which speaks only of the top-level document), the response ("is main
// frame main resource") and a failed load ("load-failed"). So web (http, https) navigations are
// let through at the request and decided at those points; a refused one is refused there, before
// anything of it is shown, and the previous page stays. Mail, telephone and retry URLs are let
// through too: the engine cannot show them, so in the top-level document they always end in
// "load-failed", where the policy decides them (and the previous page stays), while in a frame
// they fail inside the frame and nothing else happens. The remaining schemes are decided at the
// request, in every frame: the policy lets them through or refuses them without doing anything
// else. The cost: the request of a refused top-level web navigation has reached its server by the
// time it is refused.
//
// The page's address is not read at "load started": for a link the engine still reports the page
// being left there.
//
// window.open never asks for a new-window decision: it asks the view's "create" signal, which is
// answered with no view at all, after telling the new-window hook.

#include <optional>
#include <string>

#include "navigation/navigation.h"
#include "platform/linux/gtk/gtk_shell.h"

namespace quorvane::gtk_shell {
namespace {

std::optional<url::Url> parsed(const char* text) {
  if (text == nullptr)
    return std::nullopt;
  auto u = url::parse(text);
  if (!u)
    return std::nullopt;
  return *std::move(u);
}

// The top-level URL last refused, per web view: its later response and failure are the same
// refusal, not new navigations.
std::string& refused_uri(WebKitWebView* view) {
  static constexpr const char* KEY = "quorvane-refused-uri";
  auto* uri = static_cast<std::string*>(g_object_get_data(G_OBJECT(view), KEY));
  if (uri == nullptr) {
    uri = new std::string();
    g_object_set_data_full(G_OBJECT(view), KEY, uri,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
  }
  return *uri;
}

bool allowed(GtkShellWindow& window, const std::optional<url::Url>& target) {
  const auto& hooks = window.hooks();
  // A URL the engine reports that does not parse is refused.
  if (!target)
    return false;
  return !hooks.navigation || hooks.navigation(*target);
}

enum class TopLevel { Allowed, Refused };

// The top-level document is loading `uri`. Asks the policy once per refused URL.
TopLevel decide_top_level(GtkShellWindow& window, WebKitWebView* view, const char* uri) {
  if (uri == nullptr)
    return TopLevel::Refused;
  std::string& refused = refused_uri(view);
  if (refused == uri)
    return TopLevel::Refused;
  auto target = parsed(uri);
  if (target && !decide_at_top_level_load(*target))
    return TopLevel::Allowed;  // decided at the request already
  if (allowed(window, target))
    return TopLevel::Allowed;
  refused = uri;
  return TopLevel::Refused;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const auto& hooks = window->hooks();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      auto target = parsed(webkit_uri_request_get_uri(request));
      // A new navigation: whatever was refused before may be asked for again.
      if (!webkit_navigation_action_is_redirect(action))
        refused_uri(view).clear();
      if ((target && decide_at_top_level_load(*target)) || allowed(*window, target))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      auto target = parsed(webkit_uri_request_get_uri(request));
      if (target && hooks.new_window)
        (void)hooks.new_window(*target);
      // This shell opens no second window of its own.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      WebKitResponsePolicyDecision* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (decide_top_level(*window, view, uri) == TopLevel::Refused) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      // What the engine cannot show is a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  if (event == WEBKIT_LOAD_REDIRECTED) {
    // Every hop is decided on its own; refusing one leaves the previous page in place.
    if (decide_top_level(*window, view, webkit_web_view_get_uri(view)) == TopLevel::Refused)
      webkit_web_view_stop_loading(view);
    return;
  }
  const auto& hooks = window->hooks();
  if (!hooks.page_load)
    return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)
    return;
  auto page = parsed(webkit_web_view_get_uri(view));
  if (!page)
    return;
  hooks.page_load(*page, event == WEBKIT_LOAD_STARTED ? shell::PageLoadKind::Started
                                                      : shell::PageLoadKind::Finished);
}

// A top-level web load that never got a response (an unknown host, a refused connection) is
// decided here; when the policy refuses it, the engine's error page must not replace the page.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError*,
                        gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  return decide_top_level(*window, view, failing_uri) == TopLevel::Refused;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* failing_uri,
                                        GTlsCertificate* certificate, GTlsCertificateFlags,
                                        gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  if (accept_by_test_authority(view, failing_uri, certificate))
    return TRUE;
  return decide_top_level(*window, view, failing_uri) == TopLevel::Refused;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const auto& hooks = window->hooks();
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  auto target = parsed(webkit_uri_request_get_uri(request));
  if (target && hooks.new_window)
    (void)hooks.new_window(*target);
  return nullptr;  // no new view: the request is denied
}

}  // namespace

void connect_navigation(GtkShellWindow& window) {
  g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.web_view(), "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(window.web_view(), "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), &window);
  g_signal_connect(window.web_view(), "create", G_CALLBACK(on_create), &window);
}

}  // namespace quorvane::gtk_shell
