// The browser's usual shortcuts, which WebKitGTK leaves to the application: reload, back and
// forward, find in page and print, from the keyboard and from the mouse's back and forward
// buttons.
//
// The page sees every key first, as in a browser: a page that cancels Ctrl+F keeps it. WebKitGTK
// hands a key to the web process and, when the page did not handle it, dispatches the same key
// event once more; the web view then lets it go on to its own handlers. So the shortcuts are
// read in a handler that runs after the web view's own, which only that second dispatch reaches.
// (An accelerator group on the window would run before the page ever saw the key.)
//
// Back and forward by keyboard (Alt+Left, Alt+Right, the keyboard's own back and forward keys)
// are read before the page instead: WebKit counts an arrow key the page left alone as handled by
// its own default action, scrolling, so those keys never come back unhandled.

#include <gdk/gdkkeysyms.h>

#include "platform/linux/gtk/adapter.h"
#include "platform/linux/gtk/find_bar.h"

namespace quorvane::gtk {
namespace {

enum class Shortcut {
  None,
  Reload,
  ReloadBypassingCache,
  Back,
  Forward,
  Find,
  FindNext,
  FindPrevious,
  CloseFind,
  Print,
};

struct Binding {
  guint key;   // lower case
  guint mods;  // exactly these of Ctrl, Shift and Alt
  Shortcut shortcut;
};

constexpr guint NONE = 0;
constexpr guint CTRL = GDK_CONTROL_MASK;
constexpr guint SHIFT = GDK_SHIFT_MASK;
constexpr guint ALT = GDK_MOD1_MASK;

constexpr Binding BINDINGS[] = {
    {GDK_KEY_F5, NONE, Shortcut::Reload},
    {GDK_KEY_F5, CTRL, Shortcut::ReloadBypassingCache},
    {GDK_KEY_F5, SHIFT, Shortcut::ReloadBypassingCache},
    {GDK_KEY_r, CTRL, Shortcut::Reload},
    {GDK_KEY_r, CTRL | SHIFT, Shortcut::ReloadBypassingCache},
    {GDK_KEY_Reload, NONE, Shortcut::Reload},
    {GDK_KEY_Refresh, NONE, Shortcut::Reload},
    {GDK_KEY_Left, ALT, Shortcut::Back},
    {GDK_KEY_KP_Left, ALT, Shortcut::Back},
    {GDK_KEY_Right, ALT, Shortcut::Forward},
    {GDK_KEY_KP_Right, ALT, Shortcut::Forward},
    {GDK_KEY_Back, NONE, Shortcut::Back},
    {GDK_KEY_Forward, NONE, Shortcut::Forward},
    {GDK_KEY_f, CTRL, Shortcut::Find},
    {GDK_KEY_g, CTRL, Shortcut::FindNext},
    {GDK_KEY_g, CTRL | SHIFT, Shortcut::FindPrevious},
    {GDK_KEY_F3, NONE, Shortcut::FindNext},
    {GDK_KEY_F3, SHIFT, Shortcut::FindPrevious},
    {GDK_KEY_Escape, NONE, Shortcut::CloseFind},
    {GDK_KEY_p, CTRL, Shortcut::Print},
};

bool is_latin_letter(guint key) {
  return key >= GDK_KEY_a && key <= GDK_KEY_z;
}

// The letter a shortcut is matched by. With a Latin layout active it is the layout's own letter
// (Ctrl+F is where the layout puts F, Dvorak included); with another script active (Russian,
// Greek, ...) the key gives no Latin letter, so the same physical key is read in the first of the
// configured layouts that gives one, as browsers do. Keys that are no letters (F5, arrows) are
// the same in every layout.
guint shortcut_key(const GdkEventKey& event) {
  const guint key = gdk_keyval_to_lower(event.keyval);
  if (is_latin_letter(key) || gdk_keyval_to_unicode(key) == 0)
    return key;
  GdkDisplay* display =
      event.window != nullptr ? gdk_window_get_display(event.window) : gdk_display_get_default();
  GdkKeymap* keymap = display != nullptr ? gdk_keymap_get_for_display(display) : nullptr;
  if (keymap == nullptr)
    return key;
  // X keyboards have at most four groups (layouts); a keymap with fewer wraps the group around.
  for (gint group = 0; group < 4; ++group) {
    guint translated = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode,
                                            static_cast<GdkModifierType>(event.state), group,
                                            &translated, nullptr, nullptr, nullptr) &&
        is_latin_letter(gdk_keyval_to_lower(translated)))
      return gdk_keyval_to_lower(translated);
  }
  return key;
}

