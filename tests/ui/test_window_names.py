"""The controls of the real window as a screen reader and a keyboard user meet
them: every list and the frame-rate control is named by its caption (not by
its current value), points at the caption through a labelled-by relation, and
is reached with Alt and the caption's underlined letter; Tab reaches every
list, and what gets the focus then tells the caption and the value; the
status line is a status bar."""

import time
import unittest

import pyatspi
from gi.repository import GLib

import vireskal_ui
from vireskal_ui import Program, fresh, states, wait_for

# Caption -> (mnemonic key, role of the control, the control's items or None).
# Xvfb's one output is named "screen".
CAPTIONS = {
    "Capture Source:": ("alt+s", "combo box", ["All", "Window", "Region", "screen"]),
    "Encoding Quality:": ("alt+q", "combo box", ["Low", "Medium", "High"]),
    "Capture Resolution:": ("alt+r", "combo box", ["Full", "1080p", "720p", "480p"]),
    "FPS:": ("alt+f", "spin button", None),
    "Audio Codec:": ("alt+c", "combo box", ["AAC", "PCM", "Opus"]),
    "Webcam Resolution:": ("alt+w", "combo box", ["Default", "640x480"]),
    "Audio Input:": ("alt+i", "combo box", ["Microphone", "Desktop sound", "Microphone and desktop"]),
    "Delay:": ("alt+d", "combo box", ["Off", "3 s", "5 s", "10 s"]),
}
# The list that takes a typed length: its mnemonic lands in its entry.
STOP_AFTER = "Stop after:"
HIDE = "Hide window while recording"


# More presses of Tab than the window has controls: every one is reached.
TAB_PRESSES = 16


class FocusEvents:
    """What a screen reader hears about: each accessible that gains the focus,
    as (role, name) in order, while the block runs."""

    def __init__(self):
        self.focused = []

    def _on_focus(self, event):
        if event.detail1:
            self.focused.append((event.source.getRoleName(), event.source.name))

    def __enter__(self):
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")
        return self

    def __exit__(self, *exc):
        pyatspi.Registry.deregisterEventListener(self._on_focus, "object:state-changed:focused")
        return False

    @staticmethod
    def pump(seconds):
        """Lets the events that arrived be delivered (they come through the main loop)."""
        context = GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while context.pending():
                context.iteration(False)
            time.sleep(0.01)


def targets(accessible, relation):
    """The accessibles that `accessible` points at through one kind of relation."""
    found = []
    for entry in fresh(accessible).getRelationSet():
        if entry.getRelationType() == relation:
            found += [entry.getTarget(i) for i in range(entry.getNTargets())]
    return found


class ControlNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prog = Program().start()
        cls.frame = cls.prog.frame()

    @classmethod
    def tearDownClass(cls):
        cls.prog.__exit__(None, None, None)

    def control(self, caption):
        return self.prog.combo_right_of(caption)

    def test_1_every_control_is_named_by_its_caption(self):
        for caption, (_, role, _) in CAPTIONS.items():
            with self.subTest(caption):
                control = self.control(caption)
                self.assertEqual(control.getRoleName(), role)
                self.assertEqual(control.name, caption.rstrip(":"))

    def test_2_labelled_by_points_at_the_caption_and_back(self):
        for caption in CAPTIONS:
            with self.subTest(caption):
                control = self.control(caption)
                label = self.prog.find("label", caption)
                self.assertEqual(targets(control, pyatspi.RELATION_LABELLED_BY), [label])
                self.assertEqual(targets(label, pyatspi.RELATION_LABEL_FOR), [control])

    def test_3_the_name_stays_when_the_value_changes(self):
        quality = self.control("Encoding Quality:")
        self.prog.select_item(quality, "High")
        self.assertEqual(fresh(quality).name, "Encoding Quality")
        self.prog.select_item(quality, "Medium")
        spin = self.control("FPS:")
        self.prog.set_spin_value(spin, 42)
        wait_for(lambda: self.prog.spin_value(spin)[0] == 42, 10, "the frame rate to read 42")
        self.assertEqual(fresh(spin).name, "FPS")
        self.prog.set_spin_value(spin, 30)

    def press(self, key):
        self.prog.xdotool("windowfocus", "--sync", self.prog.window_id())
        self.prog.xdotool("key", key)

    def test_4_each_mnemonic_moves_the_focus_to_its_control(self):
        # The keys that act on the focused control tell where the focus is: Space
        # opens the focused list, Up raises the focused frame rate.
        for caption, (key, role, items) in CAPTIONS.items():
            with self.subTest(caption):
                self.press(key)
                if items is None:
                    spin = self.control(caption)
                    wait_for(lambda: "focused" in states(spin), 10, f"{caption} to have the focus")
                    self.press("Up")
                    wait_for(lambda: self.prog.spin_value(spin)[0] == 31, 10, "the frame rate to step up")
                    self.press("Down")
                    wait_for(lambda: self.prog.spin_value(spin)[0] == 30, 10, "the frame rate to step back")
                else:
                    self.press("space")
                    wait_for(lambda: [item.name for item in self.prog.open_list_items()] == items, 10,
                             f"the list of {caption} to open")
                    self.press("Escape")
                    wait_for(lambda: self.prog.open_list_items() == [], 10, "the list to close")

    def test_5_tab_reaches_each_list_telling_its_caption_and_value(self):
        self.prog.xdotool("windowfocus", "--sync", self.prog.window_id())
        with FocusEvents() as events:
            for _ in range(TAB_PRESSES):
                self.prog.xdotool("key", "Tab")
                events.pump(0.15)
            events.pump(0.5)
        names = {name for _, name in events.focused}
        for caption, (_, role, items) in CAPTIONS.items():
            if role != "combo box":
                continue
            with self.subTest(caption):
                value = self.prog.combo_selection(self.control(caption)) or ""
                told = f"{caption.rstrip(':')}: {value}" if value else caption.rstrip(":")
                self.assertIn(told, names, events.focused)
        self.assertNotIn(("toggle button", ""), events.focused, "an unnamed button got the focus")

    def test_6_the_status_line_is_a_status_bar(self):
        bars = self.prog.find_all("status bar", root=self.frame)
        self.assertEqual([self.prog.text_of(bar) for bar in bars], ["Video Info: (Elapsed Time, File Size, etc.)"])

    def test_7_stop_after_is_named_and_its_mnemonic_lands_in_its_entry(self):
        combo = self.control(STOP_AFTER)
        self.assertEqual((combo.getRoleName(), combo.name), ("combo box", "Stop after"))
        self.assertEqual(targets(combo, pyatspi.RELATION_LABELLED_BY), [self.prog.find("label", STOP_AFTER)])
        entry = self.prog.entry(root=combo)
        self.assertEqual(entry.name, "Stop after")
        self.press("alt+a")
        wait_for(lambda: "focused" in states(entry), 10, "the Stop after entry to have the focus")

    def test_8_the_hide_check_button_toggles_by_its_mnemonic(self):
        check = self.prog.find("check box", HIDE)
        self.assertNotIn("checked", states(check))
        self.press("alt+h")
        wait_for(lambda: "checked" in states(check), 10, "Alt+H to check it")
        self.press("alt+h")
        wait_for(lambda: "checked" not in states(check), 10, "Alt+H to clear it")

    def test_9_closing_the_window_ends_the_program_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())
        self.assertEqual(self.prog.stderr(), "")


if __name__ == "__main__":
    vireskal_ui.main()
