// The find bar over the page.
#include "platform/linux/gtk/find_bar.h"

#include <gdk/gdkkeysyms.h>

#include <string>
#include <utility>

namespace quorvane::gtk_shell {
namespace {

// Matches are counted up to this many; a page with more shows "1000+ matches". Counting every
// match of one letter in a huge page would keep the web process busy for nothing.
constexpr guint MAX_COUNTED_MATCHES = 1000;

constexpr guint32 FIND_OPTIONS =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

constexpr const char* BAR_CSS =
    ".quorvane-find-bar {"
    "  background-color: @theme_bg_color;"
    "  border: 1px solid @borders;"
    "  border-top-width: 0;"
    "  border-radius: 0 0 6px 6px;"
    "  padding: 4px 6px;"
    "  box-shadow: 0 2px 4px alpha(black, 0.2);"
    "}"
    ".quorvane-find-bar .quorvane-find-none { color: @error_color; }";

}  // namespace

class FindBar {
 public:
  FindBar(GtkOverlay* overlay, WebKitWebView* view,
          std::function<bool(FindBar&, const GdkEventKey&)> other_key);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  void open();
  bool close();
  void step(FindDirection direction);

 private:
  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }
  void search();
  void show_count(guint count);
  // Enter, Shift+Enter and Escape in the text; true when used.
  bool on_key(const GdkEventKey& event);

  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* bar_;  // one reference of ours, so the bar outlives nothing it points at
  GtkWidget* entry_;
  GtkWidget* count_;
  GtkWidget* previous_;
  GtkWidget* next_;
  GtkWidget* close_;
  std::function<bool(FindBar&, const GdkEventKey&)> other_key_;
  // The text the page was last searched for, so that a step with unchanged text moves on
  // instead of starting over.
  std::string searched_;
};

FindBar::FindBar(GtkOverlay* overlay, WebKitWebView* view,
                 std::function<bool(FindBar&, const GdkEventKey&)> other_key)
    : view_(view),
      finder_(webkit_web_view_get_find_controller(view)),
      other_key_(std::move(other_key)) {
  bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  g_object_ref_sink(bar_);
  GtkStyleContext* style = gtk_widget_get_style_context(bar_);
  gtk_style_context_add_class(style, "quorvane-find-bar");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, BAR_CSS, -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
  count_ = gtk_label_new("");
  // Room for "1000+ matches" from the start, so the bar does not jump as the count changes.
  gtk_label_set_width_chars(GTK_LABEL(count_), 13);
  gtk_style_context_add_provider(gtk_widget_get_style_context(count_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  auto icon_button = [](const char* icon, const char* tip) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(b, tip);
    gtk_widget_set_focus_on_click(b, FALSE);
    return b;
  };
  previous_ = icon_button("go-up-symbolic", "Previous match (Shift+Enter)");
  next_ = icon_button("go-down-symbolic", "Next match (Enter)");
  close_ = icon_button("window-close-symbolic", "Close (Escape)");
  for (GtkWidget* w : {entry_, count_, previous_, next_, close_})
    gtk_box_pack_start(GTK_BOX(bar_), w, FALSE, FALSE, 0);

  gtk_widget_set_halign(bar_, GTK_ALIGN_END);
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
  // Clear of a vertical scroll bar at the right edge of the page.
  gtk_widget_set_margin_end(bar_, 24);
  gtk_widget_show_all(bar_);
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_hide(bar_);
  gtk_overlay_add_overlay(overlay, bar_);

  g_signal_connect(entry_, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                     static_cast<FindBar*>(data)->search();
                   }),
                   this);
  // The text sees its keys before it acts on them (Enter would only "activate" it)...
  g_signal_connect(entry_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     return static_cast<FindBar*>(data)->on_key(*event);
                   }),
                   this);
  // ... and the keys nothing in the bar used (reload, print, ...) reach the bar on their way up
  // to the window.
  g_signal_connect(bar_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* self = static_cast<FindBar*>(data);
                     return self->other_key_ && self->other_key_(*self, *event);
                   }),
                   this);
  g_signal_connect(previous_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<FindBar*>(data)->step(FindDirection::Previous);
                   }),
                   this);
  g_signal_connect(next_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<FindBar*>(data)->step(FindDirection::Next);
                   }),
                   this);
  g_signal_connect(
      close_, "clicked",
      G_CALLBACK(+[](GtkButton*, gpointer data) { static_cast<FindBar*>(data)->close(); }), this);
  g_signal_connect(finder_, "counted-matches",
                   G_CALLBACK(+[](WebKitFindController*, guint count, gpointer data) {
                     static_cast<FindBar*>(data)->show_count(count);
                   }),
                   this);
  g_signal_connect(finder_, "failed-to-find-text",
                   G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                     static_cast<FindBar*>(data)->show_count(0);
                   }),
                   this);
  // A new page in the view: its matches are other ones.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<FindBar*>(data);
                     if (event == WEBKIT_LOAD_FINISHED && gtk_widget_get_visible(self->bar_))
                       self->search();
                   }),
                   this);
}

