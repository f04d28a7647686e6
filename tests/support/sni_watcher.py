"""A StatusNotifierWatcher of the test's own on the session bus, the part of a
desktop panel that status icons register with, and a reader of the items
that register.

    from sni_watcher import Watcher, Item

    with Watcher() as watcher:            # owns org.kde.StatusNotifierWatcher
        ... start the program ...
        service, path = watcher.wait_for_item()
        item = Item(service, path)
        item.prop("Status"), item.prop("IconName"), item.prop("Title")
        item.menu_labels()                # {"Start Recording": (id, enabled), ...}
        item.click("Stop Recording")      # as the panel does when the user picks it

The watcher runs as a child process with a GLib main loop of its own; it
prints a line for each registration, which the test reads. Item calls are
plain synchronous D-Bus calls from the test. Needs python3-gi.
"""

import json
import os
import select
import subprocess
import sys
import time

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

INTROSPECTION = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def _serve():
    """The child: own the name, answer registrations, report them."""
    loop = GLib.MainLoop()
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def report(kind, **fields):
        print(json.dumps({"kind": kind, **fields}), flush=True)

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            # An item names itself by its object path on the caller's connection.
            arg = params.unpack()[0]
            service, item_path = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append(f"{service}{item_path}")
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (items[-1],)))
            report("item", service=service, path=item_path)
        invocation.return_value(None)

    def on_get(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_bus(connection, name):
        connection.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_get, None)

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: report("owned"), lambda *_: report("lost"))
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: loop.quit() or False)
    loop.run()


class Watcher:
    """The watcher as a child process, for as long as the block runs."""

    def __init__(self):
        self._process = None
        self._pending = ""

    def __enter__(self):
        self._process = subprocess.Popen([sys.executable, os.path.abspath(__file__)], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True, bufsize=1)
        self._wait("owned", 20)
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self._process is None:
            return
        self._process.stdin.close()
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()
        self._process = None

    def _wait(self, kind, timeout):
        # The child's lines are read from its pipe into a buffer of our own:
        # a buffered readline would take two lines that came together and
        # leave the second where select() no longer sees it.
        deadline = time.monotonic() + timeout
        fd = self._process.stdout.fileno()
        while True:
            while "\n" in self._pending:
                line, self._pending = self._pending.split("\n", 1)
                event = json.loads(line)
                if event["kind"] == kind:
                    return event
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([fd], [], [], min(left, 0.1))
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    break
                self._pending += chunk.decode()
        raise AssertionError(f"the watcher saw no {kind!r} within {timeout} s")

    def wait_for_item(self, timeout=20):
        """(bus name, object path) of the next item that registers."""
        event = self._wait("item", timeout)
        return event["service"], event["path"]


class Item:
    """One registered StatusNotifierItem, read as a panel reads it."""

    def __init__(self, service, path):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.service, self.path = service, path

    def _call(self, path, interface, method, args, reply):
        return self.bus.call_sync(self.service, path, interface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def prop(self, name):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, name)), "(v)")[0]

    def _menu(self):
        return self.prop("Menu")

    def menu_labels(self):
        """{label: (id, enabled)} of the menu's top-level items."""
        _, layout = self._call(self._menu(), MENU_INTERFACE, "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = {}
        for child in layout[2]:
            item_id, props, _ = child
            if props.get("type") == "separator" or "label" not in props:
                continue
            items[props["label"]] = (item_id, props.get("enabled", True))
        return items

    def click(self, label):
        """Activate a menu item as the panel does when the user picks it."""
        item_id, enabled = self.menu_labels()[label]
        if not enabled:
            raise AssertionError(f"the menu item {label!r} is disabled")
        self._call(self._menu(), MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), "()")


if __name__ == "__main__":
    _serve()
