#!/usr/bin/python3
# A GTK 3 window with one entry, for the GNOME tests: once the entry has the
# keyboard focus it puts TEXT on the clipboard and writes "ready" to
# READY_FILE; each time the entry's text changes it writes the text to
# ENTRY_FILE (replaced whole, so that a reader sees one text or the other).
#
#   gtk_paste_window.py TEXT READY_FILE ENTRY_FILE
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

text, ready_file, entry_file = sys.argv[1:4]


def write(path, content):
    with open(path + ".new", "w") as file:
        file.write(content)
    os.replace(path + ".new", path)


window = Gtk.Window(title="keypress gtk paste")
window.set_default_size(640, 480)
entry = Gtk.Entry()
window.add(entry)
claimed = False


def on_focus(*_):
    # The clipboard is claimed with the serial of the focus, once.
    global claimed
    if not claimed:
        claimed = True
        Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(text, -1)
        GLib.timeout_add(100, lambda: write(ready_file, "ready") and False)
    return False


entry.connect("focus-in-event", on_focus)
entry.connect("changed", lambda widget: write(entry_file, widget.get_text()))
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
Gtk.main()
