// Handing URLs and files to the desktop: GIO's default handler for a URL's scheme, and the file
// manager's D-Bus interface to show a file selected in its folder. Built into the opener module
// (opener_module.h); the program reaches these through opener_loader.cpp.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "os/os.h"

namespace quorvane::os {
namespace {

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<gchar, GFreeDeleter>;

Expected<void> launch_default_for_uri(const char* uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &raw)) {
    ErrorPtr error(raw);
    return fail(ErrorKind::Platform,
                std::string("no handler could open the URL: ") + (error ? error->message : "?"));
  }
  return {};
}

// When no file manager answers on D-Bus, the folder itself is opened instead.
void open_folder_instead(const std::string& folder_uri) {
  (void)launch_default_for_uri(folder_uri.c_str());
}

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> folder_uri(static_cast<std::string*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  ErrorPtr error(raw);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  open_folder_instead(*folder_uri);
}

}  // namespace

Expected<void> open_with_default_handler(std::string_view url) {
  const std::string text(url);
  // Text with a NUL in it would reach the handler cut short; refuse it whole.
  if (text.find('\0') != std::string::npos)
    return fail(ErrorKind::Invalid, "the URL contains a NUL character");
  return launch_default_for_uri(text.c_str());
}

Expected<void> reveal_in_file_manager(const std::filesystem::path& file) {
  const std::filesystem::path absolute =
      file.is_absolute() ? file : std::filesystem::absolute(file);
  GError* raw = nullptr;
  CharPtr file_uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
  ErrorPtr file_error(raw);
  raw = nullptr;
  CharPtr folder_uri(g_filename_to_uri(absolute.parent_path().c_str(), nullptr, &raw));
  ErrorPtr folder_error(raw);
  if (!file_uri || !folder_uri)
    return fail(ErrorKind::Invalid, "the path cannot be written as a file URI");

  raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr bus_error(raw);
  if (!bus)
    return launch_default_for_uri(folder_uri.get());

  const gchar* uris[] = {file_uri.get(), nullptr};
  // Asynchronous, so a file manager that is slow to start never holds up the window; the fallback
  // runs from the reply.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items_done, new std::string(folder_uri.get()));
  g_object_unref(bus);
  return {};
}

}  // namespace quorvane::os
