"""Sound on the recording's clock, measured from outside the program: a source
of exact timing behind PulseAudio's pipe source beeps every 1.0125 s while a
window of its own turns white at each beep's instant, and the saved file must
keep each beep with its flash, also when the source stalls, hands its sound out
in big blocks late, or is stopped in the middle of a block.

Each test prints its figures on standard error in one line beginning "SYNC"."""

import re
import sys
import time

from av_sync import analyse
from beep_source import BeepSource
from scene import Scene
from test_recording_support import Recording, RecordingTestCase, sleep_until
import vireskal_ui
from vireskal_ui import Program

BACKGROUND = (40, 40, 40)
# The flash window, clear of the control window at (100, 100), 800 x 600, and
# the part of it that is judged (away from its edges).
FLASH = (1000, 160, 160, 160)
INSIDE = (1020, 180, 120, 120)
FPS = 30
PAIR_TOLERANCE = 0.030
# The sound as long as the picture, in the container and as ffmpeg decodes it.
LENGTH_TOLERANCE = 0.002
# How close a filled stall must come to its length and place in the track.
STALL_TOLERANCE = 0.035
# A stall begins this long after a flash, clear of its 100 ms beep.
AFTER_FLASH = 0.25


CORRECTIONS = re.compile(r"^\[sound worker\] Sound kept on the recording's clock: "
                         r"(\d+) gaps filled with silence \((\d+) ms\), (\d+) overlaps left out \((\d+) ms\)$", re.M)


class SyncTestCase(RecordingTestCase):
    TONE = False
    BLOCK_MS = None
    SPEED = 1.0

    @classmethod
    def build_scene(cls):
        return Scene().fill(BACKGROUND)

    @classmethod
    def setUpClass(cls):
        cls.scene = cls.enterClassContext(cls.build_scene()).show()
        cls.source = cls.enterClassContext(BeepSource(FLASH, block_ms=cls.BLOCK_MS, speed=cls.SPEED))
        cls.prog = cls.enterClassContext(Program())
        cls.prog.frame()
        cls.saved = 0
        cls.corrections_seen = 0

    def save_numbered(self, dialog):
        type(self).saved += 1
        return self.save(f"{self.id().split('.')[-1]}_{self.saved}.mp4", dialog)

    def corrections(self):
        """(gaps, ms filled, drops, ms left out) that the program reported for
        the recording saved last: it says so on standard error when it did any."""
        found = CORRECTIONS.findall(self.prog.stderr())
        new = found[type(self).corrections_seen:]
        type(self).corrections_seen = len(found)
        return tuple(int(x) for x in new[-1]) if new else (0, 0, 0, 0)

    def analyse(self, recording, path):
        report = analyse(path, INSIDE, self.source.flashes(), recording.started, FPS)
        report.corrections = self.corrections()
        gaps, filled, drops, dropped = report.corrections
        print(f"SYNC {self.id().split('.')[-1]}: {report.summary()}, gaps filled {gaps} ({filled} ms), "
              f"drops {drops} ({dropped} ms)", file=sys.stderr, flush=True)
        return report

    def assert_pairs_in_step(self, pairs, report, tolerance=PAIR_TOLERANCE):
        self.assertTrue(pairs, report.summary())
        for pair in pairs:
            with self.subTest(beep=pair.k):
                self.assertAlmostEqual(pair.offset + report.frame_period / 2, 0.0, delta=tolerance)

    def assert_lengths_equal(self, report):
        for sound in report.audio_length, report.decoded_audio:
            self.assertAlmostEqual(sound, report.video_length, delta=LENGTH_TOLERANCE, msg=report.summary())

    def stall_after_next_flash(self, seconds):
        """Waits for the next flash and stalls the source AFTER_FLASH later;
        returns (beep index of that flash, seconds from the flash to the
        stall's start, the stall's measured length)."""
        flash_at = self.source.next_flash_after(time.monotonic() + 0.05)
        sleep_until(flash_at + AFTER_FLASH)
        start, end = self.source.stall(seconds)
        k, flashed = [f for f in self.source.flashes() if f[1] < start][-1]
        return k, start - flashed, end - start

    def assert_stall_filled(self, report, k, delay, length):
        """Silence of the stall's length where the stall fell: `delay` after
        beep k's onset in the track."""
        onset = [p.beep for p in report.pairs if p.k == k]
        self.assertTrue(onset, f"beep {k} before the stall is missing: {report.summary()}")
        expected = onset[0] + delay
        near = [(a, b) for a, b in report.silences if abs(a - expected) < STALL_TOLERANCE]
        self.assertTrue(near, f"no silence at {expected:.3f} s: {report.summary()}")
        start, end = near[0]
        self.assertAlmostEqual(end - start, length, delta=STALL_TOLERANCE, msg=report.summary())


