// A top-level GTK window whose whole client area is one WebKit web view.
#include <gdk/gdkkeysyms.h>

#include <cmath>

#include "platform/linux/gtk/adapter.h"

namespace quorvane::gtk {
namespace {

// Page zoom steps, as a browser offers them.
constexpr double ZOOM_STEPS[] = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1, 1.25,
                                 1.5, 1.75, 2.0,  2.5, 3.0, 4.0, 5.0};

// Builds a GTK toplevel whose client area is an overlay holding one WebKit view, configured from
// the window config: size hints, window flags, top-frame page scripts and engine settings. GTK
// signals become shell WindowEvents that dispatch passes to handlers_. Configure events send Moved
// or Resized only when the value differs from last_position_ or last_size_, and window-state
// events keep state_bits, which is where minimized and fullscreen are read from. The destroyed
// flag, set by the destroy handler, keeps the window from being destroyed twice. The do_ methods
// convert between the shell's physical pixels and GTK's logical ones using the widget's scale
// factor, and zoom steps through ZOOM_STEPS only when zoom hotkeys were requested.
double next_zoom(double current, int direction) {
  if (direction > 0) {
    for (double step : ZOOM_STEPS) {
      // The 1e-6 margin skips a step that equals the current level up to rounding, so going up
      // from 1.1 gives 1.25 and not 1.1 again; a level between steps such as 1.2 also goes to
      // 1.25.
      if (step > current + 1e-6)
        return step;
    }
    // At or above 5.0, zooming in stays at 5.0.
    return ZOOM_STEPS[std::size(ZOOM_STEPS) - 1];
  }
  // Going down scans from the largest step, so 1.0 gives 0.9, and 0.95 also gives 0.9.
  for (auto it = std::rbegin(ZOOM_STEPS); it != std::rend(ZOOM_STEPS); ++it) {
    if (*it < current - 1e-6)
      return *it;
  }
  // At or below 0.3, zooming out stays at 0.3.
  return ZOOM_STEPS[0];
}

// Rounds to the nearest logical pixel, with halves rounded away from zero: 1001 at scale 2 gives
// 501, and -3 gives -2. A scale of zero or less counts as 1, so there is no division by zero.
int logical(double physical, int scale) {
  return static_cast<int>(std::lround(physical / (scale > 0 ? scale : 1)));
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkEngine& engine, shell::WindowBuildRequest request,
                               const shell::ShellScripts& scripts)
    : engine_(engine),
      label_(request.config.label),
      start_url_(std::move(request.start_url)),
      hooks_(std::move(request.hooks)) {
  const config::WindowConfig& c = request.config;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK owns the toplevel; this reference keeps the pointer valid until we let it go.
  g_object_ref(window_);
  gtk_window_set_title(window_, c.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(c.width), static_cast<int>(c.height));
  GdkGeometry hints{};
  int mask = 0;
  // Either minimum on its own turns the hint on; the side that was not given becomes 0.
  if (c.min_width || c.min_height) {
    hints.min_width = static_cast<int>(c.min_width.value_or(0));
    hints.min_height = static_cast<int>(c.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    // A side without a maximum becomes G_MAXINT16, so giving only max_width leaves the height
    // limited only by that value.
    hints.max_width = static_cast<int>(c.max_width.value_or(G_MAXINT16));
    hints.max_height = static_cast<int>(c.max_height.value_or(G_MAXINT16));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0)
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window_, c.resizable);
  gtk_window_set_decorated(window_, c.decorations);
  gtk_window_set_accept_focus(window_, c.focusable);
  gtk_window_set_focus_on_map(window_, c.focus);
  gtk_window_set_keep_above(window_, c.always_on_top);
  gtk_window_set_keep_below(window_, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, c.skip_taskbar);
  if (c.center)
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // The position is applied only when both x and y are given; one of them on its own is ignored.
  if (c.x && c.y)
    gtk_window_move(window_, static_cast<int>(*c.x), static_cast<int>(*c.y));

  // Page scripts: the window's own first, then the services', each for the top-level document
  // only and before any script of the page.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Each script is released after it is added because the manager holds its own reference.
  auto add_script = [content](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  for (const auto& source : request.page_scripts)
    add_script(source);
  for (const auto& source : scripts.services)
    add_script(source);
  // The bridge client is added last, so it comes after the window's and the services' scripts.
  add_script(scripts.bridge_client);

  // Every window built from the same engine uses engine.web_context().
  web_view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.web_context(),
                                   "user-content-manager", content, nullptr));
  // The view now holds the content manager through its property, so the local reference can be
  // dropped.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, c.devtools.value_or(false));
  // Every window a page asks for reaches the new-window hook, a script's own as well as a
  // click's, as on Windows, where the runtime blocks no pop-ups: the hook opens none itself and
  // limits how often what the user did not start reaches the desktop.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // A page shown again from the back/forward cache comes back without a request, a navigation
  // decision the policy could see or a response: a bank's page that was in the window only while
  // a payment was under way would be live again once the window is back on the site. Without the
  // cache, Back and Forward load their page like any navigation, and the policy decides it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (c.user_agent)
    webkit_settings_set_user_agent(settings, c.user_agent->c_str());
  connect_bridge(*this, content);

