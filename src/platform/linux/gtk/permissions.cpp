// Site permissions: the first time a page of the site's origin asks for notifications, the
// location, the camera, the microphone or the clipboard, a small prompt names the site and the
// permission and offers Allow and Block. The answer is remembered per origin in the profile and
// given without asking from then on. Pages of any other origin are refused without a prompt.
//
// The engine does not say which frame a request comes from, so the requester is taken to be the
// top-level document that was showing when the request arrived. Requests of frames of other
// origins never get here: the web-process extension refuses every feature this file answers in
// such frames before their first script runs, even when the site's page hands the feature to the
// frame (web_extension/frame_guard.cpp), so the site's answer never reaches another origin and no
// prompt names the site for a frame.
//
// What is remembered and decided is shell/site_permissions.h (the same for every engine); this
// file asks the user and answers the engine.

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/linux/gtk/adapter.h"
#include "shell/site_permissions.h"

namespace quorvane::gtk {
namespace {

using shell::Answer;
using shell::Feature;
using shell::feature_named;
using shell::PermissionStore;

// One per browser context, kept on it.
struct SitePermissions {
  std::string product_name;
  std::optional<url::Origin> site;  // nullopt: no site URL, so nothing is ever allowed
  PermissionStore store;
};

constexpr const char* CONTEXT_KEY = "quorvane-site-permissions";
constexpr const char* VIEW_KEY = "quorvane-permission-prompts";

SitePermissions* permissions_of(WebKitWebView* view) {
  return static_cast<SitePermissions*>(
      g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), CONTEXT_KEY));
}

bool is_site(const SitePermissions& permissions, const std::optional<url::Origin>& origin) {
  return shell::is_site_origin(permissions.site, origin);
}

// The features a request asks for; empty for requests this file leaves to the engine's default
// (which refuses them), such as screen capture.
std::vector<Feature> features_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
    return {Feature::Notifications};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
    return {Feature::Geolocation};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    return {Feature::ClipboardRead};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media))
      return {};
    std::vector<Feature> features;
    if (webkit_user_media_permission_is_for_video_device(media))
      features.push_back(Feature::Camera);
    if (webkit_user_media_permission_is_for_audio_device(media))
      features.push_back(Feature::Microphone);
    return features;
  }
  return {};
}

// A request waiting for the user; holds a reference to it.
struct Pending {
  WebKitPermissionRequest* request;
  std::vector<Feature> features;
};

// The prompts of one web view: requests are asked one at a time, in the order they came.
struct Prompts {
  GtkShellWindow* window;
  SitePermissions* permissions;
  // The top-level document the user sees, and so the one that asks.
  std::optional<url::Origin> committed;
  std::deque<Pending> queue;
  GtkWidget* dialog = nullptr;  // cleared by GTK when the dialog goes

  ~Prompts() {
    close_dialog();
    deny_all();
  }

  void close_dialog() {
    if (dialog == nullptr)
      return;
    GtkWidget* d = dialog;
    g_object_remove_weak_pointer(G_OBJECT(d), reinterpret_cast<gpointer*>(&dialog));
    dialog = nullptr;
    gtk_widget_destroy(d);
  }

  void deny_all() {
    while (!queue.empty()) {
      Pending p = queue.front();
      queue.pop_front();
      webkit_permission_request_deny(p.request);
      g_object_unref(p.request);
    }
  }

  std::optional<Answer> remembered(const std::vector<Feature>& features) const {
    return permissions->store.combined(*permissions->site, features);
  }

  // Answers the queued requests that the remembered answers settle, then asks for the first one
  // left, unless a prompt is already up.
  void advance() {
    while (dialog == nullptr && !queue.empty()) {
      Pending& front = queue.front();
      if (auto answer = remembered(front.features)) {
        Pending p = front;
        queue.pop_front();
        apply(p, *answer);
        continue;
      }
      show_prompt(front.features);
    }
  }

  static void apply(const Pending& p, Answer answer) {
    if (answer == Answer::Allow)
      webkit_permission_request_allow(p.request);
    else
      webkit_permission_request_deny(p.request);
    g_object_unref(p.request);
  }

  void show_prompt(const std::vector<Feature>& features) {
    const std::string text = shell::permission_prompt_text(*permissions->site, features);
    GtkWidget* d = gtk_message_dialog_new(
        window->gtk_window(),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), permissions->product_name.c_str());
    gtk_window_set_resizable(GTK_WINDOW(d), FALSE);
    gtk_dialog_add_buttons(GTK_DIALOG(d), "_Block", GTK_RESPONSE_REJECT, "_Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    dialog = d;
    g_object_add_weak_pointer(G_OBJECT(d), reinterpret_cast<gpointer*>(&dialog));
    g_signal_connect(d, "response", G_CALLBACK(on_response), this);
    gtk_widget_show_all(d);
  }

  static void on_response(GtkDialog*, gint response, gpointer data) {
    auto* self = static_cast<Prompts*>(data);
    self->close_dialog();
    if (self->queue.empty())
      return;
    Pending p = self->queue.front();
    self->queue.pop_front();
    if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
      const Answer answer = response == GTK_RESPONSE_ACCEPT ? Answer::Allow : Answer::Block;
      for (Feature f : p.features)
        self->permissions->store.remember(*self->permissions->site, f, answer);
      apply(p, answer);
    } else {
      // Closed without an answer: refused this time, asked again next time.
      apply(p, Answer::Block);
    }
    self->advance();
  }
};