Shortcut shortcut_for(const GdkEventKey& event) {
  // Only the modifiers a shortcut can name: Caps Lock and Num Lock change nothing.
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  const guint key = shortcut_key(event);
  for (const Binding& binding : BINDINGS) {
    if (binding.key == key && binding.mods == mods)
      return binding.shortcut;
  }
  return Shortcut::None;
}

// The page's print dialog, as window.print() shows it. The dialog runs its own loop until it
// closes, so it is started from the main loop rather than inside the key's dispatch.
void print_page(WebKitWebView* view) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* view = static_cast<WebKitWebView*>(data);
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (GTK_IS_WINDOW(top) && !gtk_widget_in_destruction(top)) {
          WebKitPrintOperation* operation = webkit_print_operation_new(view);
          webkit_print_operation_run_dialog(operation, GTK_WINDOW(top));
          g_object_unref(operation);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

// Carries out back or forward; true when the shortcut was one of them.
bool perform(WebKitWebView* view, Shortcut shortcut) {
  if (shortcut == Shortcut::Back) {
    if (webkit_web_view_can_go_back(view))
      webkit_web_view_go_back(view);
    return true;
  }
  if (shortcut == Shortcut::Forward) {
    if (webkit_web_view_can_go_forward(view))
      webkit_web_view_go_forward(view);
    return true;
  }
  return false;
}

// Carries out a shortcut; true when the key was one.
bool perform(WebKitWebView* view, FindBar& bar, Shortcut shortcut) {
  switch (shortcut) {
    case Shortcut::None:
      return false;
    case Shortcut::Reload:
      webkit_web_view_reload(view);
      return true;
    case Shortcut::ReloadBypassingCache:
      webkit_web_view_reload_bypass_cache(view);
      return true;
    case Shortcut::Back:
    case Shortcut::Forward:
      return perform(view, shortcut);
    case Shortcut::Find:
      find_bar_open(bar);
      return true;
    case Shortcut::FindNext:
      find_bar_step(bar, FindDirection::Next);
      return true;
    case Shortcut::FindPrevious:
      find_bar_step(bar, FindDirection::Previous);
      return true;
    case Shortcut::CloseFind:
      // Escape is the page's own key unless there is a find bar to close.
      return find_bar_close(bar);
    case Shortcut::Print:
      print_page(view);
      return true;
  }
  return false;
}

}  // namespace

void connect_keys(GtkShellWindow& window) {
  WebKitWebView* view = window.web_view();
  FindBar* bar = add_find_bar(GTK_OVERLAY(window.overlay), view,
                              [view](FindBar& bar, const GdkEventKey& event) {
                                return perform(view, bar, shortcut_for(event));
                              });
  g_signal_connect(window.gtk_window(), "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     return perform(WEBKIT_WEB_VIEW(data), shortcut_for(*event));
                   }),
                   view);
  g_signal_connect_after(
      view, "key-press-event",
      G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer data) -> gboolean {
        return perform(WEBKIT_WEB_VIEW(widget), *static_cast<FindBar*>(data), shortcut_for(*event));
      }),
      bar);
  // The mouse's back and forward buttons (X buttons 8 and 9) are the window's alone: WebKitGTK
  // would give them to the page as presses of no known button, numbered like the main button,
  // and never says whether the page used them.
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) -> gboolean {
                     if (event->type != GDK_BUTTON_PRESS)
                       return FALSE;
                     if (event->button == 8)
                       return perform(WEBKIT_WEB_VIEW(widget), Shortcut::Back);
                     if (event->button == 9)
                       return perform(WEBKIT_WEB_VIEW(widget), Shortcut::Forward);
                     return FALSE;
                   }),
                   nullptr);
}

}  // namespace quorvane::gtk
