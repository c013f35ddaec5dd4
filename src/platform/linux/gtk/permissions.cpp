// Site permissions: the first time a page of the site's origin asks for notifications, the
// location, the camera, the microphone or the clipboard, a small prompt names the site and the
// permission and offers Allow and Block. The answer is remembered per origin in the profile and
// given without asking from then on. Pages of any other origin are refused without a prompt.
//
// The engine does not say which frame a request comes from, so the requester is taken to be the
// top-level document that was showing when the request arrived. Frames of other origins are
// refused by the engine itself: notifications always, the other features unless the site's page
// hands the feature to the frame (an iframe's allow attribute), in which case the frame asks in
// the site's name, as the site chose.
//
// Remembered answers live in "site-permissions.json" beside the engine's own profile data:
//   {"origins": {"https://app.example": {"notifications": "allow", "geolocation": "block"}}}
// A file that cannot be read or parsed means nothing is remembered; entries of unknown features or
// answers are skipped. The file is replaced whole on every change and only its owner can read it.

#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "os/os.h"
#include "platform/linux/gtk/gtk_shell.h"

namespace quorvane::gtk_shell {
namespace {

enum class Feature { Notifications, Geolocation, Camera, Microphone, ClipboardRead };
enum class Answer { Allow, Block };

struct FeatureInfo {
  Feature feature;
  const char* key;    // in the file, and the name a page's permission query uses
  const char* wants;  // completes "<site> wants to ..."
};

constexpr FeatureInfo FEATURES[] = {
    {Feature::Notifications, "notifications", "show notifications"},
    {Feature::Geolocation, "geolocation", "know your location"},
    {Feature::Camera, "camera", "use your camera"},
    {Feature::Microphone, "microphone", "use your microphone"},
    {Feature::ClipboardRead, "clipboard-read", "see text and images copied to the clipboard"},
};

const FeatureInfo& info(Feature feature) {
  for (const auto& f : FEATURES) {
    if (f.feature == feature)
      return f;
  }
  return FEATURES[0];
}

std::optional<Feature> feature_named(std::string_view key) {
  for (const auto& f : FEATURES) {
    if (key == f.key)
      return f.feature;
  }
  return std::nullopt;
}

constexpr const char* FILE_NAME = "site-permissions.json";
// Far beyond what one site's answers take; a larger file is not ours.
constexpr std::streamsize MAX_FILE_BYTES = 256 * 1024;

class PermissionStore {
 public:
  explicit PermissionStore(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    if (file_)
      load();
  }

  std::optional<Answer> find(const url::Origin& origin, Feature feature) const {
    auto by_origin = answers_.find(origin.serialize());
    if (by_origin == answers_.end())
      return std::nullopt;
    auto it = by_origin->second.find(info(feature).key);
    if (it == by_origin->second.end())
      return std::nullopt;
    return it->second;
  }

  // Remembers the answer and writes the file; a failed write keeps the answer for this run.
  void remember(const url::Origin& origin, Feature feature, Answer answer) {
    answers_[origin.serialize()][info(feature).key] = answer;
    if (!file_)
      return;
    nlohmann::json origins = nlohmann::json::object();
    for (const auto& [name, features] : answers_) {
      nlohmann::json entry = nlohmann::json::object();
      for (const auto& [key, a] : features)
        entry[key] = a == Answer::Allow ? "allow" : "block";
      origins[name] = std::move(entry);
    }
    nlohmann::json root = {{"origins", std::move(origins)}};
    if (auto r = os::replace_file_atomically(*file_, root.dump(2) + "\n"); !r)
      std::fprintf(stderr, "site permissions: cannot save %s: %s\n", file_->c_str(),
                   r.error().message.c_str());
  }

 private:
  void load() {
    std::ifstream in(*file_, std::ios::binary);
    if (!in)
      return;
    std::string text(MAX_FILE_BYTES + 1, '\0');
    in.read(text.data(), MAX_FILE_BYTES + 1);
    if (in.gcount() > MAX_FILE_BYTES) {
      std::fprintf(stderr, "site permissions: %s is too large; nothing is remembered\n",
                   file_->c_str());
      return;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object() || !root.contains("origins") || !root["origins"].is_object()) {
      std::fprintf(stderr, "site permissions: %s is not readable; nothing is remembered\n",
                   file_->c_str());
      return;
    }
    for (const auto& [name, features] : root["origins"].items()) {
      auto parsed = url::parse(name);
      if (!parsed || parsed->origin().is_opaque() || !features.is_object())
        continue;
      const std::string origin = parsed->origin().serialize();
      for (const auto& [key, value] : features.items()) {
        if (!feature_named(key) || !value.is_string())
          continue;
        const auto& text_value = value.get_ref<const std::string&>();
        if (text_value == "allow")
          answers_[origin][key] = Answer::Allow;
        else if (text_value == "block")
          answers_[origin][key] = Answer::Block;
      }
    }
  }

  std::optional<std::filesystem::path> file_;
  std::map<std::string, std::map<std::string, Answer, std::less<>>, std::less<>> answers_;
};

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

std::optional<url::Origin> origin_of(const char* uri) {
  if (uri == nullptr)
    return std::nullopt;
  auto parsed = url::parse(uri);
  if (!parsed)
    return std::nullopt;
  return parsed->origin();
}

bool is_site(const SitePermissions& permissions, const std::optional<url::Origin>& origin) {
  return permissions.site && origin && origin->same_origin(*permissions.site);
}

// The site as the prompt names it: its host, with the port when it is not the default one.
std::string site_label(const url::Origin& origin) {
  std::string label(origin.host());
  if (origin.port())
    label += ":" + std::to_string(*origin.port());
  return label;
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

  // The remembered answer for all of the features: Block if any is blocked, Allow if all are
  // allowed, nothing while one is still to be asked.
  std::optional<Answer> remembered(const std::vector<Feature>& features) const {
    bool all_allowed = true;
    for (Feature f : features) {
      auto a = permissions->store.find(*permissions->site, f);
      if (a == Answer::Block)
        return Answer::Block;
      if (a != Answer::Allow)
        all_allowed = false;
    }
    return all_allowed ? std::optional<Answer>(Answer::Allow) : std::nullopt;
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
    std::string wants;
    if (features.size() == 2 && features[0] == Feature::Camera &&
        features[1] == Feature::Microphone)
      wants = "use your camera and microphone";
    else
      wants = info(features.front()).wants;
    const std::string text = site_label(*permissions->site) + " wants to " + wants;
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
  prompts->committed = origin_of(webkit_web_view_get_uri(view));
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
    origin = origin_of(text);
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
  // Clicking the desktop notification brings the window to the front; the engine's own handler
  // shows the notification and tells the page of the click.
  g_signal_connect_object(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer w) {
                            gtk_window_present(GTK_WINDOW(w));
                          }),
                          prompts->window->gtk_window(), static_cast<GConnectFlags>(0));
  return FALSE;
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
    file = *profile / "webview" / FILE_NAME;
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

}  // namespace quorvane::gtk_shell