Prompts* prompts_of(WebKitWebView* view) {
  return static_cast<Prompts*>(g_object_get_data(G_OBJECT(view), VIEW_KEY));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  Prompts* prompts = prompts_of(view);
  if (prompts == nullptr)
    return FALSE;
  SitePermissions& permissions = *prompts->permissions;
  const bool from_site = is_site(permissions, prompts->committed);
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    // Device names for a site that may use the camera or the microphone; nothing to ask.
    const bool media =
        from_site &&
        (permissions.store.find(*permissions.site, Feature::Camera) == Answer::Allow ||
         permissions.store.find(*permissions.site, Feature::Microphone) == Answer::Allow);
    if (media)
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }
  auto features = features_of(request);
  if (features.empty())
    return FALSE;
  if (!from_site) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  prompts->queue.push_back(
      {static_cast<WebKitPermissionRequest*>(g_object_ref(request)), std::move(features)});
  prompts->advance();
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED)
    return;
  Prompts* prompts = prompts_of(view);
  if (prompts == nullptr)
    return;
  // The page that asked is gone: its questions go with it.
  prompts->close_dialog();
  prompts->deny_all();
  prompts->committed = shell::origin_of(webkit_web_view_get_uri(view));
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (Prompts* prompts = prompts_of(view)) {
    prompts->close_dialog();
    prompts->deny_all();
  }
}

gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query,
                                   gpointer) {
  SitePermissions* permissions = permissions_of(view);
  const char* name = webkit_permission_state_query_get_name(query);
  auto feature = name ? feature_named(name) : std::nullopt;
  if (permissions == nullptr || !feature)
    return FALSE;
  std::optional<url::Origin> origin;
  if (WebKitSecurityOrigin* o = webkit_permission_state_query_get_security_origin(query)) {
    gchar* text = webkit_security_origin_to_string(o);
    origin = shell::origin_of(text);
    g_free(text);
  }
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
  if (is_site(*permissions, origin)) {
    auto answer = permissions->store.find(*permissions->site, *feature);
    state = !answer                    ? WEBKIT_PERMISSION_STATE_PROMPT
            : *answer == Answer::Allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                       : WEBKIT_PERMISSION_STATE_DENIED;
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
  Prompts* prompts = prompts_of(view);
  if (prompts == nullptr || !is_site(*prompts->permissions, prompts->committed)) {
    webkit_notification_close(notification);
    return TRUE;
  }
  // Clicking the desktop notification brings the window to the front (the engine tells the page).
  g_signal_connect_object(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer w) {
                            gtk_window_present(GTK_WINDOW(w));
                          }),
                          prompts->window->gtk_window(), static_cast<GConnectFlags>(0));
  show_desktop_notification(notification);
  return TRUE;
}

// Gives each new web process the remembered notification answers, so the site's
// Notification.permission is right before it asks anything.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
  auto* permissions =
      static_cast<SitePermissions*>(g_object_get_data(G_OBJECT(context), CONTEXT_KEY));
  if (permissions == nullptr || !permissions->site)
    return;
  auto answer = permissions->store.find(*permissions->site, Feature::Notifications);
  if (!answer)
    return;
  const std::string site = permissions->site->serialize();
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(site.c_str());
  GList* list = g_list_append(nullptr, origin);
  if (*answer == Answer::Allow)
    webkit_web_context_initialize_notification_permissions(context, list, nullptr);
  else
    webkit_web_context_initialize_notification_permissions(context, nullptr, list);
  g_list_free(list);
  webkit_security_origin_unref(origin);
}

}  // namespace

void connect_site_permissions(GtkEngine& app, WebKitWebContext* context) {
  std::optional<std::filesystem::path> file;
  if (auto profile = app.core().profile_folder())
    file = *profile / "webview" / shell::SITE_PERMISSIONS_FILE_NAME;
  std::optional<url::Origin> site;
  if (auto u = config::site_url(app.config()); u && !u->origin().is_opaque())
    site = u->origin();
  auto* permissions = new SitePermissions{app.config().product_name, std::move(site),
                                          PermissionStore(std::move(file))};
  g_object_set_data_full(G_OBJECT(context), CONTEXT_KEY, permissions,
                         [](gpointer p) { delete static_cast<SitePermissions*>(p); });
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_notification_permissions), nullptr);
}

void connect_permission_prompts(GtkShellWindow& window) {
  WebKitWebView* view = window.web_view();
  SitePermissions* permissions = permissions_of(view);
  if (permissions == nullptr)
    return;
  // The engine keeps the camera and the microphone out of pages unless asked to; with this on,
  // a page's request reaches the prompt like any other.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  auto* prompts = new Prompts{&window, permissions, std::nullopt, {}, nullptr};
  g_object_set_data_full(G_OBJECT(view), VIEW_KEY, prompts,
                         [](gpointer p) { delete static_cast<Prompts*>(p); });
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

}  // namespace quorvane::gtk
