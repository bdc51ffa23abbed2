#!/usr/bin/python3
"""A StatusNotifierWatcher with a panel's eyes, for the end-to-end tests.

It owns the watcher name on the session bus, takes items' registrations and
reads or clicks the registered item the way a panel does. It speaks JSON
lines: one line on stdout per registration ({"registered": name}), and for
each request on stdin ({"id", "op", ...}) one answer ({"id", "ok", "value"} or
{"id", "ok": false, "error"}).
Requests: "property" (name), "layout", "click" (item id), "activate" (x, y:
a click on the icon itself).
"""

import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

INTROSPECTION = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # bus names of the registered items, newest last


def say(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item may name itself by object path; then its sender is the service.
        name = sender if service.startswith("/") else service
        items.append(name)
        invocation.return_value(None)
        connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (name,)))
        say({"registered": name})
    else:
        invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def call(dest, path, interface, method, args, reply_type):
    return bus.call_sync(dest, path, interface, method, args, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def item_property(name):
    return call(items[-1], ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (ITEM, name)), "(v)")[0]


def entry(node):
    """One layout node as {id, its properties, children}."""
    index, props, children = node
    return {"id": index, **props, "children": [entry(child) for child in children]}


def answer(request):
    if not items:
        raise RuntimeError("no item registered")
    op = request["op"]
    if op == "property":
        return item_property(request["name"])
    if op == "layout":
        revision, layout = call(items[-1], item_property("Menu"), MENU, "GetLayout",
                                GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return {"revision": revision, "root": entry(layout)}
    if op == "click":
        call(items[-1], item_property("Menu"), MENU, "Event",
             GLib.Variant("(isvu)", (request["item"], "clicked", GLib.Variant("s", ""), 0)), "()")
        return None
    if op == "activate":
        call(items[-1], ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (request["x"], request["y"])), "()")
        return None
    raise RuntimeError("unknown request " + op)


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    request = json.loads(line)
    try:
        say({"id": request["id"], "ok": True, "value": answer(request)})
    except Exception as error:  # every failure goes back to the test as text
        say({"id": request["id"], "ok": False, "error": str(error)})
    return True


node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_property, None)
Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, lambda *a: say({"watching": True}), None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
loop = GLib.MainLoop()
loop.run()
