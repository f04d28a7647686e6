"""The microphone and the desktop's sound mixed into one track, measured from
outside: a source of exact timing beeps every 1.0125 s into PulseAudio's pipe
source (the microphone, left channel only) and, at the same instants, into the
null sink whose monitor is the desktop's sound (right channel only), while a
window of its own turns white at each beep. In the saved file each beep's two
copies must lie together, and with their flash; over a long recording the
sound track must stay as long as the video.

Each test prints its figures on standard error in one line beginning "SYNC"."""

import os
import sys
import time
import unittest

from av_sync import analyse
from beep_source import BeepSource
from scene import Scene
from test_recording_support import Recording, RecordingTestCase, probe, stream_duration
import vireskal_ui
from vireskal_ui import Program

BACKGROUND = (40, 40, 40)
# The flash window, clear of the control window at (100, 100), 800 x 600, and
# the part of it that is judged (away from its edges).
FLASH = (1000, 160, 160, 160)
INSIDE = (1020, 180, 120, 120)
FPS = 30
COPIES_TOLERANCE = 0.010
PAIR_TOLERANCE = 0.030
LONG_LENGTH_TOLERANCE = 0.1
MICROPHONE, DESKTOP = 0, 1  # the channels that carry each copy
# A player connecting to the null sink moves its clock for a while.
PLAYER_SETTLES = 3.0
# The long recording, in which two clocks that drift apart would show; the
# sanitizer suite, which looks for other faults, runs it shorter.
LONG_SECONDS = 20.0 if os.environ.get("VIRESKAL_SANITIZED") else 60.0
# The beeps at the end of the long recording whose copies must be together.
TAIL_BEEPS = 3


class MixedInputs(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        return Scene().fill(BACKGROUND)

    @classmethod
    def setUpClass(cls):
        cls.scene = cls.enterClassContext(cls.build_scene()).show()
        cls.source = cls.enterClassContext(BeepSource(FLASH, desktop="rec", mic_channels=(MICROPHONE,),
                                                      desktop_channels=(DESKTOP,)))
        cls.prog = cls.enterClassContext(Program())
        cls.prog.frame()
        cls.prog.select_item(cls.prog.combo_right_of("Audio Input:"), "Microphone and desktop")
        time.sleep(PLAYER_SETTLES)

    def report(self, recording, path, channel):
        report = analyse(path, INSIDE, self.source.flashes(), recording.started, FPS, channel)
        which = "microphone" if channel == MICROPHONE else "desktop"
        print(f"SYNC {self.id().split('.')[-1]} {which}: {report.summary()}", file=sys.stderr, flush=True)
        return report

    def test_a_beep_into_both_arrives_once_and_with_its_flash(self):
        recording = Recording(self.prog).start()
        time.sleep(6.5)
        path = self.save("mixed_sync.mp4", recording.stop())
        microphone = self.report(recording, path, MICROPHONE)
        desktop = self.report(recording, path, DESKTOP)
        self.assertGreaterEqual(len(microphone.pairs), 5, microphone.summary())
        self.assertEqual([p.k for p in desktop.pairs], [p.k for p in microphone.pairs], desktop.summary())
        copies = [round((d.beep - m.beep) * 1000, 1) for m, d in zip(microphone.pairs, desktop.pairs)]
        print(f"SYNC copies: desktop - microphone ms {copies}", file=sys.stderr, flush=True)
        for m, d in zip(microphone.pairs, desktop.pairs):
            with self.subTest(beep=m.k):
                self.assertAlmostEqual(d.beep, m.beep, delta=COPIES_TOLERANCE)
                for report, pair in ((microphone, m), (desktop, d)):
                    self.assertAlmostEqual(pair.offset + report.frame_period / 2, 0.0, delta=PAIR_TOLERANCE)

    @unittest.skipIf(os.environ.get("QUICK"), "quick run")
    def test_a_long_recording_keeps_sound_as_long_as_video(self):
        recording = Recording(self.prog).start()
        time.sleep(LONG_SECONDS)
        path = self.save("mixed_long.mp4", recording.stop())
        info = probe(path)
        audio, video = stream_duration(info, "audio"), stream_duration(info, "video")
        print(f"SYNC {LONG_SECONDS:.0f} s: audio {audio:.3f} s, video {video:.3f} s, wall {recording.wall:.3f} s",
              file=sys.stderr, flush=True)
        self.assertAlmostEqual(audio, video, delta=LONG_LENGTH_TOLERANCE)
        self.assertAlmostEqual(video, recording.wall, delta=0.5)
        # The copies are still together at the end. A machine that starves an
        # input for a moment leaves a gap, after which that input comes back
        # a little off and is drawn back over seconds, so it is the last
        # beeps that must be together: copies that drift apart are furthest
        # apart there.
        microphone = self.report(recording, path, MICROPHONE)
        desktop = self.report(recording, path, DESKTOP)
        last = {p.k: p.beep for p in desktop.pairs}
        tail = [p for p in microphone.pairs if p.k in last][-TAIL_BEEPS:]
        self.assertEqual(len(tail), TAIL_BEEPS, microphone.summary())
        self.assertGreater(tail[0].flash, LONG_SECONDS - 10, microphone.summary())
        for pair in tail:
            self.assertAlmostEqual(last[pair.k], pair.beep, delta=COPIES_TOLERANCE)

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
