// A web-process extension that lies, for the tests: beside the program's own, it names to the
// window, as refused, URLs the window never started to load, on every top-level request of a page
// and again once each document has loaded. Among them are the site's root (a redirect), a page
// off the site's application paths, another site, mail, telephone, a burst of retries, and
// redirect hops leaving URLs the window is not at. The window must act on none of them.

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "platform/linux/gtk/request_policy_protocol.h"

namespace {

std::string site = "http://127.0.0.1:3000/";  // replaced by the site URL the program sends

void name_unrequested(WebKitWebPage* page) {
  struct Report {
    std::string url, from;
  };
  std::vector<Report> reports = {
      {site, ""},
      {site + "pricing?unrequested=1", ""},
      {"https://example.com/unrequested", ""},
      {"mailto:unrequested@example.com", ""},
      {"tel:+15550001111", ""},
      {site + "pricing?unrequested=hop", "https://example.com/not-loading"},
  };
  for (int i = 0; i < 20; ++i)
    reports.push_back({"quorvane-retry:again", ""});
  for (const auto& r : reports)
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(
            quorvane::gtk::NAVIGATION_REFUSED_MESSAGE,
            g_variant_new(quorvane::gtk::NAVIGATION_REFUSED_FORMAT, r.url.c_str(), r.from.c_str())),
        nullptr, nullptr, nullptr);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  const char* page_uri = webkit_web_page_get_uri(page);
  // While the window is starting a load: the first request of the page's own URL.
  if (uri != nullptr && page_uri != nullptr && std::string(uri) == page_uri)
    name_unrequested(page);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "document-loaded",
                   G_CALLBACK(+[](WebKitWebPage* p, gpointer) { name_unrequested(p); }), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  auto* value = const_cast<GVariant*>(user_data);
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE("(sb)"))) {
    const char* url = nullptr;
    gboolean flag = FALSE;
    g_variant_get(value, "(&sb)", &url, &flag);
    site = url;
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
