#!/usr/bin/python3
"""A desktop notification service that records, for the end-to-end tests.

It owns org.freedesktop.Notifications on the session bus, as a desktop's
notification daemon does, and speaks JSON lines: one line on stdout per
notification it is asked to show ({"notify": {"id", "app_name", "summary",
"body", "actions", "hints"}}) or to close ({"closed": id}), and for each
request on stdin ({"id", "op", ...}) one answer ({"id", "ok"}).
Requests: "invoke" (notification, action): the user chose the action, as a
click on the notification invokes "default".
"""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

INTROSPECTION = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
  </interface>
</node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
next_id = [1]


def say(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def hint_value(name, value):
    # The image's pixels are not worth a line: its size says it is there.
    if name == "image-data":
        width, height, _rowstride, alpha, bits, channels, data = value
        return {"width": width, "height": height, "alpha": alpha, "bits": bits, "channels": channels, "bytes": len(data)}
    return value


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "Notify":
        app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces or next_id[0]
        next_id[0] = max(next_id[0], nid) + 1
        invocation.return_value(GLib.Variant("(u)", (nid,)))
        say({"notify": {"id": nid, "app_name": app_name, "app_icon": icon, "summary": summary, "body": body,
                        "actions": actions, "hints": {k: hint_value(k, v) for k, v in hints.items()},
                        "timeout": timeout}})
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        invocation.return_value(None)
        connection.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        say({"closed": nid})
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "icon-static"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("recorder", "tests", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    request = json.loads(line)
    if request["op"] == "invoke":
        bus.emit_signal(None, PATH, NAME, "ActionInvoked",
                        GLib.Variant("(us)", (request["notification"], request["action"])))
        say({"id": request["id"], "ok": True})
    else:
        say({"id": request["id"], "ok": False, "error": "unknown op"})
    return True


node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
bus.register_object(PATH, node.interfaces[0], on_call, None, None)


def on_name(connection, name):
    say({"serving": name})


Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, on_name, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
loop = GLib.MainLoop()
loop.run()