FindBar::~FindBar() {
  // The view is going; its widgets may outlive it for a moment inside the window's destruction.
  for (GtkWidget* w : {entry_, previous_, next_, close_, bar_})
    g_signal_handlers_disconnect_by_data(w, this);
  g_signal_handlers_disconnect_by_data(finder_, this);
  g_object_unref(bar_);
}

void FindBar::open() {
  gtk_widget_show(bar_);
  gtk_widget_grab_focus(entry_);  // selects the whole text
  if (!text().empty())
    search();
}

bool FindBar::close() {
  if (!gtk_widget_get_visible(bar_))
    return false;
  gtk_widget_hide(bar_);
  webkit_find_controller_search_finish(finder_);
  searched_.clear();
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return true;
}

void FindBar::step(FindDirection direction) {
  if (!gtk_widget_get_visible(bar_)) {
    open();
    return;
  }
  if (text().empty())
    return;
  if (text() != searched_) {
    search();
    return;
  }
  if (direction == FindDirection::Next)
    webkit_find_controller_search_next(finder_);
  else
    webkit_find_controller_search_previous(finder_);
}

void FindBar::search() {
  searched_ = text();
  if (searched_.empty()) {
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(count_), "");
    return;
  }
  webkit_find_controller_search(finder_, searched_.c_str(), FIND_OPTIONS, MAX_COUNTED_MATCHES);
  webkit_find_controller_count_matches(finder_, searched_.c_str(), FIND_OPTIONS,
                                       MAX_COUNTED_MATCHES);
}

void FindBar::show_count(guint count) {
  std::string label;
  if (searched_.empty())
    label = "";
  else if (count == 0)
    label = "No matches";
  else if (count == 1)
    label = "1 match";
  else if (count > MAX_COUNTED_MATCHES)
    label = std::to_string(MAX_COUNTED_MATCHES) + "+ matches";
  else
    label = std::to_string(count) + " matches";
  gtk_label_set_text(GTK_LABEL(count_), label.c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(count_);
  if (count == 0 && !searched_.empty())
    gtk_style_context_add_class(style, "quorvane-find-none");
  else
    gtk_style_context_remove_class(style, "quorvane-find-none");
}

bool FindBar::on_key(const GdkEventKey& event) {
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  switch (event.keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (mods == 0 || mods == GDK_SHIFT_MASK) {
        step(mods == 0 ? FindDirection::Next : FindDirection::Previous);
        return true;
      }
      break;
    case GDK_KEY_Escape:
      if (mods == 0) {
        close();
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

FindBar* add_find_bar(GtkOverlay* overlay, WebKitWebView* view,
                      std::function<bool(FindBar&, const GdkEventKey&)> other_key) {
  auto* bar = new FindBar(overlay, view, std::move(other_key));
  g_object_set_data_full(G_OBJECT(view), "quorvane-find-bar", bar,
                         [](gpointer p) { delete static_cast<FindBar*>(p); });
  return bar;
}

void find_bar_open(FindBar& bar) {
  bar.open();
}
bool find_bar_close(FindBar& bar) {
  return bar.close();
}
void find_bar_step(FindBar& bar, FindDirection direction) {
  bar.step(direction);
}

}  // namespace quorvane::gtk_shell