  // The overlay allows widgets to be layered above the view; connect_dialogs is called only after
  // it is in place.
  overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show(GTK_WIDGET(web_view_));
  gtk_widget_show(overlay);
  connect_dialogs(*this);

  wire_window_events();
  if (request.zoom_hotkeys)
    wire_zoom_keys();
  connect_navigation(*this);
  connect_page_process(*this);
  connect_keys(*this);
  connect_permission_prompts(*this);

  // These are requested before the window is shown. When visible is false the window stays hidden
  // until do_show.
  if (c.maximized)
    gtk_window_maximize(window_);
  if (c.fullscreen)
    gtk_window_fullscreen(window_);
  if (c.visible)
    gtk_widget_show(GTK_WIDGET(window_));
}

GtkShellWindow::~GtkShellWindow() {
  // If the destroy handler has already run, only the reference taken in the constructor is
  // released.
  if (!destroyed && window_ != nullptr)
    gtk_widget_destroy(GTK_WIDGET(window_));
  if (window_ != nullptr)
    g_object_unref(window_);
}

// Handlers see CloseRequested first, but they cannot stop the close: the window is destroyed after
// they return.
void GtkShellWindow::close_as_requested() {
  if (destroyed)
    return;
  shell::WindowEvent e;
  e.kind = shell::WindowEventKind::CloseRequested;
  dispatch(e);
  // Checked again because a handler may have destroyed the window during dispatch.
  if (!destroyed)
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkShellWindow::load_start() {
  webkit_web_view_load_uri(web_view_, start_url_.serialize().c_str());
}

void GtkShellWindow::dispatch(const shell::WindowEvent& event) {
  handlers_.dispatch(engine_.core(), label_, event);
}

void GtkShellWindow::wire_window_events() {
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkShellWindow*>(data);
                     auto position = self->outer_position();
                     auto size = self->inner_size();
                     // Only changes are dispatched, so a configure event that leaves position and
                     // size as they were sends nothing.
                     if (position && *position != self->last_position_) {
                       self->last_position_ = *position;
                       shell::WindowEvent e;
                       e.kind = shell::WindowEventKind::Moved;
                       e.position = *position;
                       self->dispatch(e);
                     }
                     if (size && *size != self->last_size_) {
                       self->last_size_ = *size;
                       shell::WindowEvent e;
                       e.kind = shell::WindowEventKind::Resized;
                       e.size = *size;
                       self->dispatch(e);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(
      window_, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
        // This is the only place state_bits is set; do_is_minimized and do_is_fullscreen read it.
        static_cast<GtkShellWindow*>(data)->state_bits = event->new_window_state;
        return FALSE;
      }),
      this);
  // Because this returns FALSE, GTK goes on to destroy the window, and the destroy handler below
  // follows.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     shell::WindowEvent e;
                     e.kind = shell::WindowEventKind::CloseRequested;
                     static_cast<GtkShellWindow*>(data)->dispatch(e);
                     return FALSE;  // nothing holds the window open
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShellWindow*>(data);
                     // The guard makes Destroyed and window_destroyed happen once, even if destroy
                     // is emitted again.
                     if (self->destroyed)
                       return;
                     self->destroyed = true;
                     shell::WindowEvent e;
                     e.kind = shell::WindowEventKind::Destroyed;
                     self->dispatch(e);
                     // The core is told only after the handlers have seen Destroyed.
                     self->engine().core().window_destroyed(self->label());
                   }),
                   this);
  auto on_focus = +[](GtkWidget*, GdkEventFocus* event, gpointer data) -> gboolean {
    shell::WindowEvent e;
    e.kind = shell::WindowEventKind::Focused;
    // Both focus signals share this handler; event->in tells gaining focus apart from losing it.
    e.focused = event->in != 0;
    static_cast<GtkShellWindow*>(data)->dispatch(e);
    return FALSE;
  };
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "notify::scale-factor",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     shell::WindowEvent e;
                     e.kind = shell::WindowEventKind::ScaleFactorChanged;
                     static_cast<GtkShellWindow*>(data)->dispatch(e);
                   }),
                   this);
}

