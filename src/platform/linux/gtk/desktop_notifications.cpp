// The site's desktop notifications, sent to the desktop's notification server
// (org.freedesktop.Notifications on the session bus) by this program rather than by the engine.
//
// The engine's own sender asks the server for its capabilities once, synchronously on the main
// thread and with a timeout of a few milliseconds, and gives up notifications for the rest of the
// process when that answer is late: one busy moment of the desktop's notification server at the
// first notification, and the program never shows another. Here every call is asynchronous with
// the bus's ordinary timeout, and nothing is asked first: the desktop's notification protocol lets
// a client send its body and actions to any server, which is free to ignore them.
//
// A click on the notification (its "default" action) is handed to the engine, which tells the
// page and emits the notification's "clicked" signal; the server closing it tells the page too;
// the page closing it (or replacing it by tag) withdraws it from the server.

#include <memory>
#include <vector>

#include "platform/linux/gtk/adapter.h"

namespace quorvane::gtk {
namespace {

constexpr const char* SERVER = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
constexpr const char* SERVER_INTERFACE = "org.freedesktop.Notifications";

struct Shown {
  WebKitNotification* notification;  // a reference of our own
  guint32 id = 0;                    // the server's, once Notify has answered
  gulong closed_handler = 0;

  ~Shown() {
    if (closed_handler != 0)
      g_signal_handler_disconnect(notification, closed_handler);
    g_object_unref(notification);
  }
};

// One per process: the session bus once it is there, and the notifications the server shows.
struct Sender {
  GDBusConnection* bus = nullptr;
  std::vector<std::shared_ptr<Shown>> shown;

  std::shared_ptr<Shown> take(const Shown* entry) {
    for (auto it = shown.begin(); it != shown.end(); ++it) {
      if (it->get() == entry) {
        auto found = *it;
        shown.erase(it);
        return found;
      }
    }
    return nullptr;
  }

  bool has(const Shown* entry) const {
    for (const auto& e : shown) {
      if (e.get() == entry)
        return true;
    }
    return false;
  }

  Shown* with_id(guint32 id) {
    for (const auto& entry : shown) {
      if (entry->id != 0 && entry->id == id)
        return entry.get();
    }
    return nullptr;
  }
};

Sender& sender() {
  static auto* s = new Sender;
  return *s;
}

void close_on_server(guint32 id) {
  if (sender().bus == nullptr || id == 0)
    return;
  g_dbus_connection_call(sender().bus, SERVER, SERVER_PATH, SERVER_INTERFACE, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* signal, GVariant* parameters, gpointer) {
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (Shown* entry = sender().with_id(id); entry != nullptr && g_strcmp0(action, "default") == 0)
      webkit_notification_clicked(entry->notification);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (auto entry = sender().take(sender().with_id(id))) {
      // Off the list first, so the engine's "closed" does not ask the server to close it again.
      g_signal_handler_disconnect(entry->notification, entry->closed_handler);
      entry->closed_handler = 0;
      webkit_notification_close(entry->notification);
    }
  }
}

void on_notify_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Shown>> entry(static_cast<std::shared_ptr<Shown>*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer == nullptr) {
    g_warning("Could not show a desktop notification: %s", error->message);
    g_error_free(error);
    sender().take(entry->get());
    return;
  }
  g_variant_get(answer, "(u)", &(*entry)->id);
  g_variant_unref(answer);
  // Closed by the page while the server was answering: withdraw it now.
  if (!sender().has(entry->get()))
    close_on_server((*entry)->id);
}

void notify(const std::shared_ptr<Shown>& entry) {
  WebKitNotification* n = entry->notification;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is the click on the notification itself; the label is shown only by servers that
  // show the default action as a button.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (const char* id = g_get_prgname())  // the desktop entry is named after it
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(id));
  const char* app = g_get_application_name();
  const char* title = webkit_notification_get_title(n);
  const char* body = webkit_notification_get_body(n);
  g_dbus_connection_call(sender().bus, SERVER, SERVER_PATH, SERVER_INTERFACE, "Notify",
                         g_variant_new("(susssasa{sv}i)", app ? app : "", 0u, "",
                                       title ? title : "", body ? body : "", &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_notify_answer, new std::shared_ptr<Shown>(entry));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Shown>> entry(static_cast<std::shared_ptr<Shown>*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_warning("Could not show a desktop notification: %s", error->message);
    g_error_free(error);
    sender().take(entry->get());
    return;
  }
  Sender& s = sender();
  if (s.bus == nullptr) {
    s.bus = bus;
    for (const char* signal : {"ActionInvoked", "NotificationClosed"})
      g_dbus_connection_signal_subscribe(bus, SERVER, SERVER_INTERFACE, signal, SERVER_PATH,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal,
                                         nullptr, nullptr);
  } else {
    g_object_unref(bus);
  }
  // Closed by the page before the bus was there: nothing to show.
  if (!s.has(entry->get()))
    return;
  notify(*entry);
}

}  // namespace

void show_desktop_notification(WebKitNotification* notification) {
  auto entry = std::make_shared<Shown>();
  entry->notification = WEBKIT_NOTIFICATION(g_object_ref(notification));
  // The list holds what is still open; a call on its way keeps its own reference, and finds the
  // entry gone from the list if the page closed it meanwhile.
  sender().shown.push_back(entry);
  entry->closed_handler =
      g_signal_connect(notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) {
                         auto* shown = static_cast<Shown*>(data);
                         if (auto entry = sender().take(shown))
                           close_on_server(entry->id);
                       }),
                       entry.get());
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new std::shared_ptr<Shown>(entry));
}

}  // namespace quorvane::gtk
