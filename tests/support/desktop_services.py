"""A desktop's notification server and file manager, as far as the program
talks to them, on the test's private session bus (with-servers --dbus). Each
records what it is asked and answers as the real services do, so a test sees
exactly which calls the program made:

    from desktop_services import DesktopServices

    with DesktopServices() as services:        # both names owned until the block ends
        ...                                    # drive the program
        services.wait_for_call("Notify")       # [{"method": ..., "args": [...]}, ...]

DesktopServices(file_manager=False) leaves org.freedesktop.FileManager1
unowned, as on a desktop without such a file manager. Run as a script, this
file is the service process itself (python3-gi's Gio)."""

import json
import os
import subprocess
import sys
import tempfile
import time

NOTIFICATIONS = "org.freedesktop.Notifications"
FILE_MANAGER = "org.freedesktop.FileManager1"

INTERFACES = {
    NOTIFICATIONS: ("/org/freedesktop/Notifications", """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""),
    FILE_MANAGER: ("/org/freedesktop/FileManager1", """
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""),
}


class DesktopServices:
    def __init__(self, notifications=True, file_manager=True, timeout=10.0):
        self.names = [name for name, wanted in ((NOTIFICATIONS, notifications), (FILE_MANAGER, file_manager))
                      if wanted]
        self.timeout = timeout
        self.log = None
        self.process = None

    def __enter__(self):
        handle, self.log = tempfile.mkstemp(prefix="desktop-calls.", dir=os.environ.get("TEST_TMPDIR"))
        os.close(handle)
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), self.log, *self.names],
                                        stdout=subprocess.PIPE, text=True)
        # The service says "ready" once it owns every name.
        line = self.process.stdout.readline().strip()
        if line != "ready":
            self.__exit__()
            raise AssertionError(f"the desktop services did not start: {line!r}")
        return self

    def __exit__(self, *exc):
        if self.process:
            self.process.terminate()
            self.process.wait()
            self.process.stdout.close()
        if self.log and os.path.exists(self.log):
            os.remove(self.log)
        return False

    def calls(self, method=None):
        """Every call received so far (of `method` only, when given), in order:
        {"method", "args", "sender"} each."""
        with open(self.log, encoding="utf-8") as f:
            received = [json.loads(line) for line in f if line.strip()]
        return [c for c in received if method is None or c["method"] == method]

    def wait_for_call(self, method, count=1, timeout=None):
        """Waits until `method` has been called `count` times; returns those calls."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            found = self.calls(method)
            if len(found) >= count:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(f"{method} was called {len(found)} times, not {count}; "
                                     f"calls: {self.calls()}")
            time.sleep(0.05)


def _serve(log, names):
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    next_id = [0]

    def answer(method):
        if method == "Notify":
            next_id[0] += 1
            return GLib.Variant("(u)", (next_id[0],))
        if method == "GetCapabilities":
            return GLib.Variant("(as)", (["body", "actions"],))
        if method == "GetServerInformation":
            return GLib.Variant("(ssss)", ("test notifications", "vireskal tests", "1", "1.2"))
        return None

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": method, "args": parameters.unpack(), "sender": sender}) + "\n")
        invocation.return_value(answer(method))

    for name in names:
        path, xml = INTERFACES[name]
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        bus.register_object(path, info, on_call, None, None)
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            print(f"could not own {name}", flush=True)
            return 1
    print("ready", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(_serve(sys.argv[1], sys.argv[2:]))
