// The find bar over the page.
#include "platform/linux/gtk/find_bar.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace quorvane::gtk {
namespace {

// Matches are counted and marked up to this many; a page with more shows "1 of 1000+". Counting
// every match of one letter in a huge page would keep the web process busy for nothing.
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

// While the bar is open: the current match (the page's selection, which the engine paints in pale
// inactive colours while the bar has the keyboard) in strong orange, every other match in yellow.
constexpr const char* MATCHES_CSS =
    "::selection { background-color: #ff9632 !important; color: #000 !important; }"
    "::highlight(quorvane-find) { background-color: #ffeb3b; color: #000; }";

// Run in a world of the program's own, so the page's scripts neither see nor disturb it. Clears
// the page's selection, so that the engine's search starts at the top of the page and its first
// match is match 1, and marks every match (within one text node, up to the limit) as a named
// highlight. The text comes in as an argument, never as script.
constexpr const char* MARK_MATCHES_SCRIPT = R"js(
  const selection = document.getSelection();
  if (selection) selection.removeAllRanges();
  if (typeof CSS === 'undefined' || !CSS.highlights) return 0;
  CSS.highlights.delete('quorvane-find');
  if (!text) return 0;
  const needle = text.toLowerCase();
  const marks = new Highlight();
  const root = document.body || document.documentElement;
  if (!root) return 0;
  const skip = /^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE)$/;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => node.parentElement && skip.test(node.parentElement.tagName)
        ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT });
  let count = 0;
  for (let node = walker.nextNode(); node && count < limit; node = walker.nextNode()) {
    const haystack = node.data.toLowerCase();
    if (haystack.length !== node.data.length) continue;
    for (let at = haystack.indexOf(needle); at >= 0 && count < limit;
         at = haystack.indexOf(needle, at + needle.length)) {
      const range = new Range();
      range.setStart(node, at);
      range.setEnd(node, at + needle.length);
      marks.add(range);
      ++count;
    }
  }
  CSS.highlights.set('quorvane-find', marks);
  return count;
)js";

constexpr const char* UNMARK_MATCHES_SCRIPT =
    "if (typeof CSS !== 'undefined' && CSS.highlights) CSS.highlights.delete('quorvane-find');";

constexpr const char* FIND_WORLD = "quorvane-find";

// How long the pointer rests on a button before its hint shows, as GTK's own tooltips wait.
constexpr guint HINT_DELAY_MS = 500;
constexpr const char* HINT_SOURCE_KEY = "quorvane-hint-source";

void cancel_hint(GtkWidget* button, GtkWidget* popover) {
  if (auto source = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), HINT_SOURCE_KEY))) {
    g_source_remove(source);
    g_object_set_data(G_OBJECT(button), HINT_SOURCE_KEY, nullptr);
  }
  gtk_widget_hide(popover);
}

// A button's hint, shown below it while the pointer rests on it. GTK's own tooltips are windows
// of their own, which over the web view show as an empty grey box that stays; a popover is drawn
// inside the window, as the bar itself is, and takes neither the pointer nor the keyboard.
void add_hint(GtkWidget* button, const char* text) {
  GtkWidget* popover = gtk_popover_new(button);
  gtk_popover_set_modal(GTK_POPOVER(popover), FALSE);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_set_margin_start(label, 4);
  gtk_widget_set_margin_end(label, 4);
  gtk_widget_show(label);
  gtk_container_add(GTK_CONTAINER(popover), label);
  gtk_widget_add_events(button, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(
      button, "enter-notify-event",
      G_CALLBACK(+[](GtkWidget* button, GdkEventCrossing*, gpointer popover) -> gboolean {
        cancel_hint(button, GTK_WIDGET(popover));
        const guint source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, HINT_DELAY_MS,
            +[](gpointer data) -> gboolean {
              auto* popover = GTK_WIDGET(data);
              GtkWidget* button = gtk_popover_get_relative_to(GTK_POPOVER(popover));
              if (button != nullptr) {
                g_object_set_data(G_OBJECT(button), HINT_SOURCE_KEY, nullptr);
                if (gtk_widget_get_mapped(button))
                  gtk_widget_show(popover);
              }
              return G_SOURCE_REMOVE;
            },
            g_object_ref(popover), g_object_unref);
        g_object_set_data(G_OBJECT(button), HINT_SOURCE_KEY, GUINT_TO_POINTER(source));
        return FALSE;
      }),
      popover);
  auto hide = +[](GtkWidget* button, GdkEvent*, gpointer popover) -> gboolean {
    cancel_hint(button, GTK_WIDGET(popover));
    return FALSE;
  };
  g_signal_connect(button, "leave-notify-event", G_CALLBACK(hide), popover);
  g_signal_connect(button, "button-press-event", G_CALLBACK(hide), popover);
  g_signal_connect(button, "unmap", G_CALLBACK(+[](GtkWidget* button, gpointer popover) {
                     cancel_hint(button, GTK_WIDGET(popover));
                   }),
                   popover);
}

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
  // The page's selection is cleared and the matches marked; then the engine searches.
  void search_marked(unsigned generation);
  void show_count(guint count);
  void show_position();
  void mark_matches(bool on);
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
  // Which match is the current one (1 for the first in the page; 0 before the engine has found
  // one) and how many there are (up to MAX_COUNTED_MATCHES + 1; 0 before they are counted).
  guint current_ = 0;
  guint total_ = 0;
  // Each search's number: a page script's answer for an older search is dropped.
  unsigned generation_ = 0;
  // Ends the page scripts' answers still to come when the bar goes.
  GCancellable* cancellable_;
  WebKitUserStyleSheet* matches_css_;
};

