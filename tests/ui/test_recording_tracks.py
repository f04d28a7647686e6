"""The microphone and the desktop's sound in tracks of their own, and each
input's volume in the mix, measured from outside: a source of exact timing
beeps every 1.0125 s over a steady 300 Hz background into PulseAudio's pipe
source (the microphone, left channel only) and, at the same instants, into the
null sink whose monitor is the desktop's sound (right channel only), while a
window of its own turns white at each beep. Each input's track must hold its
own sound and nothing of the other's, with every beep at its flash; the
volumes must show in the file as they were set, the one before the start and
the one changed while recording.

Each test prints its figures on standard error in one line beginning "TRACKS"."""

import math
import sys
import time

from av_sync import analyse, decoded_samples, flash_onsets
from beep_source import BACKGROUND_AMPLITUDE, BACKGROUND_FREQUENCY, RATE, BeepSource
from test_recording_support import Recording, StillRecordingTestCase, goertzel, probe, sleep_until
import vireskal_ui
from vireskal_ui import fresh

# The flash window, clear of the control window, and the part of it judged.
FLASH = (1000, 160, 160, 160)
INSIDE = (1020, 180, 120, 120)
FPS = 30
PAIR_TOLERANCE = 0.030
# Every track as long as the picture, as the container gives them.
LENGTH_TOLERANCE = 0.002
VOLUME_TOLERANCE_DB = 0.5
MICROPHONE, DESKTOP = 0, 1  # the channels that carry each input
PLAYER_SETTLES = 3.0
MIX_TITLE = "Microphone and desktop"
# When the volumes change in the recording of the volume test, which lasts twice as long.
CHANGE_AT = 4.2


def level_db(samples, quiet):
    """The background tone's amplitude in dB against its level at the source,
    in the loudest of the (start, end) seconds of `quiet`: where the track
    had to jump to keep its place on a busy machine, the tone's phase jumps
    too, and a window across that holds less of it, never more."""
    levels = [10 * math.log10(max(4 * goertzel(samples[int(a * RATE):int(b * RATE)], BACKGROUND_FREQUENCY), 1e-12))
              for a, b in quiet]
    return max(levels) - 20 * math.log10(BACKGROUND_AMPLITUDE)


class Tracks(StillRecordingTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.source = cls.enterClassContext(BeepSource(FLASH, desktop="rec", mic_channels=(MICROPHONE,),
                                                      desktop_channels=(DESKTOP,)))
        cls.prog.select_item(cls.prog.combo_right_of("Audio Input:"), "Microphone and desktop")
        time.sleep(PLAYER_SETTLES)

    def volume(self, name):
        return self.prog.find("slider", name)

    def set_volume(self, name, db):
        fresh(self.volume(name)).queryValue().currentValue = db

    def record(self, tracks, codec, extension, seconds=6.5):
        self.prog.select_item(self.prog.combo_right_of("Tracks:"), tracks)
        self.prog.select_item(self.prog.combo_right_of("Audio Codec:"), codec)
        recording = Recording(self.prog).start()
        self.assertNotIn("sensitive", vireskal_ui.states(self.prog.combo_right_of("Tracks:")))
        time.sleep(seconds)
        return recording, self.save(f"tracks_{tracks.lower()}{extension}", recording.stop())

    def check_tracks(self, recording, path, expected):
        """`expected`: (title, channels that hold an input) of each audio stream, in order."""
        info = probe(path)
        audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
        video = [s for s in info["streams"] if s["codec_type"] == "video"][0]
        self.assertEqual([s.get("tags", {}).get("handler_name") for s in audio], [title for title, _ in expected])
        self.assertEqual([s["disposition"]["default"] for s in audio], [1] + [0] * (len(expected) - 1))
        for track, (title, held) in enumerate(expected):
            self.assertAlmostEqual(float(audio[track]["duration"]), float(video["duration"]),
                                   delta=LENGTH_TOLERANCE, msg=title)
            for channel in (MICROPHONE, DESKTOP):
                report = analyse(path, INSIDE, self.source.flashes(), recording.started, FPS, channel, track)
                which = "microphone" if channel == MICROPHONE else "desktop"
                print(f"TRACKS {self.id().split('.')[-1]} {title} / {which}: {report.summary()}",
                      file=sys.stderr, flush=True)
                with self.subTest(track=title, channel=which):
                    if channel not in held:
                        self.assertEqual(report.pairs, [], report.summary())
                        continue
                    self.assertGreaterEqual(len(report.pairs), 5, report.summary())
                    for pair in report.pairs:
                        self.assertAlmostEqual(pair.offset + report.frame_period / 2, 0.0, delta=PAIR_TOLERANCE)

    def test_separate_tracks_hold_each_input_with_its_picture(self):
        recording, path = self.record("Separate", "AAC", ".mp4")
        self.check_tracks(recording, path, [("Microphone", {MICROPHONE}), ("Desktop sound", {DESKTOP})])

    def test_both_has_the_mix_and_each_input_in_a_mov(self):
        recording, path = self.record("Both", "PCM", ".mov")
        self.check_tracks(recording, path, [(MIX_TITLE, {MICROPHONE, DESKTOP}), ("Microphone", {MICROPHONE}),
                                            ("Desktop sound", {DESKTOP})])

    def test_volumes_set_before_and_during_the_recording(self):
        self.set_volume("Microphone volume", -6)
        self.prog.select_item(self.prog.combo_right_of("Tracks:"), "Mixed")
        # PCM: the levels as the mix made them, without a lossy codec's error.
        self.prog.select_item(self.prog.combo_right_of("Audio Codec:"), "PCM")
        recording = Recording(self.prog).start()
        self.assertIn("sensitive", vireskal_ui.states(self.volume("Microphone volume")))
        sleep_until(recording.started + CHANGE_AT)
        self.set_volume("Microphone volume", 4)
        self.set_volume("Desktop volume", -12)
        # On a busy machine the accessibility bus may take a while to hand the
        # sliders over: the change counts from when both were set.
        changed = time.monotonic() - recording.started
        sleep_until(recording.started + 2 * CHANGE_AT)
        path = self.save("tracks_volumes.mov", recording.stop())
        self.set_volume("Microphone volume", 0)
        self.set_volume("Desktop volume", 0)
        microphone = decoded_samples(path, MICROPHONE)
        desktop = decoded_samples(path, DESKTOP)
        # The background alone sounds between the beeps, which come with the
        # flashes; the change comes when the sliders were set, or a little later.
        gaps = [(f + 0.2 + k * 0.1, f + 0.3 + k * 0.1) for f in flash_onsets(path, INSIDE) for k in range(7)]
        before = [(a, b) for a, b in gaps if b < CHANGE_AT - 0.2]
        after = [(a, b) for a, b in gaps if a > changed + 0.8 and b < 2 * CHANGE_AT - 0.2]
        self.assertGreaterEqual(len(after), 3, f"the sliders were set {changed:.2f} s into the recording")
        # The pipe source gives its samples exactly: the microphone's level
        # is known. The desktop's sound passes the sound server's own volume.
        measured = {
            "microphone before": (level_db(microphone, before), -6),
            "microphone after": (level_db(microphone, after), 4),
            "desktop change": (level_db(desktop, after) - level_db(desktop, before), -12),
        }
        print("TRACKS volumes dB (measured, set): " +
              ", ".join(f"{k} {v:+.2f} {s:+d}" for k, (v, s) in measured.items()), file=sys.stderr, flush=True)
        for which, (value, wanted) in measured.items():
            with self.subTest(which):
                self.assertAlmostEqual(value, wanted, delta=VOLUME_TOLERANCE_DB)

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