void GtkShellWindow::wire_zoom_keys() {
  // The engine has no zoom keys of its own: Ctrl with +, - or 0, and Ctrl with the wheel.
  g_signal_connect(window_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     // Without Ctrl the key goes on to the page.
                     if ((event->state & GDK_CONTROL_MASK) == 0)
                       return FALSE;
                     WebKitWebView* view = static_cast<GtkShellWindow*>(data)->web_view();
                     double zoom = webkit_web_view_get_zoom_level(view);
                     switch (event->keyval) {
                       case GDK_KEY_plus:
                       // Equal and underscore are the same keys as plus and minus without Shift,
                       // so Ctrl with either key works whether or not Shift is held.
                       case GDK_KEY_equal:
                       case GDK_KEY_KP_Add:
                         webkit_web_view_set_zoom_level(view, next_zoom(zoom, +1));
                         return TRUE;
                       case GDK_KEY_minus:
                       case GDK_KEY_underscore:
                       case GDK_KEY_KP_Subtract:
                         webkit_web_view_set_zoom_level(view, next_zoom(zoom, -1));
                         return TRUE;
                       case GDK_KEY_0:
                       case GDK_KEY_KP_0:
                         // Ctrl+0 goes straight back to 1.0 instead of stepping.
                         webkit_web_view_set_zoom_level(view, 1.0);
                         return TRUE;
                       default:
                         return FALSE;
                     }
                   }),
                   this);
  g_signal_connect(web_view_, "scroll-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer data) -> gboolean {
                     if ((event->state & GDK_CONTROL_MASK) == 0)
                       return FALSE;
                     WebKitWebView* view = static_cast<GtkShellWindow*>(data)->web_view();
                     double dy = 0;
                     // Scrolling up zooms in. For smooth scrolling the sign of delta_y decides,
                     // with negative meaning up; the size of the delta does not matter, and each
                     // event moves one step.
                     if (event->direction == GDK_SCROLL_UP)
                       dy = -1;
                     else if (event->direction == GDK_SCROLL_DOWN)
                       dy = 1;
                     else if (event->direction == GDK_SCROLL_SMOOTH)
                       dy = event->delta_y;
                     // A sideways or zero-delta event is still consumed, so a Ctrl-scroll never
                     // scrolls the page.
                     if (dy == 0)
                       return TRUE;
                     double zoom = webkit_web_view_get_zoom_level(view);
                     webkit_web_view_set_zoom_level(view, next_zoom(zoom, dy < 0 ? +1 : -1));
                     return TRUE;
                   }),
                   this);
}

