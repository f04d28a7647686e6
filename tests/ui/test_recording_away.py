"""Out of the way while recording, through the real program under a window
manager (openbox, from with-servers): "Hide window while recording" takes the control window
and its frame off the screen before the first frame, so that a whole-screen
recording holds no pixel of it, and brings it back with the save dialog
focused; "Stop after" ends the recording by itself at the typed length,
paused time not counted, with the save dialog as Stop gives it."""

import os
import subprocess
import time
import unittest

from scene import Scene
from test_recording_support import (SAVE_TITLE, Recording, RecordingTestCase, probe, recordings,
                                    stream_duration, wait_for_status)
from vireskal_ui import run, states, wait_for, window_geometry

SCREEN = (1280, 720)   # with-servers --xvfb=1280x720x24
BACKGROUND = (40, 40, 40)
FPS = 30
# "Stop after" as the user may type it: a twentieth of a minute.
STOP_AFTER = "0.05"
LENGTH = 3.0
AAC_PACKET = 1024 / 44100
PAUSE_AT, PAUSE_FOR = 1.0, 1.5
# What openbox draws around a window: its title bar above, thin borders.
FRAME_MARGIN = 40
# Background is (40, 40, 40); the control window's theme is purple with
# white text, far off in every plane.
STILL_PLANE = 12


def plane_ranges(path, rect):
    """Per decoded frame, (Y, U, V) ranges (min, max) inside `rect`."""
    x, y, width, height = rect
    graph = f"movie={path},crop={width}:{height}:{x}:{y},signalstats"
    keys = ["YMIN", "YMAX", "UMIN", "UMAX", "VMIN", "VMAX"]
    entries = ",".join(f"lavfi.signalstats.{k}" for k in keys)
    out = subprocess.run(["ffprobe", "-v", "error", "-f", "lavfi", "-i", graph, "-show_entries",
                          f"frame_tags={entries}", "-of", "csv=p=0"], capture_output=True, text=True,
                         check=True).stdout
    return [tuple(float(v) for v in line.split(",")) for line in out.split()]


class Away(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        return Scene().fill(BACKGROUND)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        stop_after = cls.prog.combo_right_of("Stop after:")
        cls.prog.set_text(cls.prog.entry(root=stop_after), STOP_AFTER)

    def control_window_showing(self):
        # The accessible keeps "showing" for a withdrawn window: ask the X server.
        out = run(["xwininfo", "-id", str(self.prog.window_id())])
        return "Map State: IsViewable" in out

    def wait_for_save_dialog(self, recording, latest):
        dialog = self.prog.dialog(SAVE_TITLE, timeout=latest - time.monotonic() + 2)
        recording.stopped = time.monotonic()
        return dialog

    def test_1_hidden_window_holds_no_pixel_and_comes_back_with_the_dialog(self):
        self.prog.click(self.prog.find("check box", "Hide window while recording"))
        wait_for(lambda: "checked" in states(self.prog.find("check box", "Hide window while recording")), 5)
        x, y, width, height = window_geometry(self.prog.window_id())
        # Even, for the crop of 4:2:0 pictures.
        left, top = max(x - FRAME_MARGIN, 0) & ~1, max(y - FRAME_MARGIN, 0) & ~1
        right, bottom = min(x + width + FRAME_MARGIN, SCREEN[0]), min(y + height + FRAME_MARGIN, SCREEN[1])
        area = (left, top, (right - left) & ~1, (bottom - top) & ~1)
        # The pointer is recorded too: out of the way, where no window is.
        self.prog.xdotool("mousemove", SCREEN[0] - 10, SCREEN[1] - 10)
        recording = Recording(self.prog)
        before = set(recordings())
        self.prog.click(self.prog.toggle("Start Recording"))
        wait_for(lambda: set(recordings()) - before, 10, "the recording's file")
        recording.started = time.monotonic()
        self.assertFalse(self.control_window_showing(), "the control window shows while recording")
        dialog = self.wait_for_save_dialog(recording, recording.started + LENGTH + 3)
        self.assertTrue(self.control_window_showing(), "the control window did not come back")
        wait_for(lambda: "active" in states(dialog), 5, "the save dialog to have the focus")
        path = self.save("hidden.mp4", dialog)
        self.prog.click(self.prog.find("check box", "Hide window while recording"))

        self.assertLasts(path, LENGTH)
        ranges = plane_ranges(path, area)
        # Every frame the file holds; one the machine could not keep is left out.
        self.assertGreaterEqual(len(ranges), LENGTH * FPS / 2)
        base = ranges[0]
        showing = [i for i, r in enumerate(ranges)
                   if max(r[1] - r[0], r[3] - r[2], r[5] - r[4]) > STILL_PLANE]
        self.assertEqual(showing, [], f"frames with something in the window's place (first: {base})")

    def test_2_timed_stop_leaves_the_pause_out(self):
        recording = Recording(self.prog).start()
        time.sleep(max(0.0, recording.started + PAUSE_AT - time.monotonic()))
        self.prog.click(self.prog.toggle("Pause"))
        wait_for_status(self.prog, lambda text: text.startswith("Paused"), 5)
        time.sleep(PAUSE_FOR)
        self.prog.click(self.prog.toggle("Resume"))
        dialog = self.wait_for_save_dialog(recording, recording.started + LENGTH + PAUSE_FOR + 3)
        self.assertGreater(recording.wall, LENGTH + PAUSE_FOR - 0.2, "the timed stop counted the pause")
        self.prog.toggle("Start Recording", timeout=5)
        path = self.save("paused.mp4", dialog)
        self.assertLasts(path, LENGTH)

    def assertLasts(self, path, seconds):
        """The video lasts `seconds` within a frame, and its last picture may
        be held for the padding of the sound's last AAC packet; the sound
        lasts as long as the video."""
        info = probe(path)
        video, audio = stream_duration(info, "video"), stream_duration(info, "audio")
        print(f"{os.path.basename(path)}: video {video:.3f} s, audio {audio:.3f} s, chosen {seconds} s")
        self.assertAlmostEqual(video, seconds, delta=1 / FPS + AAC_PACKET)
        self.assertAlmostEqual(audio, video, delta=0.002)


if __name__ == "__main__":
    unittest.main(verbosity=2)
