"""A three-second recording of the whole screen, driven through the real
program's accessibility tree as a screen reader would: the status line while
it runs, the save dialog after the stop, and the saved file read back (its
place, its codecs and lengths, its picture and its sound)."""

import os
import re
import time

from scene import Scene
from test_recording_support import (SAVE_TITLE, SAVED, TONE_HZ, Recording, RecordingTestCase, decoded_audio,
                                    decoded_frame, dialog_gone, near, pixel, probe, recordings,
                                    recordings_dir, status_text, stream, stream_duration, press_key, tone_power,
                                    window_titled)
import vireskal_ui
from vireskal_ui import extents, states, wait_for

SCREEN = (1280, 720)   # with-servers --xvfb=1280x720x24
BACKGROUND = (40, 40, 40)
# Test windows clear of the control window, which sits at (100, 100), 800 x 600.
WINDOWS = {"red": (950, 60, 201, 151, (255, 0, 0)), "green": (950, 400, 201, 151, (0, 255, 0)),
           "blue": (1000, 600, 150, 100, (0, 0, 255))}
SECONDS = 3.0
# How far the lengths in the file may be from the recording's wall-clock length.
LENGTH_TOLERANCE = 0.2
STATUS = re.compile(r"^Elapsed: (\d+) sec \| File Size: (\d+) bytes \| Output: (.+?)"
                    r"(?:\nKeeping (\d+) of (\d+) frames per second: choose a lower frame rate or size)?$")
FPS = 30
SAVED_NAME = "talk.mp4"


