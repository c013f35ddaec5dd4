// The guard runs when the engine makes a frame's global object, before any script of the frame:
// also for the empty documents a frame creates for itself (about:blank, srcdoc, data: and blob:
// frames), so a frame cannot fetch untouched functions from a fresh child. What it replaces it pins
// (neither writable nor configurable), and it keeps its own copies of the few built-ins it calls
// later, so a page changing Reflect or String afterwards changes nothing.

#include "platform/linux/gtk/web_extension/frame_guard.h"

#include <string>

#include "platform/linux/gtk/page_dialog_protocol.h"
#include "platform/linux/gtk/request_policy_protocol.h"

namespace quorvane::gtk::web_extension {
namespace {

// Takes the site's URL and the two characters of the dialog mark.
constexpr const char* GUARD_SCRIPT = R"JS((function (siteUrl, markOpen, markClose) {
  'use strict';
  var win = self, origin = win.origin, site = null;
  try { site = new URL(siteUrl).origin; } catch (e) {}
  if (site !== null && origin === site) return;

  var apply = Reflect.apply, define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor,
      has = Object.prototype.hasOwnProperty, S = String, P = Promise, later = win.setTimeout,
      Refusal = win.DOMException, freeze = Object.freeze;
  function pin(owner, name, value) {
    if (!owner || !apply(has, owner, [name])) return;
    define(owner, name, {value: value, writable: false, configurable: false,
                         enumerable: describe(owner, name).enumerable});
  }
  function refused() {
    return P.reject(new Refusal('The request is not allowed in this frame.', 'NotAllowedError'));
  }
  function text(value) {
    if (typeof value === 'symbol') throw new TypeError('Cannot convert a Symbol to a string');
    return S(value);
  }
  function proto(name) { var c = win[name]; return c && c.prototype; }

  // Permissions the program keeps per site.
  pin(proto('Clipboard'), 'read', function read() { return refused(); });
  pin(proto('Clipboard'), 'readText', function readText() { return refused(); });
  pin(proto('MediaDevices'), 'getUserMedia', function getUserMedia() { return refused(); });
  pin(proto('MediaDevices'), 'enumerateDevices', function enumerateDevices() { return P.resolve([]); });
  var denied = freeze({code: 1, message: 'User denied Geolocation', PERMISSION_DENIED: 1,
                       POSITION_UNAVAILABLE: 2, TIMEOUT: 3});
  function position(success, error) {
    if (typeof error === 'function') later(function () { error(denied); }, 0);
    return 0;
  }
  pin(proto('Geolocation'), 'getCurrentPosition', function getCurrentPosition(s, e) { position(s, e); });
  pin(proto('Geolocation'), 'watchPosition', function watchPosition(s, e) { return position(s, e); });
  pin(win.Notification, 'requestPermission', function requestPermission(callback) {
    if (typeof callback === 'function') later(function () { callback('denied'); }, 0);
    return P.resolve('denied');
  });

  // Page dialogs say whose they are.
  var mark = markOpen + origin + markClose;
  var alert0 = win.alert, confirm0 = win.confirm, prompt0 = win.prompt;
  pin(win, 'alert', function alert(message) {
    apply(alert0, win, [mark + (arguments.length ? text(message) : '')]);
  });
  pin(win, 'confirm', function confirm(message) {
    return apply(confirm0, win, [mark + (arguments.length ? text(message) : '')]);
  });
  pin(win, 'prompt', function prompt(message, value) {
    return apply(prompt0, win, [mark + (message === undefined ? '' : text(message)),
                                value === undefined ? '' : text(value)]);
  });
}))JS";

std::string site_url;  // as the program gave it; empty if it gave none

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer) {
  if (webkit_frame_is_main_frame(frame))
    return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr)
    return;
  JSCValue* guard = jsc_context_evaluate(context, GUARD_SCRIPT, -1);
  const std::string open(DIALOG_ORIGIN_OPEN), close(DIALOG_ORIGIN_CLOSE);
  if (guard != nullptr && jsc_value_is_function(guard)) {
    JSCValue* result =
        jsc_value_function_call(guard, G_TYPE_STRING, site_url.c_str(), G_TYPE_STRING, open.c_str(),
                                G_TYPE_STRING, close.c_str(), G_TYPE_NONE);
    if (result != nullptr)
      g_object_unref(result);
  }
  if (guard != nullptr)
    g_object_unref(guard);
  // Nothing of the guard's must reach the page, not even an exception.
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

}  // namespace

void connect_frame_guard(WebKitWebExtension*, GVariant* user_data) {
  if (user_data != nullptr &&
      g_variant_is_of_type(user_data, G_VARIANT_TYPE(NAVIGATION_INPUTS_FORMAT))) {
    const char* site = nullptr;
    gboolean on_payment_page = FALSE;
    g_variant_get(user_data, "(&sb)", &site, &on_payment_page);
    site_url = site;
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

}  // namespace quorvane::gtk::web_extension
