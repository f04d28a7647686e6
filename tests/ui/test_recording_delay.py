"""The Delay before a recording, through the real program: counted down in
the status line and the title with the settings locked, measured from the
press to the first frame, and cancelled by Stop, Escape and the record
shortcut with nothing recorded."""

import time
import unittest

from Xlib import X, display

from av_sync import flash_onsets
from test_recording_support import (Recording, StillRecordingTestCase, press_key, probe, recordings, status_text,
                                    stream_duration, wait_for_status)
from vireskal_ui import states, wait_for

DELAY = 3
FPS = 30
# Right of the control window, which sits at (100, 100), 800 x 600.
FLASH = (1000, 100, 160, 160)
# The flash turns white this long after the countdown has run out, well
# inside the recording.
FLASH_AFTER = 1.0
RECORD_FOR = 2.0
# The first frame may come this much after the countdown's end: the start
# opens the file, the encoder and the sound inputs before the first grab,
# which takes up to a few tenths of a second on a busy two-core machine
# with the sanitizers. A delay left out or counted twice is far outside it.
START_TOLERANCE = 0.5
COUNTDOWN = "Recording starts in {} s \u2014 Stop or Escape cancels"
CANCELLED = "Countdown cancelled: nothing recorded"
SHORTCUT = "ctrl+alt+shift+r"


class Flash:
    """A window of the test's own, black until white() paints it white."""

    def __init__(self, rect):
        self.display = display.Display()
        screen = self.display.screen()
        x, y, width, height = rect
        self.window = screen.root.create_window(x, y, width, height, 0, screen.root_depth, X.InputOutput,
                                                X.CopyFromParent, background_pixel=screen.black_pixel,
                                                override_redirect=True)
        self.window.map()
        self.display.sync()

    def white(self):
        """Paints it white; returns the CLOCK_MONOTONIC times just before the
        request and just after the server has carried it out."""
        before = time.monotonic()
        self.window.change_attributes(background_pixel=self.display.screen().white_pixel)
        self.window.clear_area()
        self.display.sync()
        return before, time.monotonic()

    def close(self):
        self.window.destroy()
        self.display.close()


def title(prog):
    """The control window's title, read through the accessibility tree."""
    frames = prog.find_all("frame")
    return frames[0].name if frames else None


class Delay(StillRecordingTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.flash = Flash(FLASH)
        cls.addClassCleanup(cls.flash.close)
        cls.prog.select_item(cls.prog.combo_right_of("Delay:"), f"{DELAY} s")

    def test_1_counts_down_then_records_after_the_delay(self):
        before = set(recordings())
        recording = Recording(self.prog)
        pressed = time.monotonic()
        self.prog.click(self.prog.toggle("Start Recording"))
        # Each reading counts when it was done before the countdown could
        # have run out: the program started it at the press or later.
        statuses, titles, early_files = [], [], set()
        while True:
            status, now_title, files = status_text(self.prog), title(self.prog), set(recordings()) - before
            if time.monotonic() >= pressed + DELAY - 0.1:
                break
            early_files |= files
            for seen, now in ((statuses, status), (titles, now_title)):
                if not seen or seen[-1] != now:
                    seen.append(now)
            time.sleep(0.05)
        locked = "sensitive" not in states(self.prog.combo_right_of("Delay:"))

        wait_for(lambda: set(recordings()) - before, 10, "the recording's file")
        time.sleep(max(0.0, pressed + DELAY + FLASH_AFTER - time.monotonic()))
        flash_before, flash_after = self.flash.white()
        time.sleep(max(0.0, pressed + DELAY + RECORD_FOR - time.monotonic()))
        dialog = recording.stop()
        path = self.save("delayed.mp4", dialog)

        self.assertEqual(early_files, set(), "a file appeared during the countdown")
        self.assertTrue(locked, "the Delay list could be changed during the countdown")
        self.assertEqual(statuses, [COUNTDOWN.format(n) for n in range(DELAY, 0, -1)])
        self.assertEqual(titles, [f"Starting in {n} \u2014 Vireskal" for n in range(DELAY, 0, -1)])
        onsets = flash_onsets(path, FLASH)
        self.assertEqual(len(onsets), 1, f"flash onsets in the file: {onsets}")
        # The frame at `onset` is the first one grabbed after the flash was
        # painted, the one before it was grabbed before: so the first frame
        # was grabbed within this range.
        earliest, latest = flash_before - onsets[0], flash_after - onsets[0] + 1 / FPS
        first_frame = (earliest + latest) / 2
        measured = first_frame - pressed
        print(f"press to first frame: {earliest - pressed:.3f} to {latest - pressed:.3f} s (delay {DELAY} s)")
        self.assertGreaterEqual(measured, DELAY - 1 / FPS, "the first frame came before the delay had run out")
        self.assertLessEqual(measured, DELAY + START_TOLERANCE, "the first frame came late after the delay")
        self.assertAlmostEqual(stream_duration(probe(path), "video"), pressed + DELAY + RECORD_FOR - first_frame,
                               delta=0.3)

    def test_2_stop_escape_and_shortcut_cancel_the_countdown(self):
        before = set(recordings())
        window = self.prog.window_id()
        cancels = {
            "Stop": lambda: self.prog.click(self.prog.toggle("Stop Recording")),
            "Escape": lambda: press_key(self.prog, window, "Escape"),
            "the record shortcut": lambda: self.prog.xdotool("key", SHORTCUT),
        }
        last_press = None
        for how, cancel in cancels.items():
            with self.subTest(how):
                last_press = time.monotonic()
                self.prog.click(self.prog.toggle("Start Recording"))
                wait_for_status(self.prog, COUNTDOWN.format(DELAY), 5)
                cancel()
                wait_for_status(self.prog, CANCELLED, 5)
                self.prog.toggle("Start Recording", timeout=5)
                self.assertEqual(title(self.prog), "Vireskal")
                self.assertIn("sensitive", states(self.prog.combo_right_of("Delay:")))
        # Nothing starts when the cancelled countdowns would have run out.
        time.sleep(max(0.0, last_press + DELAY + 0.5 - time.monotonic()))
        self.assertEqual(set(recordings()), before)
        self.assertEqual(status_text(self.prog), CANCELLED)
        self.assertIsNone(self.prog.toggle("Stop Recording", timeout=0))


if __name__ == "__main__":
    unittest.main(verbosity=2)
