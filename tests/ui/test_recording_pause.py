"""Pause and resume through the real program, measured from outside: a source
of exact timing behind PulseAudio's pipe source beeps every 1.0125 s while a
window of its own turns white at each beep's instant. A recording paused for
two beeps in its middle must lose exactly that stretch from picture and sound:
the file is as long as the recording ran unpaused, both tracks are equally
long, the beeps after the pause keep to their flashes, and nothing of the
paused stretch (its own beeps, its flashes) is in the file. The same holds in
every Audio Input: with the desktop's sound the source also plays its beeps
into the null sink whose monitor is the desktop (in the right channel only
when the microphone's copy is in the left), and each input's copy is judged
on its own.

The test prints its figures on standard error in one line beginning "PAUSE"."""

import re
import sys
import time

from av_sync import analyse, beep_onsets, decoded_samples
from beep_source import BEEP_FREQUENCIES, PERIOD, BeepSource
from scene import Scene
from test_recording_support import Recording, RecordingTestCase, pause_toggle, sleep_until, status_text
import vireskal_ui
from vireskal_ui import Program, states, wait_for

BACKGROUND = (40, 40, 40)
# The flash window, clear of the control window, and the part of it judged.
FLASH = (1000, 160, 160, 160)
INSIDE = (1020, 180, 120, 120)
FPS = 30
FRAME = 1.0 / FPS
PAIR_TOLERANCE = 0.030
# The sound as long as the picture, in the container and as ffmpeg decodes it.
LENGTH_TOLERANCE = 0.002
# The last picture is held for the padding of the sound's last AAC frame.
HELD = 1024 / 44100
# Pause and resume this long after a flash, clear of its 100 ms beep: the cut
# falls in the quiet between two beeps.
AFTER_FLASH = 0.25
# The running stretches before and after the pause, and the beeps it lasts.
RUNNING = 2.0
PAUSED_BEEPS = 2
# A player connecting to the null sink moves its clock for a while.
PLAYER_SETTLES = 3.0


