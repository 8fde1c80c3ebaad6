#!/usr/bin/python3
# A stand-in for mutter's remote-desktop interface that acts on every call
# at once but answers each DELAY_MS late (with "events", only the calls that
# post events; the session's own at once): a GNOME slow to answer. It owns
# org.gnome.Mutter.RemoteDesktop on the session bus DBUS_SESSION_BUS_ADDRESS
# names, writes "ready" to standard output once it does, and appends each
# key call to CALLS_FILE as it comes: "MS KEYSYM down|up", MS its
# monotonic time in milliseconds.
#
#   slow_mutter.py DELAY_MS CALLS_FILE [events]
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

delay_ms = int(sys.argv[1])
calls = open(sys.argv[2], "a", buffering=1)
events_only = sys.argv[3:] == ["events"]

NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = "/org/gnome/Mutter/RemoteDesktop/Session/u1"
INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.gnome.Mutter.RemoteDesktop">
    <method name="CreateSession"><arg name="session_path" type="o" direction="out"/></method>
  </interface>
  <interface name="org.gnome.Mutter.RemoteDesktop.Session">
    <method name="Start"/>
    <method name="Stop"/>
    <method name="NotifyKeyboardKeysym">
      <arg name="keysym" type="u" direction="in"/><arg name="state" type="b" direction="in"/>
    </method>
    <method name="NotifyPointerAxisDiscrete">
      <arg name="axis" type="u" direction="in"/><arg name="steps" type="i" direction="in"/>
    </method>
  </interface>
</node>""")


def answer_later(invocation, value, late):
    def answer():
        invocation.return_value(value)
        return False
    GLib.timeout_add(delay_ms if late else 0, answer)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "NotifyKeyboardKeysym":
        keysym, down = parameters.unpack()
        calls.write("%d %d %s\n" % (time.monotonic() * 1000, keysym, "down" if down else "up"))
    late = method.startswith("Notify") or not events_only
    answer_later(invocation, GLib.Variant("(o)", (SESSION,)) if method == "CreateSession" else None,
                 late)


def on_bus(connection, name):
    connection.register_object("/org/gnome/Mutter/RemoteDesktop", INTERFACES.interfaces[0],
                               on_call, None, None)
    connection.register_object(SESSION, INTERFACES.interfaces[1], on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *_: sys.exit(1))
GLib.MainLoop().run()
