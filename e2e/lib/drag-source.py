#!/usr/bin/python3
# A desktop program that offers files for dragging, as a file manager does: a small window at the
# given screen position whose button drags the given paths as a text/uri-list.
#   drag-source.py X Y PATH...
# Prints "ready" once the window is on the screen.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

x, y, paths = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]

win = Gtk.Window(title="vorn-drag-source")
win.set_default_size(120, 80)
win.move(x, y)
button = Gtk.Button(label="drag")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.connect("drag-data-get", lambda _w, _ctx, data, _info, _time: data.set_uris([GLib.filename_to_uri(p) for p in paths]))
win.add(button)
win.connect("destroy", Gtk.main_quit)


def ready(*_):
    print("ready", flush=True)
    return False


win.connect("map-event", lambda *_: GLib.timeout_add(100, ready))
win.show_all()
Gtk.main()
