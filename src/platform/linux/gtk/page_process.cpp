// The web process behind a window's page: its loss (a crash, a kill, the memory limit) and its
// hanging are told to the core, which refuses the page's pending calls and tells the window's
// hook. A process that stops answering is ended here first: a hung process would never load the
// page again, and ending it is what makes the engine start a fresh one for the next load.

#include "platform/linux/gtk/adapter.h"

namespace quorvane::gtk {
namespace {

struct PageProcess {
  bool ending_unresponsive = false;  // this program ended the process because it hung
};

PageProcess& page_process_of(WebKitWebView* view) {
  static constexpr const char* KEY = "quorvane-page-process";
  auto* state = static_cast<PageProcess*>(g_object_get_data(G_OBJECT(view), KEY));
  if (state == nullptr) {
    state = new PageProcess();
    g_object_set_data_full(G_OBJECT(view), KEY, state,
                           [](gpointer p) { delete static_cast<PageProcess*>(p); });
  }
  return *state;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  PageProcess& state = page_process_of(view);
  const bool hung = state.ending_unresponsive && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  state.ending_unresponsive = false;
  if (window->destroyed)
    return;
  window->engine().core().page_process_failed(
      window->label(), window->hooks().page_process_failed,
      hung ? shell::PageProcessFailure::Unresponsive : shell::PageProcessFailure::Exited);
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  if (window->destroyed || webkit_web_view_get_is_web_process_responsive(view))
    return;
  PageProcess& state = page_process_of(view);
  if (state.ending_unresponsive)
    return;
  state.ending_unresponsive = true;
  // Reported back as "web-process-terminated", terminated by the program.
  webkit_web_view_terminate_web_process(view);
}

}  // namespace

void connect_page_process(GtkShellWindow& window) {
  g_signal_connect(window.web_view(), "web-process-terminated",
                   G_CALLBACK(on_web_process_terminated), &window);
  g_signal_connect(window.web_view(), "notify::is-web-process-responsive",
                   G_CALLBACK(on_responsive_changed), &window);
}

}  // namespace quorvane::gtk
