"""The recording indicator in the XEmbed system tray, through the real
program: with no StatusNotifierWatcher on the bus, the icon docks in a tray
host (trayer) on the test's Xvfb when the host appears after the program, its
title (what screen readers and the
tooltip say) follows the recording, and its menu, opened with a click on the
icon, starts and stops the recording."""

import subprocess
import unittest

from test_recording_support import SAVE_TITLE, StillRecordingTestCase, recordings
from vireskal_ui import run, states, wait_for, window_geometry

# No window in the tray is bigger than this.
ICON_SIZE = 64


def tray_host():
    return subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                             "--height", "32", "--SetDockType", "false"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def xembed_mapped(window):
    """Whether the window carries _XEMBED_INFO with its "mapped" flag set."""
    out = run(["xprop", "-id", str(window), "_XEMBED_INFO"], check=False)
    values = out.split("=")[-1].split(",") if "=" in out else []
    return len(values) == 2 and int(values[1].strip(), 0) & 1 == 1


def window_name(window):
    out = run(["xprop", "-id", str(window), "_NET_WM_NAME"])
    return out.split("=", 1)[1].strip().strip('"')


class TrayIcon(StillRecordingTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # After the scene, so that the tray is mapped above it; the program,
        # already running, docks its icon when the tray appears.
        tray = tray_host()

        def stop_tray():
            tray.terminate()
            tray.wait(10)
        cls.addClassCleanup(stop_tray)

    def icon(self):
        """The program's docked tray icon: a small window that the tray embeds."""
        def docked():
            out = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.prog.process.pid),
                       "--name", "Vireskal"], check=False)
            for window in map(int, out.split()):
                _, _, width, height = window_geometry(window)
                if width <= ICON_SIZE and height <= ICON_SIZE and xembed_mapped(window):
                    return window
            return None
        return wait_for(docked, 20, "the program's icon docked in the tray")

    def titled(self, icon, test, timeout=5):
        return wait_for(lambda: test(window_name(icon)) and window_name(icon), timeout, "the icon's title")

    def menu_item(self, label):
        """Open the icon's menu with a click, as the user does, and find `label` in it."""
        x, y, width, height = window_geometry(self.icon())
        self.prog.xdotool("mousemove", x + width // 2, y + height // 2, "click", "3")
        return wait_for(lambda: next((item for item in self.prog.find_all("menu item", label)
                                      if "showing" in states(item)), None), 10, f"the menu item {label!r}")

    def test_1_docks_and_its_menu_starts_and_stops_a_recording(self):
        icon = self.icon()
        self.titled(icon, lambda name: name == "Vireskal")
        self.assertNotIn("sensitive", states(self.menu_item("Pause")))
        self.prog.xdotool("key", "Escape")

        before = set(recordings())
        self.prog.click(self.menu_item("Start Recording"))
        wait_for(lambda: set(recordings()) - before, 10, "the recording's file")
        self.titled(icon, lambda name: name.startswith("Recording 0:0") and name.endswith("\u2014 Vireskal"))
        self.prog.click(self.menu_item("Stop Recording"))
        dialog = self.prog.dialog(SAVE_TITLE, timeout=10)
        self.titled(icon, lambda name: name == "Vireskal")
        self.save("from-the-tray.mp4", dialog)


if __name__ == "__main__":
    unittest.main(verbosity=2)
