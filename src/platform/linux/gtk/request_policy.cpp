// The program's side of the web-process extension that decides top-level requests before they
// are sent (web_extension/request_policy.cpp): where the engine finds it, what it starts with, and
// the scheme its refused first requests are sent to. Without the extension (a copy of the program
// on its own) nothing here changes what the window does: the checks at the response decide alone.

#include <filesystem>
#include <system_error>

#include "platform/linux/gtk/adapter.h"
#include "platform/linux/gtk/request_policy_protocol.h"

namespace quorvane::gtk {
namespace {

// Beside the program, at the same relative place in the build tree as in an installation.
std::filesystem::path web_extensions_folder() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return {};
  auto folder = std::filesystem::weakly_canonical(
      program.parent_path() / QUORVANE_WEB_EXTENSIONS_FROM_PROGRAM, ec);
  if (ec || !std::filesystem::is_directory(folder, ec))
    return {};
  return folder;
}

GVariant* inputs_variant(const shell::NavigationInputs& inputs) {
  return g_variant_new(NAVIGATION_INPUTS_FORMAT, inputs.site_url.href().c_str(),
                       inputs.on_payment_page ? TRUE : FALSE);
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  // Each new web process starts with the inputs as they are now.
  const auto& inputs = static_cast<GtkEngine*>(data)->navigation_inputs();
  if (inputs)
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   inputs_variant(*inputs));
}

void fail_as_cancelled(WebKitURISchemeRequest* request, gpointer) {
  // A cancelled load shows no error page and leaves the page and its history as they were.
  GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
                                      "refused by the navigation policy");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void connect_request_policy(GtkEngine& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, REFUSED_SCHEME, fail_as_cancelled, nullptr,
                                         nullptr);
  auto folder = web_extensions_folder();
  if (folder.empty())
    return;
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  // The sandboxed web processes see only what is mounted for them.
  webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
                   &app);
}

void GtkEngine::set_navigation_inputs(const shell::NavigationInputs& inputs) {
  if (navigation_inputs_ && navigation_inputs_->on_payment_page == inputs.on_payment_page &&
      navigation_inputs_->site_url.href() == inputs.site_url.href())
    return;
  navigation_inputs_ = inputs;
  if (context_)
    webkit_web_context_send_message_to_all_extensions(
        context_.get(), webkit_user_message_new(NAVIGATION_INPUTS_MESSAGE, inputs_variant(inputs)));
}

}  // namespace quorvane::gtk
