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
# The same test runs on a server started without Composite, and under a
# window manager, where the picked window is a managed one inside its frame.
WITHOUT_COMPOSITE = os.environ.get("VIRESKAL_TEST_COMPOSITE") == "off"
MANAGED = os.environ.get("VIRESKAL_TEST_WM") == "openbox"


class WindowAsItself(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        # A window manager's windows lie below override-redirect ones: there
        # the desktop stays bare.
        return Scene() if MANAGED else Scene().fill(BACKGROUND).window("picked", *PICKED)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.own = xdisplay.Display()
        cls.addClassCleanup(cls.own.close)
        if MANAGED:
            cls.picked = cls.managed_window()
        else:
            cls.picked = cls.own.create_resource_object("window", cls.scene.window_id("picked"))

    @classmethod
    def managed_window(cls):
        """A window of the test's own that the window manager frames."""
        x, y, width, height, colour = PICKED
        screen = cls.own.screen()
        window = screen.root.create_window(x, y, width, height, 0, screen.root_depth,
                                           background_pixel=(colour[0] << 16) | (colour[1] << 8) | colour[2])
        window.set_wm_normal_hints(flags=1 | 4, x=x, y=y)   # USPosition | PPosition: where the test puts it
        window.map()
        cls.own.sync()
        deadline = time.monotonic() + 10
        while window.query_tree().parent == screen.root:
            if time.monotonic() > deadline:
                raise AssertionError("the window manager did not frame the test's window")
            time.sleep(0.05)
        return window

    def where_picked(self):
        """The picked window's place on the screen: where the test put it, or
        where the window manager placed it."""
        _, _, width, height, _ = PICKED
        at = self.own.screen().root.translate_coords(self.picked, 0, 0)
        return at.x, at.y, width, height

    def assert_window_in(self, path, seconds, what):
        frame = decoded_frame(path, seconds)
        width, height, _ = frame
        # The middle row, inside any frame a window manager draws around it.
        for x, y in ((width // 2, height // 2), (12, height // 2), (width - 12, height // 2)):
            seen = pixel(frame, x, y)
            self.assertTrue(near(seen, PICKED[4]), f"{what}: {seen} at ({x}, {y}) instead of the window's own colour")

    def test_covered_then_half_off_the_screen(self):
        if WITHOUT_COMPOSITE:
            self.skipTest("without Composite the screen is recorded where the window is")
        self.choose("Capture Source:", "Window")
        x, y, width, height = self.where_picked()
        own = self.own
        cover = own.screen().root.create_window(COVER[0], COVER[1], COVER[2], COVER[3], 0, own.screen().root_depth,
                                                background_pixel=COVER[4], override_redirect=True)
        recording = Recording(self.prog).start(pick_at=(x + width // 2, y + height // 2))
        # Away from the window, so that the pointer is no part of the frames judged.
        self.prog.xdotool("mousemove", "20", str(SCREEN[1] - 20))
        time.sleep(1.0)
        cover.map()
        own.sync()
        time.sleep(1.0)
        cover.unmap()
        self.picked.configure(x=HALF_OFF_X)
        own.sync()
        time.sleep(1.0)
        path = self.save("own.mp4", recording.stop())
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