class WholeScreenRecording(RecordingTestCase):
    @classmethod
    def build_scene(cls):
        scene = Scene().fill(BACKGROUND)
        for name, (x, y, width, height, colour) in WINDOWS.items():
            scene.window(name, x, y, width, height, colour)
        return scene

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.recording = Recording(cls.prog)
        cls.recording.start()
        cls.statuses = cls.sample_status_line(SECONDS)
        cls.dialog = cls.recording.stop()

    @classmethod
    def sample_status_line(cls, seconds):
        """(seconds since the start, text) each time the status line changed."""
        seen = []
        while time.monotonic() - cls.recording.started < seconds:
            text = status_text(cls.prog)
            if not seen or seen[-1][1] != text:
                seen.append((time.monotonic() - cls.recording.started, text))
            time.sleep(0.05)
        return seen

    # The numbered tests run in this order: the dialog first, then its answer,
    # then the file.

    def test_1_status_line_once_a_second(self):
        ticks = [(when, STATUS.match(text)) for when, text in self.statuses if STATUS.match(text)]
        self.assertGreaterEqual(len(ticks), 2, self.statuses)
        others = [text for _, text in self.statuses if not STATUS.match(text)]
        self.assertLessEqual(len(others), 1, f"texts other than the status format: {others}")
        first_tick = ticks[0][0]
        # A one-second GLib timeout first fires between one and two seconds
        # after it was added; the margin is for a loaded machine.
        self.assertLess(first_tick, 2.6, "the first status text came late")
        elapsed = [int(m.group(1)) for _, m in ticks]
        self.assertEqual(elapsed, list(range(elapsed[0], elapsed[0] + len(elapsed))), self.statuses)
        for when, match in ticks:
            self.assertLessEqual(abs(int(match.group(1)) - when), 1.6, self.statuses)
            self.assertEqual(match.group(3), self.recording.name)
            # A machine too slow for the frame rate is told so under the
            # status; the warning must then be true to its numbers.
            if match.group(4) is not None:
                self.assertEqual(int(match.group(5)), FPS, match.group(0))
                self.assertLess(int(match.group(4)), FPS, match.group(0))
        sizes = [int(m.group(2)) for _, m in ticks]
        self.assertEqual(sizes, sorted(sizes), "the file size went down")
        self.assertGreater(sizes[-1], 0)

    def test_2_save_dialog_as_specified(self):
        dialog = self.dialog
        self.assertIn("modal", states(dialog))
        entry = self.prog.entry(root=dialog)
        self.assertEqual(self.prog.text_of(entry), self.recording.name)
        buttons = sorted(self.prog.find_all("push button", root=dialog), key=lambda b: extents(b)[0])
        self.assertEqual([b.name for b in buttons], ["Cancel", "Save"])
        self.assertEqual([b.name for b in buttons if "is default" in states(b)], ["Save"])
        record = self.prog.toggle("Start Recording")
        self.assertNotIn("sensitive", states(record), "the record toggle can be used while the dialog is open")
        self.assertFalse(self.prog.is_pressed(record))

    def test_3_return_in_the_entry_saves_the_typed_name(self):
        dialog_window = window_titled(self.prog, SAVE_TITLE)
        press_key(self.prog, dialog_window, "ctrl+a")
        self.prog.xdotool("type", "--delay", "20", SAVED_NAME)
        wait_for(lambda: self.prog.text_of(self.prog.entry(root=self.dialog)) == SAVED_NAME, 10,
                 f"the entry to read {SAVED_NAME!r}")
        self.prog.xdotool("key", "Return")
        wait_for(lambda: dialog_gone(self.prog), 10, "the save dialog to close")
        self.assertEqual(recordings(), [SAVED_NAME])

    def test_4_relative_name_lands_in_recordings_directory(self):
        self.assertEqual(recordings(), [SAVED_NAME])
        self.assertFalse(os.path.exists(os.path.join(self.prog.workdir, SAVED_NAME)))
        record = self.prog.toggle("Start Recording")
        wait_for(lambda: "sensitive" in states(record), 10, "the record toggle to be usable again")
        self.assertEqual(status_text(self.prog), SAVED.format(os.path.join(recordings_dir(), SAVED_NAME)))

    def test_5_h264_and_aac_as_long_as_the_recording(self):
        path = os.path.join(recordings_dir(), SAVED_NAME)
        info = probe(path)
        self.assertEqual(info["format"]["tags"]["major_brand"], "isom")
        video, audio = stream(info, "video"), stream(info, "audio")
        self.assertEqual((video["codec_name"], video["width"], video["height"]), ("h264", *SCREEN))
        self.assertEqual((audio["codec_name"], audio["sample_rate"], audio["channels"]), ("aac", "44100", 2))
        wall = self.recording.wall
        for kind in ("video", "audio"):
            with self.subTest(kind):
                self.assertAlmostEqual(stream_duration(info, kind), wall, delta=LENGTH_TOLERANCE)

    def test_6_windows_in_their_colours_at_their_places(self):
        path = os.path.join(recordings_dir(), SAVED_NAME)
        for seconds in (0.5, SECONDS - 0.5):
            frame = decoded_frame(path, seconds)
            for name, (x, y, width, height, colour) in WINDOWS.items():
                with self.subTest(window=name, seconds=seconds):
                    centre = pixel(frame, x + width // 2, y + height // 2)
                    self.assertTrue(near(centre, colour), f"{centre} instead of {colour}")
            beside = pixel(frame, SCREEN[0] - 20, 300)
            self.assertTrue(near(beside, BACKGROUND), f"{beside} instead of the background {BACKGROUND}")

    def test_7_tone_throughout_the_sound(self):
        samples = decoded_audio(os.path.join(recordings_dir(), SAVED_NAME))
        window = 22050
        # The played tone at half of full scale has a power of 0.25 * 0.5**2.
        expected = 0.0625
        for start in range(window // 2, len(samples) - window, window):
            block = samples[start:start + window]
            with self.subTest(seconds=start / 44100):
                self.assertGreater(tone_power(block, TONE_HZ), expected / 2)
                self.assertLess(tone_power(block, 1000.0), expected / 100)

    def test_8_clean_exit_after_saving(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())
        out = self.prog.stdout()
        self.assertEqual(out, "Encoder initialized, output file: "
                         f"{os.path.join(recordings_dir(), self.recording.name)}\n")


if __name__ == "__main__":
    vireskal_ui.main()
