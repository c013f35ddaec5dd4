// What the window shows of its downloads: a small panel in the bottom-right corner of the page with
// one row per download. A running download shows its name, its progress and a Cancel button; a
// finished one turns into a short notice with a "Show in folder" button, which goes away by itself
// after a while (not while the pointer rests on the panel). A cancelled download just disappears.
// The download hook still places every download and reveals it when complete; this only shows.
// downloads.cpp subscribes to the engine's download signals and tells the panel after the hook.

#include <string>

#include "os/os.h"
#include "platform/linux/gtk/adapter.h"

namespace quorvane::gtk {
namespace {

constexpr const char* ROW_KEY = "quorvane-download-row";
constexpr const char* PANEL_KEY = "quorvane-download-panel";
constexpr guint NOTICE_SECONDS = 10;
// The engine reports every piece of a download as it arrives, thousands a second on a fast link;
// the row is redrawn at most this often.
constexpr guint PROGRESS_INTERVAL_MS = 200;

constexpr const char* PANEL_CSS =
    ".quorvane-downloads { background-color: #ffffff; color: #1f1f1f;"
    " border: 1px solid rgba(0, 0, 0, 0.18); border-radius: 8px; padding: 6px 10px;"
    " box-shadow: 0 2px 8px rgba(0, 0, 0, 0.25); }"
    ".quorvane-downloads .name { font-weight: bold; }"
    ".quorvane-downloads .status { color: #555555; font-size: smaller; }"
    ".quorvane-downloads progressbar trough, .quorvane-downloads progressbar progress"
    " { min-height: 4px; }";

struct Panel {
  GtkWidget* events = nullptr;  // the overlay child; owns everything below
  GtkWidget* rows = nullptr;
  bool hovered = false;
};

// Data of its widget: it lives as long as the row is shown, and keeps the download alive that long.
struct Row {
  WebKitDownload* download = nullptr;  // one reference
  Panel* panel = nullptr;
  GtkWidget* widget = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* button = nullptr;
  std::string path;
  bool finished = false;
  bool failed = false;
  bool cancelled = false;
  guint hide_source = 0;
  guint progress_source = 0;  // a progress redraw waiting for its turn

  ~Row() {
    if (hide_source != 0)
      g_source_remove(hide_source);
    if (progress_source != 0)
      g_source_remove(progress_source);
    g_object_set_data(G_OBJECT(download), ROW_KEY, nullptr);
    g_object_unref(download);
  }
};

void install_css() {
  static bool done = false;
  if (done)
    return;
  done = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, PANEL_CSS, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The panel hides with its last row.
void update_panel_visibility(Panel& panel) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(panel.rows));
  gtk_widget_set_visible(panel.events, children != nullptr);
  g_list_free(children);
}

Panel* panel_for(GtkShellWindow& window) {
  if (window.overlay == nullptr)
    return nullptr;
  if (auto* panel = static_cast<Panel*>(g_object_get_data(G_OBJECT(window.overlay), PANEL_KEY)))
    return panel;
  install_css();
  auto* panel = new Panel;
  panel->events = gtk_event_box_new();
  gtk_widget_set_halign(panel->events, GTK_ALIGN_END);
  gtk_widget_set_valign(panel->events, GTK_ALIGN_END);
  gtk_widget_set_margin_end(panel->events, 16);
  gtk_widget_set_margin_bottom(panel->events, 16);
  gtk_widget_add_events(panel->events, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  panel->rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(panel->rows), "quorvane-downloads");
  gtk_container_add(GTK_CONTAINER(panel->events), panel->rows);
  gtk_widget_show(panel->rows);
  auto crossing = +[](GtkWidget* widget, GdkEventCrossing* event, gpointer data) -> gboolean {
    // Moving onto a button inside the panel is no leaving.
    if (event->detail != GDK_NOTIFY_INFERIOR)
      static_cast<Panel*>(data)->hovered = event->type == GDK_ENTER_NOTIFY;
    (void)widget;
    return FALSE;
  };
  g_signal_connect(panel->events, "enter-notify-event", G_CALLBACK(crossing), panel);
  g_signal_connect(panel->events, "leave-notify-event", G_CALLBACK(crossing), panel);
  gtk_overlay_add_overlay(GTK_OVERLAY(window.overlay), panel->events);
  // The panel takes pointer input only where it is drawn.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(window.overlay), panel->events, FALSE);
  g_object_set_data_full(G_OBJECT(window.overlay), PANEL_KEY, panel,
                         [](gpointer p) { delete static_cast<Panel*>(p); });
  return panel;
}

std::string display_name(const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  gchar* shown = g_filename_display_name(base);
  std::string result(shown);
  g_free(shown);
  g_free(base);
  return result;
}

std::string size_text(guint64 bytes) {
  gchar* text = g_format_size(bytes);
  std::string result(text);
  g_free(text);
  return result;
}

// Removes the row (and the panel with its last row).
void forget_row(Row* row) {
  Panel* panel = row->panel;
  gtk_widget_destroy(row->widget);  // deletes the Row
  update_panel_visibility(*panel);
}

gboolean on_notice_timeout(gpointer data) {
  auto* row = static_cast<Row*>(data);
  if (row->panel != nullptr && row->panel->hovered)
    return G_SOURCE_CONTINUE;  // read on: look again after another while
  row->hide_source = 0;
  forget_row(row);
  return G_SOURCE_REMOVE;
}

void show_progress(Row& row) {
  const guint64 received = webkit_download_get_received_data_length(row.download);
  guint64 total = 0;
  if (WebKitURIResponse* response = webkit_download_get_response(row.download))
    total = webkit_uri_response_get_content_length(response);
  std::string text = size_text(received);
  if (total > 0) {
    text += " of " + size_text(total);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress),
                                  webkit_download_get_estimated_progress(row.download));
  } else {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(row.progress));
  }
  gtk_label_set_text(GTK_LABEL(row.status), text.c_str());
}

