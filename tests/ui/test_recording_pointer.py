"""The mouse pointer in recordings made through the real program: a pointer
shape of the test's own over a window of a known colour, found again in the
decoded frames of a whole-screen recording (where it follows the moves made
with XTEST and its half-transparent part comes out blended, not pasted) and
of a picked window (placed from the window's origin)."""

import time

from pointer_shape import CLEAR_AT, HALF_AT, MAGENTA, OPAQUE_AT, PointerShape, blended_half_white, find_pointer
from scene import Scene
from test_recording_support import Recording, RecordingTestCase, decoded_frame, near, pixel, probe, stream
import vireskal_ui
from vireskal_ui import run

SCREEN = (1280, 720)   # with-servers --xvfb=1280x720x24
BACKGROUND = (40, 40, 40)
# Clear of the control window, which sits at (100, 100), 800 x 600.
TARGET = ("target", 950, 60, 300, 260, (0, 90, 200))
# Where the pointer rests in turn during the whole-screen recording, each for
# REST seconds; the pointer's whole shape lies on the target there.
RESTS = [(1000, 100), (1150, 220)]
REST = 1.5
# How far the pointer found in a frame may be from where it was put.
PLACE_TOLERANCE = 3
PASTED_HALF_WHITE = (128, 128, 128)


def move_pointer(x, y):
    run(["xdotool", "mousemove", str(x), str(y)])


class PointerInRecordings(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        return Scene().fill(BACKGROUND).window(*TARGET)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.enterClassContext(PointerShape([cls.scene.window_id("target")]))

    def assert_pointer_at(self, frame, expected, under):
        """The shape's hot spot at `expected` in the frame, its three kinds of
        pixel over the colour `under` as they must be."""
        found = find_pointer(frame)
        self.assertIsNotNone(found, f"no pointer in the frame; expected at {expected}")
        self.assertLessEqual(max(abs(found[0] - expected[0]), abs(found[1] - expected[1])), PLACE_TOLERANCE,
                             f"pointer at {found} instead of {expected}")

        def at(offset):
            return pixel(frame, expected[0] + offset[0], expected[1] + offset[1])
        self.assertTrue(near(at(OPAQUE_AT), MAGENTA), f"{at(OPAQUE_AT)} where the shape is opaque magenta")
        half, blended = at(HALF_AT), blended_half_white(under)
        self.assertTrue(near(half, blended), f"{half} instead of half white blended over {under}: {blended}")
        self.assertFalse(near(half, PASTED_HALF_WHITE), f"{half}: the half-transparent white was pasted")
        self.assertTrue(near(at(CLEAR_AT), under), f"{at(CLEAR_AT)} where the shape is clear, over {under}")

    def test_whole_screen_shows_the_pointer_where_it_rests(self):
        self.choose("Capture Source:", "All")
        self.choose("Capture Resolution:", "Full")
        move_pointer(*RESTS[0])
        recording = Recording(self.prog).start()
        for rest in RESTS[1:]:
            time.sleep(REST)
            move_pointer(*rest)
        time.sleep(REST)
        recording.stop()
        path = self.save("screen.mp4")
        video = stream(probe(path), "video")
        self.assertEqual((video["width"], video["height"]), SCREEN)
        for index, rest in enumerate(RESTS):
            with self.subTest(rest=rest):
                self.assert_pointer_at(decoded_frame(path, REST * index + REST / 2), rest, TARGET[5])

    def test_picked_window_shows_the_pointer_from_its_origin(self):
        self.choose("Capture Source:", "Window")
        self.choose("Capture Resolution:", "Full")
        name, x, y, width, height, colour = TARGET
        click = (x + 100, y + 80)
        Recording(self.prog).record(REST, pick_at=click)
        path = self.save("window.mp4")
        video = stream(probe(path), "video")
        self.assertEqual((video["width"], video["height"]), (width, height))
        frame = decoded_frame(path, REST / 2)
        self.assert_pointer_at(frame, (click[0] - x, click[1] - y), colour)

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
