"""A recorded window that goes away under the recording, on Xorg with a window
manager (openbox): closed by its client or lost with it, the recording stops
as Stop stops it and the save dialog opens; minimized, its last picture is
held in the file until it is restored, and the grab goes on then. Either way
picture and sound end together, and standard error gets one line per kind of
trouble, not one per frame."""

import re
import time
import unittest

from managed_window import ManagedWindow
from scene import Scene
from test_recording_support import (SAVE_TITLE, Recording, RecordingTestCase, decoded_frame, near, pixel, probe,
                                    status_text, stream, wait_for_status)
from vireskal_ui import run

# Right of the control window, which the window manager places near the top left.
WINDOW = (1200, 300, 320, 240)
BEFORE, WHILE_HIDDEN = (255, 0, 0), (0, 0, 255)
FPS = 30
FRAME = 1.0 / FPS
CLOSED = re.compile(r"^The recorded window closed at 0:0(\d): recording stopped$")
HIDDEN = "The recorded window is hidden: its last picture is held until it shows again"
# What the stop after a close may be late by: the close reaches the program
# through the X server and the window manager.
STOP_DELAY = 1.0


class WindowChanges(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        # Nothing of its own: a window that the manager does not manage would
        # lie above the managed one.
        return Scene()

    def setUp(self):
        self.choose("Capture Source:", "Window")
        self.window = self.enterContext(ManagedWindow(*WINDOW, BEFORE))

    def start(self):
        x, y, width, height = WINDOW
        self.stderr_before = self.prog.stderr()
        return Recording(self.prog).start(pick_at=(x + width // 2, y + height // 2))

    def assert_no_flood(self):
        self.assert_no_repeated_lines(self.prog.stderr()[len(self.stderr_before):])

    def test_a_closed_window_stops_the_recording(self):
        for how in ("destroy", "kill"):
            with self.subTest(how):
                if how == "kill":
                    self.window = self.enterContext(ManagedWindow(*WINDOW, BEFORE))
                recording = self.start()
                time.sleep(1.5)
                getattr(self.window, how)()
                closed_at = time.monotonic() - recording.started
                dialog = self.prog.dialog(SAVE_TITLE, timeout=10)
                self.assertLess(time.monotonic() - recording.started - closed_at, STOP_DELAY)
                shown = CLOSED.match(status_text(self.prog) or "")
                self.assertTrue(shown, status_text(self.prog))
                self.assertEqual(int(shown.group(1)), int(closed_at))
                self.assertIsNotNone(self.prog.toggle("Start Recording", timeout=5))
                path = self.save(f"closed_{how}.mp4", dialog)
                video = self.assert_ends_together(path, FRAME)
                self.assertAlmostEqual(video, closed_at, delta=0.3)
                self.assert_no_flood()

    def test_a_minimized_window_is_held_until_restored(self):
        recording = self.start()
        time.sleep(1.0)
        run(["xdotool", "windowminimize", "--sync", str(self.window.id)])
        hidden_at = time.monotonic() - recording.started
        wait_for_status(self.prog, lambda text: text.endswith(" | " + HIDDEN), 5)
        self.window.paint(WHILE_HIDDEN)
        time.sleep(1.0)
        run(["xdotool", "windowactivate", "--sync", str(self.window.id)])
        shown_at = time.monotonic() - recording.started
        wait_for_status(self.prog, lambda text: text.startswith("Elapsed") and HIDDEN not in text, 5)
        time.sleep(1.0)
        path = self.save("minimized.mp4", recording.stop())
        info = probe(path)
        video = self.assert_ends_together(path, FRAME)
        # Every period has its frame, held ones too.
        self.assertGreaterEqual(int(stream(info, "video")["nb_read_packets"]), int(video * FPS) - 2)
        # Away from the pointer, which rests where the window was clicked.
        width, height = WINDOW[2] // 4, WINDOW[3] * 3 // 4
        for at, colour in ((hidden_at - 0.3, BEFORE), (hidden_at + 0.4, BEFORE), ((hidden_at + shown_at) / 2, BEFORE),
                           (shown_at + 0.5, WHILE_HIDDEN)):
            with self.subTest(at=at):
                seen = pixel(decoded_frame(path, at), width, height)
                self.assertTrue(near(seen, colour), f"{seen} at {at:.2f}s instead of {colour}")
        self.assertEqual(self.prog.stderr().count(HIDDEN), 1)
        self.assert_no_flood()

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
