// Test builds only: trust in the certificate authority the tests make for their local HTTPS
// stand-ins. The shipped program has no such authority and this file does nothing there.
//
// WebKitGTK takes its trust anchors from the system's store and offers no way to add one. What it
// does offer is accepting one given certificate for one given host. So a top-level load that the
// engine refused for its certificate is checked here against the test authority, as a TLS client
// would check it: the chain up to that authority, for server authentication, for the host and port
// the load was for. Only a certificate that passes is accepted, for that host alone, and the load
// is made again (a navigation like any other, asked of the policy again). Nothing else is waived.

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/linux/gtk/adapter.h"

namespace quorvane::gtk {

#ifdef QUORVANE_WEBKIT_TEST_CA_FILE
namespace {

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// The certificates accepted so far, per context, with their hosts: each is accepted once, so a
// load the engine fails again for another reason is not made again and again.
std::set<std::string>& accepted(WebKitWebContext* context) {
  static constexpr const char* KEY = "quorvane-test-accepted";
  auto* set = static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(context), KEY));
  if (set == nullptr) {
    set = new std::set<std::string>();
    g_object_set_data_full(G_OBJECT(context), KEY, set,
                           [](gpointer p) { delete static_cast<std::set<std::string>*>(p); });
  }
  return *set;
}

bool verified_by_test_authority(GTlsCertificate* certificate, const char* host, int port) {
  std::error_code ec;
  if (!std::filesystem::exists(QUORVANE_WEBKIT_TEST_CA_FILE, ec))
    return false;
  GError* error = nullptr;
  GObjectPtr<GTlsDatabase> anchors(g_tls_file_database_new(QUORVANE_WEBKIT_TEST_CA_FILE, &error));
  if (!anchors) {
    g_clear_error(&error);
    return false;
  }
  GObjectPtr<GSocketConnectable> identity(g_network_address_new(host, static_cast<guint16>(port)));
  GTlsCertificateFlags flags = g_tls_database_verify_chain(
      anchors.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(),
      nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  if (error != nullptr) {
    g_clear_error(&error);
    return false;
  }
  return flags == 0;
}

}  // namespace

bool accept_by_test_authority(WebKitWebView* view, const char* failing_uri,
                              GTlsCertificate* certificate) {
  if (failing_uri == nullptr || certificate == nullptr)
    return false;
  std::unique_ptr<GUri, GUriDeleter> uri(g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr));
  if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "https") != 0 ||
      g_uri_get_host(uri.get()) == nullptr)
    return false;
  const std::string host = g_uri_get_host(uri.get());
  const int port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : 443;
  if (!verified_by_test_authority(certificate, host.c_str(), port))
    return false;
  gchar* pem = nullptr;
  g_object_get(certificate, "certificate-pem", &pem, nullptr);
  std::string key = host + '\n' + (pem ? pem : "");
  g_free(pem);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!accepted(context).insert(std::move(key)).second)
    return false;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  // Not from inside the engine's failure signal: the next turn of the loop starts the load anew,
  // unless the view is gone by then.
  struct Again {
    GWeakRef view;
    std::string uri;
  };
  auto* again = new Again{{}, failing_uri};
  g_weak_ref_init(&again->view, view);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* a = static_cast<Again*>(p);
        if (gpointer v = g_weak_ref_get(&a->view)) {
          webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), a->uri.c_str());
          g_object_unref(v);
        }
        return G_SOURCE_REMOVE;
      },
      again,
      [](gpointer p) {
        auto* a = static_cast<Again*>(p);
        g_weak_ref_clear(&a->view);
        delete a;
      });
  return true;
}

#else

bool accept_by_test_authority(WebKitWebView*, const char*, GTlsCertificate*) {
  return false;
}

#endif

}  // namespace quorvane::gtk