void on_button(GtkButton*, gpointer data) {
  auto* row = static_cast<Row*>(data);
  if (!row->finished) {
    webkit_download_cancel(row->download);
    return;
  }
  if (!row->failed)
    (void)os::reveal_in_file_manager(row->path);  // a failed reveal shows nothing
}

void add_row(GtkEngine& app, WebKitDownload* download, const std::string& path) {
  GtkShellWindow* window = app.window_for_view(webkit_download_get_web_view(download));
  if (window == nullptr || window->destroyed)
    return;
  Panel* panel = panel_for(*window);
  if (panel == nullptr)
    return;
  auto* row = new Row;
  row->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  row->panel = panel;
  row->path = path;

  GtkWidget* box = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(box), 12);
  gtk_grid_set_row_spacing(GTK_GRID(box), 3);
  GtkWidget* name = gtk_label_new(display_name(path).c_str());
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(name), 36);
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  // As wide as the progress bar, so the row keeps its width when the bar goes.
  gtk_widget_set_size_request(name, 240, -1);
  gtk_style_context_add_class(gtk_widget_get_style_context(name), "name");
  row->progress = gtk_progress_bar_new();
  gtk_widget_set_size_request(row->progress, 240, -1);
  gtk_widget_set_valign(row->progress, GTK_ALIGN_CENTER);
  row->status = gtk_label_new("Starting…");
  gtk_label_set_xalign(GTK_LABEL(row->status), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(row->status), "status");
  row->button = gtk_button_new_with_label("Cancel");
  gtk_widget_set_valign(row->button, GTK_ALIGN_CENTER);
  gtk_widget_set_focus_on_click(row->button, FALSE);  // the page keeps the keyboard
  g_signal_connect(row->button, "clicked", G_CALLBACK(on_button), row);
  gtk_grid_attach(GTK_GRID(box), name, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(box), row->progress, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(box), row->status, 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(box), row->button, 1, 0, 1, 3);
  gtk_widget_show_all(box);
  row->widget = box;
  g_object_set_data_full(G_OBJECT(box), ROW_KEY, row,
                         [](gpointer p) { delete static_cast<Row*>(p); });
  g_object_set_data(G_OBJECT(download), ROW_KEY, row);
  gtk_box_pack_start(GTK_BOX(panel->rows), box, FALSE, FALSE, 0);
  update_panel_visibility(*panel);
  show_progress(*row);
}

Row* row_of(WebKitDownload* download) {
  return static_cast<Row*>(g_object_get_data(G_OBJECT(download), ROW_KEY));
}

}  // namespace

void download_panel_created(GtkEngine& engine, WebKitDownload* download, const std::string& path) {
  add_row(engine, download, path);
}

void download_panel_received_data(WebKitDownload* download) {
  Row* row = row_of(download);
  if (row == nullptr || row->finished || row->progress_source != 0)
    return;
  row->progress_source = g_timeout_add(
      PROGRESS_INTERVAL_MS,
      [](gpointer data) -> gboolean {
        auto* row = static_cast<Row*>(data);
        row->progress_source = 0;
        if (!row->finished)
          show_progress(*row);
        return G_SOURCE_REMOVE;
      },
      row);
}

void download_panel_failed(WebKitDownload* download, GError* error) {
  if (Row* row = row_of(download)) {
    row->failed = true;
    row->cancelled =
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  }
}

void download_panel_finished(WebKitDownload* download) {
  Row* row = row_of(download);
  if (row == nullptr || row->finished)
    return;
  row->finished = true;
  if (row->cancelled) {
    forget_row(row);
    return;
  }
  gtk_widget_hide(row->progress);
  if (row->failed) {
    gtk_label_set_text(GTK_LABEL(row->status), "Download failed");
    gtk_widget_hide(row->button);
  } else {
    gtk_label_set_text(GTK_LABEL(row->status), "Download complete");
    gtk_button_set_label(GTK_BUTTON(row->button), "Show in folder");
  }
  row->hide_source = g_timeout_add_seconds(NOTICE_SECONDS, on_notice_timeout, row);
}

}  // namespace quorvane::gtk
