// Navigation, new-window and page-load wiring of a web view to the window's hooks. When the
// policy is asked is decided by the view's gate (shell/navigation_gate.h): each handler here turns
// its signal into one of the gate's events and the gate's action into engine calls.
//
// window.open never asks for a new-window decision: it asks the view's "create" signal, which is
// answered with no view at all, after telling the new-window hook.

#include <optional>
#include <string_view>

#include "platform/linux/gtk/adapter.h"
#include "platform/linux/gtk/request_policy_protocol.h"
#include "shell/navigation_gate.h"

namespace quorvane::gtk {
namespace {

using shell::NavigationAction;

shell::EngineUrl text(const char* uri) {
  return uri != nullptr ? shell::EngineUrl(uri) : std::nullopt;
}

// What one web view's navigation signals share; owned by the view.
struct ViewNavigation {
  GtkShellWindow& window;
  shell::ViewNavigationGate gate;
};

void update_navigation_inputs(GtkShellWindow& window) {
  if (window.hooks().navigation_inputs)
    window.engine().set_navigation_inputs(window.hooks().navigation_inputs());
}

void tell_page_load(GtkShellWindow& window, const std::optional<url::Url>& page,
                    shell::PageLoadKind kind) {
  const auto& hooks = window.hooks();
  if (!page || !hooks.page_load)
    return;
  hooks.page_load(*page, kind);
  // The payment flag follows the page loads; the extension decides with it.
  update_navigation_inputs(window);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& navigation = *static_cast<ViewNavigation*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const auto kind = webkit_navigation_action_is_redirect(action) ? shell::RequestKind::Redirect
                                                                     : shell::RequestKind::New;
      if (navigation.gate.navigation_requested(text(uri), kind) == NavigationAction::Go)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      const auto& hooks = navigation.window.hooks();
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
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      switch (navigation.gate.response(
          text(uri), webkit_response_policy_decision_is_main_frame_main_resource(response),
          webkit_response_policy_decision_is_mime_type_supported(response))) {
        case NavigationAction::Refuse:
          webkit_policy_decision_ignore(decision);
          return TRUE;
        case NavigationAction::Download:
          webkit_policy_decision_download(decision);
          return TRUE;
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& navigation = *static_cast<ViewNavigation*>(data);
  const auto page = text(webkit_web_view_get_uri(view));
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      tell_page_load(navigation.window, navigation.gate.load_started(page),
                     shell::PageLoadKind::Started);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      if (navigation.gate.load_redirected(page) == NavigationAction::Refuse)
        webkit_web_view_stop_loading(view);
      break;
    case WEBKIT_LOAD_COMMITTED:
      navigation.gate.load_committed();
      break;
    case WEBKIT_LOAD_FINISHED:
      tell_page_load(navigation.window, navigation.gate.load_finished(page),
                     shell::PageLoadKind::Finished);
      break;
  }
}

// The extension stopped a top-level request of this view's page: the gate says whether the
// report is acted on.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) != NAVIGATION_REFUSED_MESSAGE)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(NAVIGATION_REFUSED_FORMAT)))
    return TRUE;
  auto& navigation = *static_cast<ViewNavigation*>(data);
  const char* uri = nullptr;
  const char* from = nullptr;
  g_variant_get(parameters, "(&s&s)", &uri, &from);
  if (navigation.gate.refused_by_extension({uri, from}, shell::GateClock::now()) ==
      NavigationAction::LoadAgain)
    webkit_web_view_load_uri(view, uri);
  return TRUE;
}

// TRUE keeps the engine's error page from replacing the page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                        gpointer data) {
  auto& navigation = *static_cast<ViewNavigation*>(data);
  return navigation.gate.load_failed(text(failing_uri)) == NavigationAction::Refuse;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* failing_uri,
                                        GTlsCertificate* certificate, GTlsCertificateFlags,
                                        gpointer data) {
  auto& navigation = *static_cast<ViewNavigation*>(data);
  if (accept_by_test_authority(view, failing_uri, certificate))
    return TRUE;
  return navigation.gate.certificate_failed(text(failing_uri)) == NavigationAction::Refuse;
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
  // The view owns its navigation state; its handlers go before it does.
  auto* navigation =
      new ViewNavigation{window, shell::ViewNavigationGate([&window](const url::Url& u) {
                           const auto& hook = window.hooks().navigation;
                           return !hook || hook(u);
                         })};
  g_object_set_data_full(G_OBJECT(window.web_view()), "quorvane-view-navigation", navigation,
                         [](gpointer p) { delete static_cast<ViewNavigation*>(p); });
  g_signal_connect(window.web_view(), "user-message-received", G_CALLBACK(on_user_message),
                   navigation);
  g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), navigation);
  g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load_changed), navigation);
  g_signal_connect(window.web_view(), "load-failed", G_CALLBACK(on_load_failed), navigation);
  g_signal_connect(window.web_view(), "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), navigation);
  g_signal_connect(window.web_view(), "create", G_CALLBACK(on_create), &window);
}

}  // namespace quorvane::gtk
