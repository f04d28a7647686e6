"""What a recording covers when the source is a monitor or a picked window,
on a two-monitor Xorg (dummy driver): the monitor's rectangle whatever the
preset, and the clicked window at its even size."""


import vireskal_ui
from scene import Scene
from test_recording_support import (Recording, RecordingTestCase, decoded_frame, near, pixel, probe,
                                    switch_on_monitor, stream)

# DUMMY0 is 1920 x 1080 at the origin; DUMMY1 is switched on to its right.
SECOND_MONITOR = ("DUMMY1", 1920, 0, 1280, 1024)
BACKGROUND = (30, 30, 30)
ON_SECOND_MONITOR = ("yellow", 1920 + 300, 200, 300, 200, (255, 255, 0))
# An odd size: the recording takes one pixel off each.
PICKED = ("picked", 1000, 300, 401, 301, (0, 200, 255))
SECONDS = 1.0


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
        switch_on_monitor(*SECOND_MONITOR)
        super().setUpClass()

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
        _, x, y, width, height, colour = PICKED
        try:
            Recording(self.prog).record(SECONDS, pick_at=(x + width // 2, y + height // 2))
        except AssertionError as error:
            raise self.failureException(f"the picked {width}x{height} window, to be recorded at "
                                        f"{width - 1}x{height - 1}, gave no recording: {error}") from None
        path = self.save("window.mp4")
        video = stream(probe(path), "video")
        self.assertEqual((video["width"], video["height"]), (width - 1, height - 1))
        frame = decoded_frame(path, SECONDS / 2)
        # The pointer rests where the window was clicked, in its middle.
        for at in ((4, 4), ((width - 1) // 2, (height - 1) // 4), (width - 6, height - 6)):
            with self.subTest(at=at):
                self.assertTrue(near(pixel(frame, *at), colour), f"{pixel(frame, *at)} instead of {colour}")

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
