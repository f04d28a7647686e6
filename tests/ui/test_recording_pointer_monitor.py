"""The mouse pointer in a recording of one monitor, on a two-monitor Xorg
(dummy driver): a pointer shape of the test's own shows on the recorded
monitor placed from the monitor's origin, and not at all while the pointer is
on the other monitor."""

import time

from pointer_shape import PointerShape, find_pointer
from scene import Scene
from test_recording_support import (Recording, RecordingTestCase, decoded_frame, near, pixel, probe,
                                    switch_on_monitor, stream)
import vireskal_ui
from vireskal_ui import run

# DUMMY0 is 1920 x 1080 at the origin; DUMMY1 is switched on to its right.
RECORDED = ("DUMMY1", 1920, 0, 1280, 1024)
BACKGROUND = (30, 30, 30)
# A window on each monitor carries the shape; the one on DUMMY0 lies clear
# of the control window.
ON_RECORDED = ("on_recorded", 1920 + 200, 300, 500, 400, (0, 90, 200))
ON_OTHER = ("on_other", 1200, 500, 500, 400, (0, 90, 200))
# The pointer rests on the recorded monitor, then on the other one.
RESTS = [(1920 + 400, 500), (1400, 700)]
REST = 1.5
PLACE_TOLERANCE = 3


class PointerOnMonitors(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        scene = Scene().fill(BACKGROUND)
        for window in (ON_RECORDED, ON_OTHER):
            scene.window(*window)
        return scene

    @classmethod
    def setUpClass(cls):
        switch_on_monitor(*RECORDED)
        super().setUpClass()
        cls.enterClassContext(PointerShape([cls.scene.window_id(name) for name, *_ in (ON_RECORDED, ON_OTHER)]))

    def test_monitor_shows_the_pointer_only_while_it_is_on_it(self):
        name, origin_x, origin_y, width, height = RECORDED
        self.choose("Capture Source:", name)
        run(["xdotool", "mousemove", str(RESTS[0][0]), str(RESTS[0][1])])
        recording = Recording(self.prog).start()
        time.sleep(REST)
        run(["xdotool", "mousemove", str(RESTS[1][0]), str(RESTS[1][1])])
        time.sleep(REST)
        recording.stop()
        path = self.save("monitor.mp4")
        video = stream(probe(path), "video")
        self.assertEqual((video["width"], video["height"]), (width, height))

        on_it = decoded_frame(path, REST / 2)
        expected = (RESTS[0][0] - origin_x, RESTS[0][1] - origin_y)
        found = find_pointer(on_it)
        self.assertIsNotNone(found, f"no pointer on the monitor; expected at {expected}")
        self.assertLessEqual(max(abs(found[0] - expected[0]), abs(found[1] - expected[1])), PLACE_TOLERANCE,
                             f"pointer at {found} instead of {expected}")

        elsewhere = decoded_frame(path, REST * 1.5)
        self.assertIsNone(find_pointer(elsewhere), "the pointer on the other monitor shows on this one")
        left_at = pixel(elsewhere, *expected)
        self.assertTrue(near(left_at, ON_RECORDED[5]), f"{left_at} where the pointer was, instead of the window")

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
