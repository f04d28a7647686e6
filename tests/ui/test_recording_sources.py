"""What a recording covers when the source is a monitor or a picked window,
on a two-monitor Xorg (dummy driver): the monitor's rectangle whatever the
preset, and the clicked window at its even size."""

import os
import time
import unittest

from scene import Scene
from test_recording_support import (SAVE_TITLE, Recording, RecordingTestCase, answer_save, decoded_frame,
                                    dialog_gone, near, pixel, probe, recordings, recordings_dir, stream)
from vireskal_ui import run, wait_for

# DUMMY0 is 1920 x 1080 at the origin; DUMMY1 is switched on to its right.
SECOND_MONITOR = ("DUMMY1", 1920, 0, 1280, 1024)
BACKGROUND = (30, 30, 30)
ON_SECOND_MONITOR = ("yellow", 1920 + 300, 200, 300, 200, (255, 255, 0))
# An odd size: the recording takes one pixel off each.
PICKED = ("picked", 1000, 300, 401, 301, (0, 200, 255))
PICK_PROMPT = "Please click on the window you wish to record..."
SECONDS = 1.0


def xrandr(*args):
    run(["xrandr", *args])


class Sources(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        scene = Scene().fill(BACKGROUND)
        for name, x, y, width, height, colour in (ON_SECOND_MONITOR, PICKED):
            scene.window(name, x, y, width, height, colour)
        return scene

    @classmethod
    def setUpClass(cls):
        name, x, y, width, height = SECOND_MONITOR
        xrandr("--addmode", name, f"{width}x{height}")
        xrandr("--output", name, "--mode", f"{width}x{height}", "--pos", f"{x}x{y}")
        # The dummy driver's server rebuilds the monitor list that GDK reads
        # only when someone asks for it.
        xrandr("--listmonitors")
        super().setUpClass()

    def save(self, name):
        answer_save(self.prog, self.prog.dialog(SAVE_TITLE), "Save", name)
        wait_for(lambda: dialog_gone(self.prog), 10, "the save dialog to close")
        return os.path.join(recordings_dir(), name)

    def choose(self, caption, item):
        self.prog.select_item(self.prog.combo_right_of(caption), item)

    def test_monitor_gives_its_rectangle_whatever_the_preset(self):
        name, _, _, width, height = SECOND_MONITOR
        self.choose("Capture Source:", name)
        self.choose("Capture Resolution:", "480p")
        recording = Recording(self.prog)
        recording.record(SECONDS)
        path = self.save("monitor.mp4")
        video = stream(probe(path), "video")
        self.assertEqual((video["width"], video["height"]), (width, height))
        frame = decoded_frame(path, SECONDS / 2)
        _, x, y, w, h, colour = ON_SECOND_MONITOR
        inside = pixel(frame, x - SECOND_MONITOR[1] + w // 2, y - SECOND_MONITOR[2] + h // 2)
        self.assertTrue(near(inside, colour), f"{inside} where the window on {name} is")
        corner = pixel(frame, width - 10, height - 10)
        self.assertTrue(near(corner, BACKGROUND), f"{corner} instead of the background")

    def test_picked_window_at_its_even_size(self):
        self.choose("Capture Source:", "Window")
        self.choose("Capture Resolution:", "Full")
        before = set(recordings())
        self.prog.click(self.prog.toggle("Start Recording"))
        wait_for(lambda: PICK_PROMPT in self.prog.stdout(), 10, "the request to click a window")
        # The pick waits for a button press on the root window's pointer grab.
        time.sleep(0.3)
        _, x, y, width, height, colour = PICKED
        run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"])
        wait_for(lambda: set(recordings()) - before, 10, "the recording's file")
        self.prog.toggle("Stop Recording")
        time.sleep(SECONDS)
        self.prog.click(self.prog.toggle("Stop Recording"))
        path = self.save("window.mp4")
        video = stream(probe(path), "video")
        self.assertEqual((video["width"], video["height"]), (width - 1, height - 1))
        frame = decoded_frame(path, SECONDS / 2)
        for at in ((4, 4), ((width - 1) // 2, (height - 1) // 2), (width - 6, height - 6)):
            with self.subTest(at=at):
                self.assertTrue(near(pixel(frame, *at), colour), f"{pixel(frame, *at)} instead of {colour}")

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