FindBar::FindBar(GtkOverlay* overlay, WebKitWebView* view,
                 std::function<bool(FindBar&, const GdkEventKey&)> other_key)
    : view_(view),
      // Held: the view lets its find controller go in its own finalisation, before its data,
      // this bar among it, is cleared.
      finder_(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))),
      other_key_(std::move(other_key)),
      cancellable_(g_cancellable_new()),
      matches_css_(webkit_user_style_sheet_new(MATCHES_CSS, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr)) {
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
  // Room for "1000 of 1000+" from the start, so the bar does not jump as the count changes.
  gtk_label_set_width_chars(GTK_LABEL(count_), 13);
  gtk_style_context_add_provider(gtk_widget_get_style_context(count_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  auto icon_button = [](const char* icon, const char* name, const char* hint) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    atk_object_set_name(gtk_widget_get_accessible(b), name);
    add_hint(b, hint);
    gtk_widget_set_focus_on_click(b, FALSE);
    return b;
  };
  previous_ = icon_button("go-up-symbolic", "Previous match", "Previous match (Shift+Enter)");
  next_ = icon_button("go-down-symbolic", "Next match", "Next match (Enter)");
  close_ = icon_button("window-close-symbolic", "Close", "Close (Escape)");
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
  g_signal_connect(finder_, "found-text",
                   G_CALLBACK(+[](WebKitFindController*, guint, gpointer data) {
                     auto* self = static_cast<FindBar*>(data);
                     if (self->current_ == 0) {
                       self->current_ = 1;
                       self->show_position();
                     }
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
  g_object_unref(finder_);
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  webkit_user_style_sheet_unref(matches_css_);
  g_object_unref(bar_);
}

void FindBar::mark_matches(bool on) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  if (on) {
    webkit_user_content_manager_add_style_sheet(content, matches_css_);
    return;
  }
  webkit_user_content_manager_remove_style_sheet(content, matches_css_);
  webkit_web_view_evaluate_javascript(view_, UNMARK_MATCHES_SCRIPT, -1, FIND_WORLD, nullptr,
                                      nullptr, nullptr, nullptr);
}

void FindBar::open() {
  if (!gtk_widget_get_visible(bar_))
    mark_matches(true);
  gtk_widget_show(bar_);
  gtk_widget_grab_focus(entry_);  // selects the whole text
  if (!text().empty())
    search();
}

bool FindBar::close() {
  if (!gtk_widget_get_visible(bar_))
    return false;
  gtk_widget_hide(bar_);
  ++generation_;
  webkit_find_controller_search_finish(finder_);
  mark_matches(false);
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
  // The engine goes round the ends of the page; so does the count.
  if (current_ != 0 && total_ != 0) {
    const guint total = std::min(total_, MAX_COUNTED_MATCHES);
    if (direction == FindDirection::Next)
      current_ = current_ >= total ? 1 : current_ + 1;
    else
      current_ = current_ <= 1 ? total : current_ - 1;
    show_position();
  }
}

void FindBar::search() {
  searched_ = text();
  current_ = 0;
  total_ = 0;
  const unsigned generation = ++generation_;
  if (searched_.empty()) {
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(count_), "");
    webkit_web_view_evaluate_javascript(view_, UNMARK_MATCHES_SCRIPT, -1, FIND_WORLD, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "text", "s", searched_.c_str());
  g_variant_dict_insert(&arguments, "limit", "u", MAX_COUNTED_MATCHES);
  struct Call {
    FindBar* bar;
    unsigned generation;
  };
  webkit_web_view_call_async_javascript_function(
      view_, MARK_MATCHES_SCRIPT, -1, g_variant_dict_end(&arguments), FIND_WORLD, nullptr,
      cancellable_,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr)
          g_object_unref(value);
        // Cancelled: the bar is gone. Any other failure (a page without a document yet) still
        // leaves the engine's own search to do.
        const bool cancelled =
            error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr)
          g_error_free(error);
        if (!cancelled)
          call->bar->search_marked(call->generation);
      },
      new Call{this, generation});
}

void FindBar::search_marked(unsigned generation) {
  if (generation != generation_)
    return;  // the text changed, or the bar closed, meanwhile
  webkit_find_controller_search(finder_, searched_.c_str(), FIND_OPTIONS, MAX_COUNTED_MATCHES);
  webkit_find_controller_count_matches(finder_, searched_.c_str(), FIND_OPTIONS,
                                       MAX_COUNTED_MATCHES);
}

void FindBar::show_count(guint count) {
  total_ = count;
  show_position();
}

void FindBar::show_position() {
  std::string label;
  if (searched_.empty() || (total_ != 0 && current_ == 0))
    label = "";  // counted, but the engine has not yet said it found the first
  else if (total_ == 0 && current_ == 0)
    label = "No matches";
  else if (total_ == 0)
    label = "";  // found, not yet counted
  else
    label = std::to_string(current_) + " of " +
            (total_ > MAX_COUNTED_MATCHES ? std::to_string(MAX_COUNTED_MATCHES) + "+"
                                          : std::to_string(total_));
  gtk_label_set_text(GTK_LABEL(count_), label.c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(count_);
  if (label == "No matches")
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

}  // namespace quorvane::gtk