class SteadySource(SyncTestCase):
    def test_every_pair_in_step(self):
        recording = Recording(self.prog).start()
        time.sleep(6.0)
        report = self.analyse(recording, self.save_numbered(recording.stop()))
        self.assertGreaterEqual(len(report.pairs), 5, report.summary())
        self.assert_pairs_in_step(report.pairs, report)
        self.assertEqual(report.silences, [], "silence in a steady recording")
        self.assert_lengths_equal(report)


class StalledSource(SyncTestCase):
    def record_stall(self, seconds):
        recording = Recording(self.prog).start()
        time.sleep(1.5)
        k, delay, length = self.stall_after_next_flash(seconds)
        after = time.monotonic()
        time.sleep(3.5)
        report = self.analyse(recording, self.save_numbered(recording.stop()))
        later = [p for p in report.pairs if p.k > k]
        self.assertGreaterEqual(len(later), 2, report.summary())
        self.assert_pairs_in_step(later, report)
        self.assert_stall_filled(report, k, delay, length)
        self.assert_lengths_equal(report)
        return after

    def test_stall_of_300_ms(self):
        self.record_stall(0.3)

    def test_stall_of_1200_ms(self):
        self.record_stall(1.2)

    def test_muted_across_a_stall(self):
        recording = Recording(self.prog).start()
        time.sleep(1.5)
        muted = self.switch(recording, "Audio On", "Audio Off")
        time.sleep(0.3)
        self.source.stall(0.3)
        sleep_until(recording.started + muted + 1.6)
        unmuted = self.switch(recording, "Audio Off", "Audio On")
        time.sleep(3.0)
        report = self.analyse(recording, self.save_numbered(recording.stop()))
        span = unmuted - muted
        inside = [(a, b) for a, b in report.silences if a < muted + 0.3 < b]
        self.assertEqual(len(inside), 1, f"no one silence over the mute: {report.summary()}")
        start, end = inside[0]
        # Whole blocks around each switch become silence: up to one at each end.
        self.assertGreater(end - start, span - 0.03, report.summary())
        self.assertLess(end - start, span + 0.1, report.summary())
        self.assertEqual([p for p in report.pairs if start <= p.beep < end], [], "a beep leaked into the mute")
        self.assert_pairs_in_step([p for p in report.pairs if p.flash > end + 0.1], report)
        self.assert_lengths_equal(report)


class SourceInBigBlocks(SyncTestCase):
    BLOCK_MS = 500

    def test_pairs_in_step_and_track_as_long_as_video(self):
        recording = Recording(self.prog).start()
        # Stop just after a block was handed out.
        sleep_until(self.source.next_block_after(recording.started + 5.0) + 0.05)
        report = self.analyse(recording, self.save_numbered(recording.stop()))
        self.assertGreaterEqual(len(report.pairs), 4, report.summary())
        self.assert_pairs_in_step(report.pairs, report)
        self.assert_lengths_equal(report)

    def test_stop_while_a_block_is_undelivered(self):
        recording = Recording(self.prog).start()
        # Stop with 400 ms captured that the source has not handed out.
        sleep_until(self.source.next_block_after(recording.started + 4.0) + 0.4)
        report = self.analyse(recording, self.save_numbered(recording.stop()))
        self.assert_lengths_equal(report)
        # What the source captured before the stop is in the file, not silence in its place.
        self.assertEqual(report.silences, [], report.summary())
        self.assert_pairs_in_step(report.pairs, report)


class FastSourceClock(SyncTestCase):
    # The source's clock 1% faster than the system's: 10 ms too much sound each second.
    SPEED = 1.01

    def test_sound_left_out_keeps_pairs_in_step(self):
        recording = Recording(self.prog).start()
        time.sleep(8.0)
        report = self.analyse(recording, self.save_numbered(recording.stop()))
        _, _, drops, dropped = report.corrections
        self.assertGreaterEqual(drops, 2, report.summary())
        self.assertAlmostEqual(dropped, 80, delta=30)
        self.assertGreaterEqual(len(report.pairs), 7, report.summary())
        # Between two drops the track runs up to 20 ms ahead of its clock.
        self.assert_pairs_in_step(report.pairs, report, PAIR_TOLERANCE + 0.02)
        self.assertLess(abs(report.estimate), 0.02, report.summary())
        self.assert_lengths_equal(report)


if __name__ == "__main__":
    vireskal_ui.main()
