// The page-call transport. Pages get no bridge yet: with no transport a page has no way to call
// the program at all, which is the safe state until the transport lands.
#include "platform/linux/gtk/gtk_shell.h"

namespace quorvane::gtk_shell {

void connect_bridge(GtkShellWindow&, WebKitUserContentManager*) {}

}  // namespace quorvane::gtk_shell