class PauseResume(RecordingTestCase):
    TONE = False
    # The Audio Input chosen (None: the one selected at start, the microphone),
    # how the source plays its beeps, and the channels judged (None: their mean).
    AUDIO_INPUT = None
    SOURCE = {}
    CHANNELS = (None,)

    @classmethod
    def build_scene(cls):
        return Scene().fill(BACKGROUND)

    @classmethod
    def setUpClass(cls):
        cls.scene = cls.enterClassContext(cls.build_scene()).show()
        cls.source = cls.enterClassContext(BeepSource(FLASH, **cls.SOURCE))
        cls.prog = cls.enterClassContext(Program())
        cls.prog.frame()
        if cls.AUDIO_INPUT:
            cls.prog.select_item(cls.prog.combo_right_of("Audio Input:"), cls.AUDIO_INPUT)
        if "desktop" in cls.SOURCE:
            time.sleep(PLAYER_SETTLES)

    def reports(self, path, flashes, started, label):
        """channel -> the analysis of that channel's sound, each printed."""
        found = {}
        for channel in self.CHANNELS:
            found[channel] = analyse(path, INSIDE, flashes, started, FPS, channel)
            which = "" if channel is None else f" channel {channel}"
            print(f"PAUSE {type(self).__name__}{which}: {label}{found[channel].summary()}", file=sys.stderr,
                  flush=True)
        return found

    def click_at(self, accessible):
        """Click, and return the CLOCK_MONOTONIC time by which the handler ran:
        the action returns once the toggle's handler has."""
        before = time.monotonic()
        self.prog.click(accessible)
        return (before + time.monotonic()) / 2

    def pause_button(self, usable):
        def found():
            button = pause_toggle(self.prog)
            return button if button is not None and ("sensitive" in states(button)) == usable else None
        return wait_for(found, 10, f"the Pause toggle {'usable' if usable else 'unusable'}")

    def save(self, name, dialog=None):
        # Each class's own name: a name taken would ask whether to replace it.
        return super().save(f"{type(self).__name__}_{name}", dialog)

    def test_paused_stretch_is_cut_from_both_tracks(self):
        pause = self.pause_button(usable=False)
        recording = Recording(self.prog).start()
        pause = self.pause_button(usable=True)
        flash = self.source.next_flash_after(recording.started + RUNNING - AFTER_FLASH)
        sleep_until(flash + AFTER_FLASH)
        paused_at = self.click_at(pause)
        self.assertTrue(self.prog.is_pressed(pause))
        text = wait_for(lambda: (status_text(self.prog) or "").startswith("Paused") and status_text(self.prog), 5,
                        "the status line to say Paused")
        # Counted from the recording's origin, which lies between the click on
        # Start and the file's appearance.
        elapsed = re.search(r"Elapsed: (\d+) sec", text)
        self.assertTrue(elapsed, text)
        self.assertGreaterEqual(int(elapsed.group(1)), int(paused_at - recording.started), text)
        self.assertLessEqual(int(elapsed.group(1)), int(paused_at - recording.clicked), text)
        sleep_until(flash + PAUSED_BEEPS * PERIOD + AFTER_FLASH)
        resumed_at = self.click_at(pause)
        self.assertFalse(self.prog.is_pressed(pause))
        sleep_until(resumed_at + RUNNING)
        dialog = recording.stop()
        path = self.save("paused.mp4", dialog)
        self.pause_button(usable=False)

        span = resumed_at - paused_at
        flashes = self.source.flashes()
        paused = [k for k, t in flashes if paused_at <= t < resumed_at]
        self.assertEqual(len(paused), PAUSED_BEEPS, flashes)
        # The flashes where the recording's clock had them: later ones move back by the pause.
        on_clock = [(k, t if t < paused_at else t - span) for k, t in flashes if k not in paused]
        for channel, report in self.reports(path, on_clock, recording.started, f"paused {span:.3f} s, ").items():
            with self.subTest(channel=channel):
                self.assert_pause_cut(path, channel, report, recording, flashes, paused, paused_at, resumed_at)

    def assert_pause_cut(self, path, channel, report, recording, flashes, paused, paused_at, resumed_at):
        span = resumed_at - paused_at
        # The recording's origin from a flash before the pause: the flash shows
        # in the first frame grabbed after it, within a frame.
        before = [p for p in report.pairs if dict(flashes)[p.k] < paused_at]
        after = [p for p in report.pairs if dict(flashes)[p.k] > resumed_at]
        self.assertTrue(before and len(after) >= 1, report.summary())
        origin = dict(flashes)[before[0].k] - before[0].flash
        expected = recording.stopped - origin - span
        self.assertAlmostEqual(report.video_length, expected, delta=FRAME + HELD + 0.01, msg=report.summary())
        # About the running time: the stretches before and after the pause.
        self.assertAlmostEqual(report.video_length, recording.wall - span, delta=0.15, msg=report.summary())
        self.assertGreater(report.video_length, 2 * RUNNING - 0.1, report.summary())
        self.assert_lengths_equal(report)
        # The flash after the pause is where the cut put it, and its beep with it.
        for pair in after:
            with self.subTest(beep=pair.k):
                self.assertAlmostEqual(pair.flash, dict(flashes)[pair.k] - span - origin, delta=FRAME + 0.01)
        for pair in report.pairs:
            with self.subTest(beep=pair.k):
                self.assertAlmostEqual(pair.offset + report.frame_period / 2, 0.0, delta=PAIR_TOLERANCE)
        # Nothing of the paused stretch: no flash of it, and none of its beeps,
        # whose tones the file's other beeps do not share.
        self.assertEqual(report.unmatched, [], report.summary())
        kinds = {kind for _, kind in beep_onsets(decoded_samples(path, channel))}
        self.assertEqual(kinds & {k % len(BEEP_FREQUENCIES) for k in paused}, set(), report.summary())
        # No stretch of silence stands in for the pause.
        self.assertEqual(report.silences, [], report.summary())

    def test_muted_then_stopped_while_paused(self):
        """Muting and pausing combine: sound muted before the pause is
        silence, the pause is cut, and a stop while paused finishes the file
        at the pause."""
        recording = Recording(self.prog).start()
        pause = self.pause_button(usable=True)
        flash = self.source.next_flash_after(recording.started + 1.0)
        sleep_until(flash + AFTER_FLASH)
        muted_at = self.click_at(self.prog.toggle("Audio On")) - recording.started
        self.prog.toggle("Audio Off", timeout=5)
        sleep_until(flash + PERIOD + AFTER_FLASH)
        paused_at = self.click_at(pause)
        time.sleep(1.0)
        self.assertTrue(self.prog.is_pressed(self.prog.toggle("Resume")))
        path = self.save("stopped_paused.mp4", recording.stop())
        self.pause_button(usable=False)
        self.assertFalse(self.prog.is_pressed(self.prog.toggle("Pause")))
        self.prog.click(self.prog.toggle("Audio Off"))
        self.prog.toggle("Audio On", timeout=5)

        recorded = paused_at - recording.started
        for channel, report in self.reports(path, self.source.flashes(), recording.started,
                                            "muted and stopped: ").items():
            with self.subTest(channel=channel):
                self.assert_muted_to_the_end(report, recorded, muted_at)

    def assert_lengths_equal(self, report):
        for sound in report.audio_length, report.decoded_audio:
            self.assertAlmostEqual(sound, report.video_length, delta=LENGTH_TOLERANCE, msg=report.summary())

    def assert_muted_to_the_end(self, report, recorded, muted_at):
        self.assertAlmostEqual(report.video_length, recorded, delta=0.1, msg=report.summary())
        self.assert_lengths_equal(report)
        # One silence, from the mute to the end of the file.
        self.assertEqual(len(report.silences), 1, report.summary())
        start, end = report.silences[0]
        self.assertAlmostEqual(start, muted_at, delta=0.06, msg=report.summary())
        self.assertAlmostEqual(end, report.audio_length, delta=0.03, msg=report.summary())
        self.assertTrue(report.pairs, report.summary())
        for pair in report.pairs:
            with self.subTest(beep=pair.k):
                self.assertLess(pair.beep, muted_at)

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


class PauseResumeMixed(PauseResume):
    AUDIO_INPUT = "Microphone and desktop"
    SOURCE = {"desktop": "rec", "mic_channels": (0,), "desktop_channels": (1,)}
    CHANNELS = (0, 1)


class PauseResumeDesktop(PauseResume):
    AUDIO_INPUT = "Desktop sound"
    SOURCE = {"desktop": "rec"}


if __name__ == "__main__":
    vireskal_ui.main()
