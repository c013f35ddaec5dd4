// The start-up and memory baseline: a bare GTK window with a WebKitGTK view loading one URL, on
// the same engine settings as the program's window (sandboxed web processes, a persistent profile
// with its data and cache folders and a cookie database, the view's settings the window changes),
// so that the comparison shows only the program's own cost.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "startup-baseline", "webview", nullptr);
  gchar* cache_dir =
      g_build_filename(g_get_user_cache_dir(), "startup-baseline", "webview", nullptr);
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  g_mkdir_with_parents(data_dir, 0700);
  g_mkdir_with_parents(cache_dir, 0700);
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data_manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  g_free(cookies);
  g_free(cache_dir);
  g_free(data_dir);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  g_object_unref(data_manager);
  return 0;
}
