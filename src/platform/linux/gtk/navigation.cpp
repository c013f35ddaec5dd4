// Navigation, new-window and page-load wiring of a web view to the window's hooks.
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

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const auto& hooks = window->hooks();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      auto target = parsed(webkit_uri_request_get_uri(request));
      // A URL the engine reports that does not parse is refused.
      if (!target || (hooks.navigation && !hooks.navigation(*target)))
        webkit_policy_decision_ignore(decision);
      else
        webkit_policy_decision_use(decision);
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

}  // namespace

void connect_navigation(GtkShellWindow& window) {
  g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load_changed), &window);
}

}  // namespace quorvane::gtk_shell
