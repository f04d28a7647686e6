"""The real control window as a screen reader and a window manager see it:
title, toggle buttons, lists, the frame-rate control, the status line, the
window's hints, its colours on screen, and a clean exit when it is closed."""

import os
import unittest

from vireskal_ui import Program, extents, run, screenshot, states, wait_for, window_geometry
import vireskal_ui

# Caption -> (items, selected item). Xvfb's one output is named "screen".
LISTS = {
    "Capture Source:": (["All", "Window", "Region", "screen"], None),
    "Encoding Quality:": (["Low", "Medium", "High"], "Medium"),
    "Capture Resolution:": (["Full", "1080p", "720p", "480p"], "Full"),
    "Audio Codec:": (["AAC", "PCM", "Opus"], "AAC"),
    "Webcam Resolution:": (["Default", "640x480"], "Default"),
    "Audio Input:": (["Microphone", "Desktop sound", "Microphone and desktop"], "Microphone"),
    "Delay:": (["Off", "3 s", "5 s", "10 s"], "Off"),
    "Stop after:": (["Off", "1 min", "5 min", "10 min", "30 min", "60 min"], "Off"),
    "Tracks:": (["Mixed", "Separate", "Both"], "Mixed"),
    "Camera corner:": (["Top left", "Top right", "Bottom left", "Bottom right"], "Bottom right"),
    "Camera size:": (["15%", "25%", "35%"], "25%"),
    # Without a sound server: the defaults alone.
    "Microphone:": (["Default"], "Default"),
    "Desktop output:": (["Default output"], "Default output"),
}
# Caption -> (value, minimum, maximum) of a slider, in dB.
VOLUMES = {
    "Microphone volume:": (0.0, -30.0, 10.0),
    "Desktop volume:": (0.0, -30.0, 10.0),
}

STATUS_LINE = "Video Info: (Elapsed Time, File Size, etc.)"
CAPTIONS = list(LISTS) + list(VOLUMES) + ["FPS:"]
# Each volume's value beside its slider.
VALUES = ["0 dB"] * len(VOLUMES)
# Each input's meter: its caption and its words, at rest.
METER_LABELS = ["Microphone", "\u2014", "Desktop sound", "\u2014"]

TOOLTIPS = {
    "Encoding Quality:": "Controls video encoding quality (bitrate, etc.)",
    "Capture Resolution:": "Sets the output dimensions for recording",
    "Delay:": "Seconds between the start and the first frame",
    "Stop after:": "The recorded length at which the recording stops by itself, in minutes",
    "Tracks:": "With the microphone and desktop sound: their mix, each in a track of its own, or both",
    "Microphone:": "The sound server's source recorded as the microphone",
    "Desktop output:": "The output whose sound is recorded as the desktop sound",
    "Microphone volume:": "The microphone's level in the mix, in dB",
    "Desktop volume:": "The desktop sound's level in the mix, in dB",
    "Camera size:": "The camera's share of the recording's width",
}


def pixel(path, x, y):
    """The colour of one pixel of a PNG as "RRGGBB"."""
    return run(["convert", path, "-format", f"%[hex:p{{{x},{y}}}]", "info:"]).strip()


