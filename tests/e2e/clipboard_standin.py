"""Another program on the desktop that has copied a text: it owns the display's clipboard with the
text of its first argument, prints "ready" and keeps the clipboard until it is ended."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_text(sys.argv[1], -1)
clipboard.store()
print("ready", flush=True)
Gtk.main()
