"""A test stand-in for the desktop's notification server on the session bus.

Each org.freedesktop.Notifications.Notify call is printed as one JSON line on stdout
({"id": ..., "summary": ..., "body": ..., "actions": [...]}). A line "click <id>" on stdin
clicks that notification the way a notification server does: ActionInvoked with the "default"
action, then NotificationClosed. With an argument SECONDS it is a busy server: every call is
answered only after that long."""

import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, answer_after):
        super().__init__(bus, PATH)
        self.next_id = 1
        self.answer_after = answer_after

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        time.sleep(self.answer_after)
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        time.sleep(self.answer_after)
        return ("stand-in", "tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        time.sleep(self.answer_after)
        nid = int(replaces_id) or self.next_id
        self.next_id = max(self.next_id, nid) + 1
        print(json.dumps({"id": nid, "app": str(app_name), "summary": str(summary),
                          "body": str(body), "actions": [str(a) for a in actions]}), flush=True)
        return nid

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        time.sleep(self.answer_after)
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
    server = Notifications(bus, float(sys.argv[1]) if len(sys.argv) > 1 else 0.0)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        parts = line.split()
        if len(parts) == 2 and parts[0] == "click":
            server.ActionInvoked(int(parts[1]), "default")
            server.NotificationClosed(int(parts[1]), 2)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
