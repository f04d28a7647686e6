"""The screen changes under a recording, on Xorg with the dummy driver: the
recorded monitor switched off stops the recording and keeps its file, with a
notice that names the monitor; the whole screen shrunk goes on at the size it
started with, black where the screen no longer reaches, with one notice. Either
way picture and sound end together, and standard error gets one line per kind
of trouble, not one per frame."""

import os
import re
import time
import unittest

from scene import Scene
from test_recording_support import (SAVE_TITLE, Recording, RecordingTestCase, decoded_frame, near, pixel, probe,
                                    recordings, stream, switch_on_monitor, wait_for_release, wait_for_status)
from vireskal_ui import run

BACKGROUND = (30, 30, 30)
SCREEN = (1280, 720)
SHRUNK = (800, 600)
# Below the shrunk screen, and left of the control window (100, 100, 800 x 600 or wider).
BEYOND = ("beyond", 20, 620, 60, 80, (255, 0, 0))
MONITOR = ("DUMMY1", SCREEN[0], 0, 640, 480)
ON_MONITOR = ("on-monitor", SCREEN[0] + 100, 100, 200, 200, (0, 200, 255))
FRAME = 1.0 / 30
SWITCHED_OFF = re.compile(r"^Recording stopped: the monitor DUMMY1 was switched off or unplugged at 0:0(\d) \u2014 kept (\S+)$")
SHRANK = f"The screen shrank to {SHRUNK[0]}x{SHRUNK[1]}: the picture is black beyond it"


def lay_out_screen(monitor_on):
    run(["xrandr", "--output", "DUMMY0", "--mode", f"{SCREEN[0]}x{SCREEN[1]}"])
    if monitor_on:
        switch_on_monitor(*MONITOR)
    else:
        run(["xrandr", "--output", "DUMMY1", "--off"])


class ScreenChanges(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        scene = Scene().fill(BACKGROUND)
        for name, x, y, width, height, colour in (BEYOND, ON_MONITOR):
            scene.window(name, x, y, width, height, colour)
        return scene

    @classmethod
    def setUpClass(cls):
        # The source list is filled once, when the window is built.
        lay_out_screen(monitor_on=True)
        super().setUpClass()

    def setUp(self):
        self.stderr_before = self.prog.stderr()

    def assert_no_flood(self):
        self.assert_no_repeated_lines(self.prog.stderr()[len(self.stderr_before):])

    def test_a_monitor_switched_off_stops_and_keeps_the_file(self):
        lay_out_screen(monitor_on=True)
        self.choose("Capture Source:", MONITOR[0])
        recording = Recording(self.prog).start()
        time.sleep(1.5)
        switching = time.monotonic()
        run(["xrandr", "--output", MONITOR[0], "--off"])
        off_at = time.monotonic() - recording.started
        shown = SWITCHED_OFF.match(wait_for_status(self.prog, lambda text: SWITCHED_OFF.match(text), 3))
        # The time shown counts from the recording's origin, which lies between
        # the click on Start and the file's appearance, to when the program
        # saw the monitor go, which lies between the switch and the notice.
        self.assertEqual(shown.group(2), recording.path)
        self.assertGreaterEqual(int(shown.group(1)), int(switching - recording.started), shown.group(0))
        self.assertLessEqual(int(shown.group(1)), int(time.monotonic() - recording.clicked), shown.group(0))
        wait_for_release(self.prog)
        self.assertIsNone(self.prog.dialog(SAVE_TITLE, timeout=0))
        self.assertEqual(recordings(), [recording.name])
        info = probe(recording.path)
        self.assertEqual((stream(info, "video")["width"], stream(info, "video")["height"]), MONITOR[3:])
        self.assertAlmostEqual(self.assert_ends_together(recording.path, FRAME), off_at, delta=0.3)
        self.assert_no_flood()
        os.remove(recording.path)

    def test_b_whole_screen_that_shrinks_is_black_beyond_it(self):
        lay_out_screen(monitor_on=False)
        self.addCleanup(lay_out_screen, monitor_on=True)
        self.choose("Capture Source:", "All")
        self.choose("Capture Resolution:", "Full")
        recording = Recording(self.prog).start()
        time.sleep(1.0)
        run(["xrandr", "--output", "DUMMY0", "--mode", f"{SHRUNK[0]}x{SHRUNK[1]}"])
        shrunk_at = time.monotonic() - recording.started
        wait_for_status(self.prog, lambda text: text.startswith("Elapsed") and text.endswith(" | " + SHRANK), 3)
        time.sleep(1.0)
        path = self.save("shrunk.mp4", recording.stop())
        info = probe(path)
        self.assertEqual((stream(info, "video")["width"], stream(info, "video")["height"]), SCREEN)
        self.assertAlmostEqual(self.assert_ends_together(path, FRAME), recording.wall, delta=0.3)
        _, x, y, width, height, colour = BEYOND
        inside_beyond = (x + width // 2, y + height // 2)
        for at, place, expected in ((shrunk_at - 0.4, inside_beyond, colour),
                                    (shrunk_at + 0.5, inside_beyond, (0, 0, 0)),
                                    (shrunk_at + 0.5, (SHRUNK[0] // 2, SHRUNK[1] + 50), (0, 0, 0)),
                                    (shrunk_at + 0.5, (50, 50), BACKGROUND)):
            with self.subTest(at=at, place=place):
                seen = pixel(decoded_frame(path, at), *place)
                self.assertTrue(near(seen, expected), f"{seen} at {place}, {at:.2f}s instead of {expected}")
        self.assertEqual(self.prog.stderr().count(SHRANK), 1)
        self.assert_no_flood()

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
