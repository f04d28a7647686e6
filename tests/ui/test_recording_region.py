"""The source "Region", through the real program: after Start the status
line asks for a drag, the rectangle dragged with the mouse (XTEST) is what the
file shows at its even size, and Escape or the released toggle during the drag
records nothing."""

import os
import time

from scene import Scene
from test_recording_support import (RecordingTestCase, decoded_frame, near, pixel, probe, recordings,
                                    recordings_dir, stream, wait_for_release, wait_for_status)
import vireskal_ui
from vireskal_ui import run, wait_for, window_geometry

REGION_REQUEST = "Drag over the area to record…"
REGION_PROMPT = "Please drag over the area you wish to record..."
CANCELLED = "Region pick cancelled: nothing recorded"
BACKGROUND = (30, 30, 30)
# Dragged from (300, 200) to (701, 451): 401 x 251, recorded at 400 x 250.
FROM, TO = (300, 200), (701, 451)
SIZE = (400, 250)
# Inside the rectangle at its corners, and beside it outside: the file must
# show the first two where they are and nothing of the third.
TOP_LEFT = ("top_left", 300, 200, 60, 40, (255, 40, 40))
BOTTOM_RIGHT = ("bottom_right", 640, 410, 60, 40, (40, 40, 255))
OUTSIDE = ("outside", 240, 200, 60, 251, (40, 255, 40))
SECONDS = 1.0
POINTER_AWAY = (1500, 100)
# The control window opens over the rectangle; it is moved out of the way, to
# the right of it on the 1920 x 1080 screen.
CONTROL_WINDOW_AT = (1000, 300)


class Region(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        scene = Scene().fill(BACKGROUND)
        for name, x, y, width, height, colour in (TOP_LEFT, BOTTOM_RIGHT, OUTSIDE):
            scene.window(name, x, y, width, height, colour)
        return scene

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        window = cls.prog.window_id()
        cls.prog.xdotool("windowmove", "--sync", window, *CONTROL_WINDOW_AT)
        wait_for(lambda: window_geometry(window)[:2] == CONTROL_WINDOW_AT, 10, "the control window to move")

    def setUp(self):
        for name in recordings():
            os.remove(os.path.join(recordings_dir(), name))
        self.choose("Capture Source:", "Region")

    def prompts(self):
        return self.prog.stdout().count(REGION_PROMPT)

    def start_drag(self):
        """Press Start and wait until the drag holds the pointer and the
        keyboard (its request on standard output follows the grabs)."""
        prompts = self.prompts()
        self.prog.click(self.prog.toggle("Start Recording"))
        wait_for_status(self.prog, REGION_REQUEST)
        wait_for(lambda: self.prompts() > prompts, 10, "the drag to hold the pointer")

    def test_dragged_rectangle_is_recorded_at_its_even_size(self):
        before = set(recordings())
        self.start_drag()
        # The pointer then leaves the rectangle, so that the frames show what lies under it.
        run(["xdotool", "mousemove", *map(str, FROM), "mousedown", "1", "mousemove", *map(str, TO), "mouseup", "1",
             "mousemove", *map(str, POINTER_AWAY)])
        wait_for(lambda: set(recordings()) - before, 10, "the recording's file")
        time.sleep(SECONDS)
        self.prog.click(self.prog.toggle("Stop Recording", timeout=10))
        path = self.save("region.mp4")
        video = stream(probe(path), "video")
        self.assertEqual((video["width"], video["height"]), SIZE)
        frame = decoded_frame(path, 0.5)
        width, height = SIZE
        expected = {(2, 2): TOP_LEFT[-1], (55, 35): TOP_LEFT[-1], (width - 3, height - 3): BOTTOM_RIGHT[-1],
                    (width - 55, height - 35): BOTTOM_RIGHT[-1], (width // 2, height // 2): BACKGROUND,
                    (0, height - 3): BACKGROUND, (width - 3, 0): BACKGROUND}
        for at, colour in expected.items():
            with self.subTest(at=at):
                self.assertTrue(near(pixel(frame, *at), colour), f"{pixel(frame, *at)} instead of {colour}")

    def test_escape_during_the_drag_records_nothing(self):
        self.start_drag()
        run(["xdotool", "mousemove", *map(str, FROM), "mousedown", "1", "mousemove", "500", "400"])
        try:
            run(["xdotool", "key", "Escape"])
            wait_for_status(self.prog, CANCELLED)
        finally:
            run(["xdotool", "mouseup", "1"])
        wait_for_release(self.prog)
        self.assertEqual(recordings(), [])
        self.assertIn(CANCELLED, self.prog.stderr())

    def test_released_toggle_ends_the_drag(self):
        self.start_drag()
        self.prog.click(self.prog.toggle("Stop Recording"))
        wait_for_status(self.prog, CANCELLED)
        wait_for_release(self.prog)
        self.assertEqual(recordings(), [])

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
