// The program's web-process extension: decides each top-level document request of a page before
// anything of it is sent, for the first URL and for every redirect hop, with the same navigation
// policy the program uses. The program itself hears of an http(s) navigation's frame only once
// the response is in, too late to keep a refused URL from its server (a single-use sign-in link
// would be spent before the desktop's browser gets it).
//
// The extension holds a copy of the policy's inputs (the site URL and the payment flag), given at
// start-up and sent again when they change. Which requests it decides, how, and what it reports
// to the program is the page's gate (shell/navigation_gate.h); here its signals become the gate's
// events and its verdicts become engine calls.
//
// Everything here runs on the web process's main thread.

#include <libsoup/soup.h>
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string_view>

#include "platform/linux/gtk/request_policy_protocol.h"
#include "platform/linux/gtk/web_extension/frame_guard.h"
#include "shell/navigation_gate.h"

namespace quorvane::gtk::web_extension {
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

shell::EngineUrl text(const char* uri) {
  return uri != nullptr ? shell::EngineUrl(uri) : std::nullopt;
}

shell::PageRequestGate& gate_of(WebKitWebPage* page) {
  static constexpr const char* KEY = "quorvane-request-policy";
  auto* gate = static_cast<shell::PageRequestGate*>(g_object_get_data(G_OBJECT(page), KEY));
  if (gate == nullptr) {
    gate = new shell::PageRequestGate();
    g_object_set_data_full(G_OBJECT(page), KEY, gate,
                           [](gpointer p) { delete static_cast<shell::PageRequestGate*>(p); });
  }
  return *gate;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* from =
      redirected_response != nullptr ? webkit_uri_response_get_uri(redirected_response) : nullptr;
  const auto verdict = gate_of(page).request(
      {.url = text(webkit_uri_request_get_uri(request)),
       .page = text(webkit_web_page_get_uri(page)),
       .destination =
           text(headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr),
       .kind =
           redirected_response != nullptr ? shell::RequestKind::Redirect : shell::RequestKind::New,
       .redirected_from = from != nullptr ? from : ""},
      inputs);
  if (verdict.report)
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(
            NAVIGATION_REFUSED_MESSAGE,
            g_variant_new(NAVIGATION_REFUSED_FORMAT, verdict.report->url.c_str(),
                          verdict.report->from.c_str())),
        nullptr, nullptr, nullptr);
  switch (verdict.action) {
    case shell::RequestAction::Send:
      return FALSE;
    case shell::RequestAction::Cancel:
      return TRUE;
    case shell::RequestAction::SendToRefused:
      webkit_uri_request_set_uri(request, REFUSED_URI);
      return FALSE;
  }
  return FALSE;
}

void on_page_uri_changed(WebKitWebPage* page, GParamSpec*, gpointer) {
  gate_of(page).page_changed();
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
}  // namespace quorvane::gtk::web_extension

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  using namespace quorvane::gtk::web_extension;
  take_inputs(const_cast<GVariant*>(user_data));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
  connect_frame_guard(extension, const_cast<GVariant*>(user_data));
}
