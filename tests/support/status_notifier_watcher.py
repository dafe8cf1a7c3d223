#!/usr/bin/env python3
"""A StatusNotifier watcher with a host, as a panel runs one, on the session bus of the test.

It owns org.kde.StatusNotifierWatcher, reports a host as registered, and for each item that
registers prints one JSON line: {"registered": <service>, "title": ..., "tooltip": <tooltip title>,
"menu": <object path>}. Lines on its standard input act on the last item as a host would:
  activate  - a left click (Activate), then prints {"activated": true}
  menu      - opens the item's menu (AboutToShow, GetLayout) and prints
              {"menu": [{"label": ..., "enabled": ...}, ...]} for every item but separators
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
INTROSPECTABLE = "org.freedesktop.DBus.Introspectable"

# Qt reads the watcher's properties through an interface object built from this description.
WATCHER_XML = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/><arg name="values" type="a{sv}" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="data" type="s" direction="out"/></method>
  </interface>
</node>
"""


def say(value):
    print(json.dumps(value), flush=True)


def fail(error):
    say({"error": str(error)})


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []
        self.item = None  # (bus name, object path) of the last item

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name, or only its object path on the caller's connection.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        self.item = (name, path)
        self.StatusNotifierItemRegistered(name + path)
        # Read the item only after this call has returned: the item's program may wait for it.
        GLib.idle_add(self.describe, service, name, path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(INTROSPECTABLE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        return WATCHER_XML

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def item_object(self):
        return self.bus.get_object(self.item[0], self.item[1], introspect=False)

    def describe(self, service, name, path):
        def described(properties):
            say({
                "registered": service,
                "title": str(properties.get("Title", "")),
                "tooltip": str(properties["ToolTip"][2]) if "ToolTip" in properties else None,
                "menu": str(properties.get("Menu", "")),
            })

        self.bus.get_object(name, path, introspect=False).GetAll(
            ITEM, dbus_interface=PROPERTIES, reply_handler=described, error_handler=fail)
        return False

    def activate(self):
        self.item_object().Activate(0, 0, dbus_interface=ITEM,
                                    reply_handler=lambda: say({"activated": True}), error_handler=fail)

    def open_menu(self):
        def laid_out(revision, layout):
            entries = []
            for child in layout[2]:
                properties = child[1]
                if properties.get("type", "standard") == "separator":
                    continue
                entries.append({"label": str(properties.get("label", "")),
                                "enabled": bool(properties.get("enabled", True))})
            say({"menu": entries})

        def get_layout(*_):
            menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=DBUSMENU,
                           reply_handler=laid_out, error_handler=fail)

        def with_menu_path(menu_path):
            nonlocal menu
            menu = self.bus.get_object(self.item[0], menu_path, introspect=False)
            menu.AboutToShow(0, dbus_interface=DBUSMENU, reply_handler=get_layout, error_handler=fail)

        menu = None
        self.item_object().Get(ITEM, "Menu", dbus_interface=PROPERTIES,
                               reply_handler=with_menu_path, error_handler=fail)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher.StatusNotifierHostRegistered()
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command = line.strip()
        if watcher.item is None:
            fail("no item has registered")
        elif command == "activate":
            watcher.activate()
        elif command == "menu":
            watcher.open_menu()
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    say({"ready": True})
    loop.run()
    del name


if __name__ == "__main__":
    main()