class ControlWindow(unittest.TestCase):
    # One program for the whole class; the numbered tests run in order and the
    # last one closes the window.

    @classmethod
    def setUpClass(cls):
        cls.prog = Program().start()
        cls.prog.frame()

    @classmethod
    def tearDownClass(cls):
        cls.prog.__exit__(None, None, None)

    def test_1_one_window_titled_vireskal(self):
        frames = self.prog.find_all("frame")
        self.assertEqual([f.name for f in frames], ["Vireskal"])

    def test_2_toggle_buttons_labels_and_states(self):
        # The four across the top, and the sound check beside the meters.
        labels = ["Start Recording", "Pause", "Camera On", "Audio On", "Test Sound"]
        self.assertEqual(self.prog.toggle_labels(), labels)
        pressed = {label: self.prog.is_pressed(self.prog.toggle(label)) for label in labels}
        self.assertEqual(pressed, {"Start Recording": False, "Pause": False, "Camera On": False, "Audio On": True,
                                   "Test Sound": False})
        self.assertNotIn("sensitive", states(self.prog.toggle("Pause")))

    def test_3_every_list_with_items_and_selection(self):
        self.assertEqual(len(self.prog.combos()), len(LISTS))
        for caption, (items, selected) in LISTS.items():
            with self.subTest(caption):
                combo = self.prog.combo_right_of(caption)
                self.assertEqual(combo.getRoleName(), "combo box")
                self.assertEqual(self.prog.combo_items(combo), items)
                self.assertEqual(self.prog.combo_selection(combo), selected)

    def test_3b_volumes_named_with_range_and_value(self):
        for caption, (value, minimum, maximum) in VOLUMES.items():
            with self.subTest(caption):
                slider = self.prog.find("slider", caption[:-1])
                self.assertEqual(self.prog.spin_value(slider)[:3], (value, minimum, maximum))

    def test_4_frame_rate_value_bounds_and_step(self):
        spin = self.prog.combo_right_of("FPS:")
        self.assertEqual(spin.getRoleName(), "spin button")
        self.assertEqual(self.prog.spin_value(spin), (30.0, 15.0, 60.0, 1.0))
        self.assertEqual(self.prog.text_of(spin), "30")
        for asked, kept in ((100, 60.0), (7, 15.0), (42, 42.0), (30, 30.0)):
            self.prog.set_spin_value(spin, asked)
            wait_for(lambda: self.prog.spin_value(spin)[0] == kept, 10, f"{asked} to read as {kept}")

    def test_5_status_line_and_captions(self):
        self.assertEqual(sorted(self.prog.label_texts()), sorted(CAPTIONS + VALUES + METER_LABELS))
        self.assertEqual([self.prog.text_of(bar) for bar in self.prog.find_all("status bar")], [STATUS_LINE])
        for caption, tooltip in TOOLTIPS.items():
            with self.subTest(caption):
                self.assertEqual(self.prog.find("label", caption).description, tooltip)

    def test_5b_every_setting_in_the_grid_above_the_status_line(self):
        # Captions share the grid's columns; none is left below the status
        # line and the preview's band.
        status_top = extents(self.prog.find("status bar"))[1]
        columns = {extents(self.prog.find("label", caption))[0] for caption in CAPTIONS}
        self.assertEqual(len(columns), 2, columns)
        for caption in CAPTIONS:
            with self.subTest(caption):
                _, y, _, height = extents(self.prog.find("label", caption))
                self.assertLess(y + height, status_top)

    def test_6_window_hints_size_and_place(self):
        window = self.prog.window_id()
        props = run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "WM_PROTOCOLS"])
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", props)
        self.assertIn("_NET_WM_STATE_ABOVE", props)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
        self.assertIn("WM_DELETE_WINDOW", props)
        # No "eDP-1" on Xvfb: the primary monitor at (0, 0) gives (100, 100).
        self.assertEqual(window_geometry(window), (100, 100, 800, 600))

    def test_7_theme_colours_on_screen(self):
        shot = screenshot(os.path.join(self.prog.workdir, "window.png"))
        # Inside the grid's 10-pixel border only the window background shows.
        self.assertEqual(pixel(shot, 104, 104), "735290")
        self.assertEqual(pixel(shot, 100 + 799 - 4, 100 + 599 - 4), "735290")

    def test_8_toggle_buttons_toggle(self):
        # Found by position so that a handler that relabels the button does not matter.
        audio = max(self.prog.find_all("toggle button"), key=lambda b: b.queryComponent().getExtents(0).x)
        for expected in (False, True):
            self.prog.click(audio)
            wait_for(lambda: self.prog.is_pressed(audio) == expected, 10, f"audio pressed={expected}")

    def test_9_closing_the_window_ends_the_program_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())
        self.assertEqual(self.prog.stdout(), "")
        self.assertEqual(self.prog.stderr(), "")


if __name__ == "__main__":
    vireskal_ui.main()
