"""A picked window recorded as itself, through the real program: covered by
another window, then moved half off the screen while it is recorded, every
frame shows the window's own colour where the window is, and nothing of what
covers it. On a server without Composite (VIRESKAL_TEST_COMPOSITE=off), the
program says once why covered parts show what covers them."""

import os
import time
import unittest

from Xlib import X, display as xdisplay

from scene import Scene
from test_recording_support import Recording, RecordingTestCase, decoded_frame, near, pixel

SCREEN = (1280, 720)   # with-servers --xvfb=1280x720x24
BACKGROUND = (40, 40, 40)
# Clear of the control window at (100, 100), 800 x 600.
PICKED = (950, 200, 240, 160, (0, 200, 255))
COVER = (900, 150, 360, 300, 0xff0000)
HALF_OFF_X = SCREEN[0] - PICKED[2] // 2
# The same test runs on a server started without Composite.
WITHOUT_COMPOSITE = os.environ.get("VIRESKAL_TEST_COMPOSITE") == "off"


class WindowAsItself(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        _, _, _, _, colour = PICKED
        return Scene().fill(BACKGROUND).window("picked", *PICKED[:4], colour)

    def assert_window_in(self, path, seconds, what):
        frame = decoded_frame(path, seconds)
        width, height, _ = frame
        for x, y in ((width // 2, height // 2), (8, 8), (width - 8, height - 8)):
            seen = pixel(frame, x, y)
            self.assertTrue(near(seen, PICKED[4]), f"{what}: {seen} at ({x}, {y}) instead of the window's own colour")

    def test_covered_then_half_off_the_screen(self):
        if WITHOUT_COMPOSITE:
            self.skipTest("without Composite the screen is recorded where the window is")
        self.choose("Capture Source:", "Window")
        x, y, width, height, _ = PICKED
        own = xdisplay.Display()
        cover = own.screen().root.create_window(COVER[0], COVER[1], COVER[2], COVER[3], 0, own.screen().root_depth,
                                                background_pixel=COVER[4], override_redirect=True)
        picked = own.create_resource_object("window", self.scene.window_id("picked"))
        recording = Recording(self.prog).start(pick_at=(x + width // 2, y + height // 2))
        # Away from the window, so that the pointer is no part of the frames judged.
        self.prog.xdotool("mousemove", "20", str(SCREEN[1] - 20))
        time.sleep(1.0)
        cover.map()
        own.sync()
        time.sleep(1.0)
        cover.unmap()
        picked.configure(x=HALF_OFF_X)
        own.sync()
        time.sleep(1.0)
        path = self.save("own.mp4", recording.stop())
        own.close()
        self.assert_window_in(path, 0.5, "uncovered")
        self.assert_window_in(path, 1.6, "covered by another window")
        self.assert_window_in(path, 2.6, "half off the screen")

    def test_without_composite_says_once_that_covered_parts_show_what_covers_them(self):
        if not WITHOUT_COMPOSITE:
            self.skipTest("the server has Composite")
        self.choose("Capture Source:", "Window")
        x, y, width, height, _ = PICKED
        recording = Recording(self.prog).start(pick_at=(x + width // 2, y + height // 2))
        time.sleep(0.5)
        self.save("screen.mp4", recording.stop())
        self.assertEqual(self.prog.stderr().count("no Composite"), 1, self.prog.stderr())

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
