#pragma once
// Frames of other origins than the site's, inside the window's pages. The engine tells the
// program of a permission request or a page dialog without saying which frame it comes from, so
// the program would answer a frame in the site's name. This part of the web-process extension
// makes sure it never has to: before a frame of another origin runs its first script, the
// features the program remembers per site (clipboard reading, device information, camera,
// microphone, location, notifications) are refused in the frame itself, and its alert, confirm and
// prompt carry the frame's origin to the program (page_dialog_protocol.h).

#include <glib.h>
#include <webkit2/webkit-web-extension.h>

namespace quorvane::gtk::web_extension {

// Installs the guard in every frame the engine creates from now on. user_data is the extension's
// initialisation data ("(sb)", the site URL first); without a readable site URL every frame but the
// top-level document is guarded.
void connect_frame_guard(WebKitWebExtension* extension, GVariant* user_data);

}  // namespace quorvane::gtk::web_extension
