// Navigation, new-window and page-load wiring of a web view to the window's hooks.
//
// WebKitGTK asks "decide-policy" for navigations of the top-level document and of every iframe
// alike, without saying which, and the policy is for the top-level document only: an embedded
// cross-origin frame (a payment form, a video) must never be refused or handed to the system
// browser, and a frame's own navigation must never reach the desktop's handlers or the retry.
// Web (http, https), mail, telephone and retry navigations are therefore let through at
// "decide-policy"; the remaining schemes are decided there, in every frame: the policy lets them
// through or refuses them without doing anything else.
//
// Those let through are decided before their request is sent by the program's web-process
// extension (request_policy.cpp), which does know the top-level document's requests, first URL
// and every redirect hop alike. It stops what the policy refuses and names the URL in a message to
// the view; the hook then decides that URL here, once, and performs the effects, and the page
// stays as it was. A web process runs the page's code, so only a message about the top-level load
// the engine says is under way is acted on (RefusalGate). What the extension leaves (it is missing,
// or its copy of the payment flag may be stale) is decided where the engine says which load is the
// top-level document's: each server redirect ("load-changed", which speaks only of the top-level
// document), the response ("is main frame main resource") and a failed load ("load-failed"). There
// a refused load is refused before anything of it is shown, but its request has reached the server.
// Mail, telephone and retry URLs the engine cannot show end in "load-failed" in the top-level
// document; in a frame they fail inside the frame and nothing else happens.
//
// The page's address is not read at "load started": for a link the engine still reports the page
// being left there.
//
// window.open never asks for a new-window decision: it asks the view's "create" signal, which is
// answered with no view at all, after telling the new-window hook.

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/request_policy_protocol.h"
#include "shell/engine_policy.h"
#include "shell/refusal_gate.h"

