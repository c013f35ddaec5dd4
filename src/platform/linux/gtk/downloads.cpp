// Download wiring: the engine's downloads go to the download hook of the window that started them.
#include "platform/linux/gtk/gtk_shell.h"

namespace quorvane::gtk_shell {
namespace {

struct DownloadContext {
  GtkShellApp* app;
  std::string url;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* ctx = static_cast<DownloadContext*>(data);
  GtkShellWindow* window = ctx->app->window_for_view(webkit_download_get_web_view(download));
  if (window == nullptr || !window->hooks().download) {
    webkit_download_cancel(download);
    return TRUE;
  }
  std::filesystem::path destination = suggested ? suggested : "download";
  shell::DownloadEvent event;
  event.kind = shell::DownloadEvent::Kind::Requested;
  event.url = ctx->url;
  event.destination = &destination;
  if (!window->hooks().download(*window, event)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void report_end(WebKitDownload* download, DownloadContext* ctx, bool success) {
  GtkShellWindow* window = ctx->app->window_for_view(webkit_download_get_web_view(download));
  if (window == nullptr || !window->hooks().download)
    return;
  shell::DownloadEvent event;
  event.kind = shell::DownloadEvent::Kind::Finished;
  event.url = ctx->url;
  if (const char* dest = webkit_download_get_destination(download))
    event.path = std::filesystem::path(dest);
  event.success = success;
  (void)window->hooks().download(*window, event);
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), "quorvane-failed", GINT_TO_POINTER(1));
}

// "finished" follows "failed" too; the mark left by on_failed tells them apart.
void on_finished(WebKitDownload* download, gpointer data) {
  bool failed = g_object_get_data(G_OBJECT(download), "quorvane-failed") != nullptr;
  report_end(download, static_cast<DownloadContext*>(data), !failed);
}

void free_context(gpointer data) {
  delete static_cast<DownloadContext*>(data);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* ctx = new DownloadContext{static_cast<GtkShellApp*>(data), ""};
  if (WebKitURIRequest* request = webkit_download_get_request(download))
    ctx->url = webkit_uri_request_get_uri(request);
  // The context lives exactly as long as the download object.
  g_object_set_data_full(G_OBJECT(download), "quorvane-download", ctx, free_context);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), ctx);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), ctx);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), ctx);
}

}  // namespace

void connect_downloads(GtkShellApp& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace quorvane::gtk_shell
