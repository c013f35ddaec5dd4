// Download wiring: the engine's downloads go to the download hook of the window that started them.
//
// WebKitGTK proposes no destination path, only the server's suggested file name, so the hook always
// places the download. The chosen path is then reserved by creating it exclusively before the
// engine gets it: with overwriting off, WebKitGTK fails a download whose destination exists *and
// deletes the existing file*, so overwriting is switched on, and only ever meets the empty file
// reserved here. Two downloads racing for one name end in two files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/gtk/adapter.h"

namespace quorvane::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* RESERVED_KEY = "quorvane-reserved";
constexpr const char* CREATED_KEY = "quorvane-created";
constexpr const char* FAILED_KEY = "quorvane-failed";
// Each attempt loses only to another process taking the same name in between.
constexpr int RESERVE_ATTEMPTS = 64;

struct DownloadContext {
  GtkEngine* app;
  std::string url;
};

// The engine reports a local path; older engines reported a file URI.
fs::path local_path(const char* destination) {
  if (g_str_has_prefix(destination, "file:")) {
    if (gchar* path = g_filename_from_uri(destination, nullptr, nullptr)) {
      fs::path result(path);
      g_free(path);
      return result;
    }
  }
  return fs::path(destination);
}

// Where the engine would have saved a download on its own: the desktop's download folder, else
// the home folder.
fs::path engine_default_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    return folder;
  return g_get_home_dir();
}

// Letters and digits kept, everything else one "_": enough to tell whether the engine made a name
// out of a URL's text, whatever characters it replaced on the way.
std::string folded(std::string_view text) {
  std::string out;
  for (char c : text)
    out += g_ascii_isalnum(c) ? c : '_';
  return out;
}

// The name the engine proposes. For a data: URL without a name of its own (no "download"
// attribute), the engine makes one out of the URL's text after its last "/" and the type's
// extension: "data:image/svg+xml,%3Csvg ...%3C/svg%3E" comes as "svg_.svg". Such a download
// has no name, so it is proposed as "download" with the type's extension, as a browser names it.
std::string proposed_name(const std::string& url, const char* suggested) {
  if (suggested == nullptr || *suggested == '\0')
    return "download";
  std::string name = suggested;
  if (g_ascii_strncasecmp(url.c_str(), "data:", 5) != 0)
    return name;
  std::string tail = url.substr(5);
  if (auto slash = tail.rfind('/'); slash != std::string::npos)
    tail = tail.substr(slash + 1);
  if (gchar* decoded = g_uri_unescape_string(tail.c_str(), nullptr)) {
    tail = decoded;
    g_free(decoded);
  }
  // The engine may shorten a long name; the start of it is enough to recognise the URL's text.
  const std::string key = folded(std::string_view(tail).substr(0, 24));
  if (key.empty() || folded(name).compare(0, key.size(), key) != 0)
    return name;  // a name the page gave it
  std::string extension;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    extension = name.substr(dot);
    bool plain = extension.size() >= 2 && extension.size() <= 9;
    for (std::size_t i = 1; plain && i < extension.size(); ++i)
      plain = g_ascii_isalnum(extension[i]);
    if (!plain)
      extension.clear();
  }
  return "download" + extension;
}

enum class Reserved { Yes, Taken, Failed };

Reserved reserve(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    ::close(fd);
    return Reserved::Yes;
  }
  return errno == EEXIST ? Reserved::Taken : Reserved::Failed;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* ctx = static_cast<DownloadContext*>(data);
  GtkShellWindow* window = ctx->app->window_for_view(webkit_download_get_web_view(download));
  if (window == nullptr || !window->hooks().download) {
    webkit_download_cancel(download);
    return TRUE;
  }
  for (int attempt = 0; attempt < RESERVE_ATTEMPTS; ++attempt) {
    fs::path destination = proposed_name(ctx->url, suggested);
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Requested;
    event.url = ctx->url;
    event.destination = &destination;
    event.engine_folder = engine_default_folder();
    if (!window->hooks().download(*window, event) || destination.is_relative()) {
      webkit_download_cancel(download);
      return TRUE;
    }
    switch (reserve(destination)) {
      case Reserved::Taken:
        continue;  // someone else took the name after it was chosen; choose again
      case Reserved::Yes:
        g_object_set_data_full(G_OBJECT(download), RESERVED_KEY, g_strdup(destination.c_str()),
                               g_free);
        webkit_download_set_allow_overwrite(download, TRUE);
        break;
      case Reserved::Failed:
        // The engine's own attempt will fail and report it; nothing exists there to lose.
        webkit_download_set_allow_overwrite(download, FALSE);
        break;
    }
    webkit_download_set_destination(download, destination.c_str());
    return TRUE;
  }
  webkit_download_cancel(download);
  return TRUE;
}

void on_created_destination(WebKitDownload* download, gchar* destination, gpointer data) {
  if (destination == nullptr)
    return;
  const fs::path path = local_path(destination);
  g_object_set_data_full(G_OBJECT(download), CREATED_KEY, g_strdup(path.c_str()), g_free);
  download_panel_created(*static_cast<DownloadContext*>(data)->app, download, path.string());
}

void on_received_data(WebKitDownload* download, guint64, gpointer) {
  download_panel_received_data(download);
}

void report_end(WebKitDownload* download, DownloadContext* ctx, bool success) {
  GtkShellWindow* window = ctx->app->window_for_view(webkit_download_get_web_view(download));
  if (window == nullptr || !window->hooks().download)
    return;
  shell::DownloadEvent event;
  event.kind = shell::DownloadEvent::Kind::Finished;
  event.url = ctx->url;
  if (auto* created = static_cast<const char*>(g_object_get_data(G_OBJECT(download), CREATED_KEY)))
    event.path = fs::path(created);
  else if (const char* dest = webkit_download_get_destination(download))
    event.path = local_path(dest);
  event.success = success;
  (void)window->hooks().download(*window, event);
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), FAILED_KEY, GINT_TO_POINTER(1));
  // The empty file reserved for a download that never wrote to it is ours to take back.
  if (auto* reserved =
          static_cast<const char*>(g_object_get_data(G_OBJECT(download), RESERVED_KEY))) {
    struct stat st {};
    if (::lstat(reserved, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(reserved);
  }
  download_panel_failed(download, error);
}

// "finished" follows "failed" too; the mark left by on_failed tells them apart.
void on_finished(WebKitDownload* download, gpointer data) {
  bool failed = g_object_get_data(G_OBJECT(download), FAILED_KEY) != nullptr;
  report_end(download, static_cast<DownloadContext*>(data), !failed);
  download_panel_finished(download);
}

void free_context(gpointer data) {
  delete static_cast<DownloadContext*>(data);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* ctx = new DownloadContext{static_cast<GtkEngine*>(data), ""};
  if (WebKitURIRequest* request = webkit_download_get_request(download))
    ctx->url = webkit_uri_request_get_uri(request);
  // The context lives exactly as long as the download object.
  g_object_set_data_full(G_OBJECT(download), "quorvane-download", ctx, free_context);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), ctx);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), ctx);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), ctx);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), ctx);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), ctx);
}

}  // namespace

void connect_downloads(GtkEngine& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace quorvane::gtk