namespace quorvane::gtk_shell {
namespace {

struct ViewNavigation {
  // The top-level URL last refused: its later response and failure are the same refusal, not new
  // navigations.
  std::string refused;
  // The URL last loaded again after the extension refused it on a stale payment flag: loaded
  // again once only, whatever the extension says next.
  std::string loaded_again;
  // Which of the web process's refusal reports are acted on.
  RefusalGate gate;
};

ViewNavigation& navigation_of(WebKitWebView* view) {
  static constexpr const char* KEY = "quorvane-view-navigation";
  auto* state = static_cast<ViewNavigation*>(g_object_get_data(G_OBJECT(view), KEY));
  if (state == nullptr) {
    state = new ViewNavigation();
    g_object_set_data_full(G_OBJECT(view), KEY, state,
                           [](gpointer p) { delete static_cast<ViewNavigation*>(p); });
  }
  return *state;
}

std::string& refused_uri(WebKitWebView* view) {
  return navigation_of(view).refused;
}

// Where the extension sends the first request of a navigation it refused.
bool is_refused_request(const char* uri) {
  const std::string_view scheme = REFUSED_SCHEME;
  return uri != nullptr && std::string_view(uri).starts_with(scheme) &&
         std::string_view(uri).substr(scheme.size()).starts_with(':');
}

void update_navigation_inputs(GtkShellWindow& window) {
  if (window.hooks().navigation_inputs)
    window.engine().set_navigation_inputs(window.hooks().navigation_inputs());
}

bool allowed(GtkShellWindow& window, const std::optional<url::Url>& target) {
  return shell::navigation_allowed(window.hooks(), target);
}

enum class TopLevel { Allowed, Refused };

// WebKitGTK does not say at the navigation request whether the top-level document or a frame
// navigates. So a URL whose decision may act beyond the window is decided once the load is known
// to be the top-level document's (at its response, a redirect hop or its failure); every other
// URL is decided at the request, in every frame, where its decision has no effect.
//
// The top-level document is loading `uri`. Asks the policy once per refused URL.
TopLevel decide_top_level(GtkShellWindow& window, WebKitWebView* view, const char* uri) {
  if (uri == nullptr)
    return TopLevel::Refused;
  std::string& refused = refused_uri(view);
  if (refused == uri)
    return TopLevel::Refused;
  auto target = shell::engine_url(uri);
  if (target && !decision_may_act_beyond_window(*target))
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
      auto target = shell::engine_url(webkit_uri_request_get_uri(request));
      // A new navigation: whatever was refused before may be asked for again.
      if (!webkit_navigation_action_is_redirect(action)) {
        refused_uri(view).clear();
        if (const char* uri = webkit_uri_request_get_uri(request))
          navigation_of(view).gate.navigation_requested(uri);
      }
      if ((target && decision_may_act_beyond_window(*target)) || allowed(*window, target))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      auto target = shell::engine_url(webkit_uri_request_get_uri(request));
      if (target && hooks.new_window)
        (void)hooks.new_window({*target, webkit_navigation_action_is_user_gesture(action) != 0});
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
  RefusalGate& gate = navigation_of(view).gate;
  if (event == WEBKIT_LOAD_STARTED)
    gate.load_started();
  else if (event == WEBKIT_LOAD_REDIRECTED && webkit_web_view_get_uri(view) != nullptr)
    gate.load_redirected(webkit_web_view_get_uri(view));
  else if (event == WEBKIT_LOAD_COMMITTED)
    gate.load_committed();
  else if (event == WEBKIT_LOAD_FINISHED)
    gate.load_ended();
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
  const char* uri = webkit_web_view_get_uri(view);
  if (is_refused_request(uri))
    return;  // no page: a refused request, failing
  auto page = shell::engine_url(uri);
  if (!page)
    return;
  hooks.page_load(*page, event == WEBKIT_LOAD_STARTED ? shell::PageLoadKind::Started
                                                      : shell::PageLoadKind::Finished);
  // The payment flag follows the page loads; the extension decides with it.
  update_navigation_inputs(*window);
  if (event == WEBKIT_LOAD_FINISHED)
    navigation_of(view).loaded_again.clear();
}

// The extension stopped a top-level request of this view's page. The request never left; what
// the policy does with its URL (the desktop's browser, the redirect to "/manager", the retry)
// happens here, decided on the window's own state. A web process runs the page's code and asks
// for nothing: a report is acted on only when it is about the load the engine's own process says
// the window is starting, once per load, and then only as the program's policy says for that URL.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) != NAVIGATION_REFUSED_MESSAGE)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(NAVIGATION_REFUSED_FORMAT)))
    return TRUE;
  auto* window = static_cast<GtkShellWindow*>(data);
  const char* uri = nullptr;
  const char* from = nullptr;
  g_variant_get(parameters, "(&s&s)", &uri, &from);
  ViewNavigation& state = navigation_of(view);
  if (state.refused == uri)
    return TRUE;  // decided already
  if (!state.gate.admit({uri, from}, GateClock::now()))
    return TRUE;
  if (allowed(*window, shell::engine_url(uri))) {
    // Refused on a payment flag the web process had not yet heard of: the window's own flag lets
    // the URL stay, so it is loaded after all (now with the flag the extension has been sent).
    if (state.loaded_again != uri) {
      state.loaded_again = uri;
      webkit_web_view_load_uri(view, uri);
    }
    return TRUE;
  }
  state.refused = uri;
  return TRUE;
}

// A top-level web load that never got a response (an unknown host, a refused connection) is
// decided here; when the policy refuses it, the engine's error page must not replace the page.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError*,
                        gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  navigation_of(view).gate.load_ended();
  if (is_refused_request(failing_uri))
    return TRUE;  // refused by the extension and decided already; the page stays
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
  auto target = shell::engine_url(webkit_uri_request_get_uri(request));
  if (target && hooks.new_window)
    (void)hooks.new_window({*target, webkit_navigation_action_is_user_gesture(action) != 0});
  return nullptr;  // no new view: the request is denied
}

}  // namespace

void connect_navigation(GtkShellWindow& window) {
  update_navigation_inputs(window);
  g_signal_connect(window.web_view(), "user-message-received", G_CALLBACK(on_user_message),
                   &window);
  g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.web_view(), "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(window.web_view(), "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), &window);
  g_signal_connect(window.web_view(), "create", G_CALLBACK(on_create), &window);
}

}  // namespace quorvane::gtk_shell