Expected<void> GtkShellWindow::do_show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}
Expected<void> GtkShellWindow::do_hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}
Expected<void> GtkShellWindow::do_set_focus() {
  gtk_window_present(window_);
  return {};
}
Expected<void> GtkShellWindow::do_unminimize() {
  gtk_window_deiconify(window_);
  return {};
}
Expected<void> GtkShellWindow::do_navigate(const url::Url& url) {
  webkit_web_view_load_uri(web_view_, url.serialize().c_str());
  return {};
}

Expected<shell::PhysicalSize> GtkShellWindow::do_inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  // GTK reports logical pixels, multiplied here by the scale: 800 by 600 at scale 2 gives 1600 by
  // 1200. Negative values are clamped to 0 before the unsigned cast.
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return shell::PhysicalSize{static_cast<std::uint32_t>(std::max(w, 0) * s),
                             static_cast<std::uint32_t>(std::max(h, 0) * s)};
}

Expected<shell::PhysicalSize> GtkShellWindow::do_outer_size() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // Before the window is realized it has no GdkWindow, so the inner size is returned instead.
  if (gdk == nullptr)
    return do_inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return shell::PhysicalSize{static_cast<std::uint32_t>(std::max(frame.width, 0) * s),
                             static_cast<std::uint32_t>(std::max(frame.height, 0) * s)};
}

Expected<shell::PhysicalPosition> GtkShellWindow::do_outer_position() const {
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    // The frame extents include the decorations, so this is the outer corner; without a GdkWindow,
    // the position GTK reports is used instead.
    return shell::PhysicalPosition{frame.x * s, frame.y * s};
  }
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return shell::PhysicalPosition{x * s, y * s};
}

Expected<bool> GtkShellWindow::do_is_maximized() const {
  return gtk_window_is_maximized(window_) != 0;
}
Expected<bool> GtkShellWindow::do_is_minimized() const {
  return (state_bits & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
Expected<bool> GtkShellWindow::do_is_visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0;
}
Expected<bool> GtkShellWindow::do_is_decorated() const {
  return gtk_window_get_decorated(window_) != 0;
}
Expected<bool> GtkShellWindow::do_is_fullscreen() const {
  return (state_bits & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Expected<void> GtkShellWindow::do_set_size(shell::PhysicalSize inner) {
  // A zero side is refused. A nonzero side that rounds to zero logical pixels becomes 1: width 1
  // at scale 3 gives lround(0.33) = 0, which becomes 1.
  if (inner.width == 0 || inner.height == 0)
    return fail(ErrorKind::Invalid, "a window size must not be zero");
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_resize(window_, std::max(1, logical(inner.width, s)),
                    std::max(1, logical(inner.height, s)));
  return {};
}
Expected<void> GtkShellWindow::do_set_position(shell::PhysicalPosition outer) {
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  // Positions are rounded the same way as sizes but not clamped, so negative coordinates stay
  // negative.
  gtk_window_move(window_, logical(outer.x, s), logical(outer.y, s));
  return {};
}
Expected<void> GtkShellWindow::do_maximize() {
  gtk_window_maximize(window_);
  return {};
}
Expected<void> GtkShellWindow::do_unmaximize() {
  gtk_window_unmaximize(window_);
  return {};
}
Expected<void> GtkShellWindow::do_set_fullscreen(bool on) {
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
  return {};
}
Expected<void> GtkShellWindow::do_set_decorations(bool on) {
  gtk_window_set_decorated(window_, on);
  return {};
}

void GtkShellWindow::on_window_event(std::function<void(const shell::WindowEvent&)> handler) {
  handlers_.add(std::move(handler));
}

}  // namespace quorvane::gtk
