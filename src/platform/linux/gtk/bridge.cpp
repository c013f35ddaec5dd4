// The page-call transport on WebKitGTK. The page's bridge client comes with the services' scripts;
// this adds the way its calls reach the program. The program's message handler lives in a script
// world of its own: a handler in the page's world would be reachable from every frame of the page,
// iframes of other origins included. The page's bridge client (page world, top-level document)
// sends its calls as DOM events; a small relay in the program's world, injected into the top-level
// document only, forwards them with the document's address and hands the reply back the same way.

#include <memory>
#include <string>

#include "platform/linux/gtk/adapter.h"
#include "web_scripts.h"

namespace quorvane::gtk {
namespace {

constexpr const char* BRIDGE_WORLD = "quorvane-bridge";
constexpr const char* BRIDGE_HANDLER = "quorvaneBridge";

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world /* nullptr: the page's own world */) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  // Returning without a reply value answers "undefined", which the relay drops: the page's promise
  // stays pending. That is the answer to anything malformed.
  if (window->destroyed || !jsc_value_is_string(value))
    return TRUE;
  shell::AppCore& core = window->engine().core();
  if (!core.has_invoke_handler())
    return TRUE;
  gchar* raw = jsc_value_to_string(value);
  const std::string text = raw ? raw : "";
  g_free(raw);

  // The reply may come later than this signal; it keeps the reply and the script context.
  webkit_script_message_reply_ref(reply);
  std::shared_ptr<WebKitScriptMessageReply> held(reply, webkit_script_message_reply_unref);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  std::shared_ptr<JSCContext> held_context(context, [](JSCContext* c) { g_object_unref(c); });
  core.bridge_message(window->label(), text, [held, held_context](std::string reply_text) {
    JSCValue* reply_value = jsc_value_new_string(held_context.get(), reply_text.c_str());
    webkit_script_message_reply_return_value(held.get(), reply_value);
    g_object_unref(reply_value);
  });
  return TRUE;
}

}  // namespace

void connect_bridge(GtkShellWindow& window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER,
                                                                         BRIDGE_WORLD);
  add_top_frame_script(content, std::string(web::BRIDGE_RELAY_WEBKIT_JS), BRIDGE_WORLD);
  g_signal_connect(content, "script-message-with-reply-received::quorvaneBridge",
                   G_CALLBACK(on_bridge_message), &window);
}

}  // namespace quorvane::gtk
