"""A test stand-in for the desktop's notification server on the session bus.

Each org.freedesktop.Notifications.Notify call is printed as one JSON line on stdout
({"id": ..., "summary": ..., "body": ..., "actions": [...]}). A line "click <id>" on stdin
clicks that notification the way a notification server does: ActionInvoked with the "default"
action, then NotificationClosed."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        nid = int(replaces_id) or self.next_id
        self.next_id = max(self.next_id, nid) + 1
        print(json.dumps({"id": nid, "app": str(app_name), "summary": str(summary),
                          "body": str(body), "actions": [str(a) for a in actions]}), flush=True)
        return nid

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 - keeps the name
    server = Notifications(bus)

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            GLib.MainLoop().quit()
            return False
        parts = line.split()
        if len(parts) == 2 and parts[0] == "click":
            server.ActionInvoked(int(parts[1]), "default")
            server.NotificationClosed(int(parts[1]), 2)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
