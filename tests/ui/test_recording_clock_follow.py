"""A microphone whose clock is not the system's, followed without a tick or
a flutter: PulseAudio's pipe source plays a tone of about 1 kHz at -6 dBFS
generated on a clock 200 ppm slow and one 0.5% fast against
CLOCK_MONOTONIC, recorded as PCM with "Microphone" and "Microphone and
desktop" (nothing plays on the desktop), while parec records the same source
beside it, on the source's own clock. Against that reference, the file's
tone must keep its pitch in every 100 ms window (once the first seconds
have taught the follower the clock) within 1 cent of the reference's moved
by the clock's offset, a spectral purity free of a flutter's sidebands, and
no dip or step of its own.

The figures go to standard error in lines beginning "FOLLOW"."""

import math
import os
import subprocess
import sys
import time
import unittest

import numpy as np

from beep_source import BeepSource
from scene import Scene
from test_recording_support import SAMPLE_RATE, Recording, RecordingTestCase, decoded_audio
from tone_quality import dips, pitch_cents, purity_db, read_raw, steps
from vireskal_ui import Program

# The generator's tone has a whole number of samples per period.
TONE_HZ = SAMPLE_RATE / 44
HALF_SCALE = 0.5
FLASH = (1200, 660, 20, 20)  # out of the way: it stays black
RECORD = 8.0
LEARNT = 4.0       # seconds the follower may take to learn the clock
EDGE = 0.2         # left out before the end (the stop's fade)
# The generator's tone is pure to the last bit (-97 dB). Followed, it keeps
# clear of a flutter's sidebands (-45 dB when the ratio moved block by
# block) to this, still some 10 dB short of the reference. Under the
# sanitizers the sound thread is slow enough to take the source's blocks
# late now and then, which the follower rightly follows a little: there the
# floor keeps out a flutter, not the last bits of purity.
PURITY_FLOOR_DB = -60.0 if os.environ.get("VIRESKAL_SANITIZED") else -80.0
PITCH_CENTS = 1.0


class FollowedClock(RecordingTestCase):
    TONE = False
    PROGRAM = False
    SPEED = None

    @classmethod
    def build_scene(cls):
        return Scene().fill((40, 40, 40))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.source = cls.enterClassContext(BeepSource(FLASH, beeps=False, background=(TONE_HZ, HALF_SCALE),
                                                      speed=cls.SPEED))
        cls.prog = cls.enterClassContext(Program())
        cls.prog.frame()
        cls.prog.select_item(cls.prog.combo_right_of("Audio Codec:"), "PCM")

    def check(self, choice, name):
        self.prog.select_item(self.prog.combo_right_of("Audio Input:"), choice)
        reference_path = os.path.join(os.environ["TEST_TMPDIR"], name + ".raw")
        with open(reference_path, "wb") as out:
            parec = subprocess.Popen(["parec", "--device=pipe", "--latency-msec=20", "--format=s16le",
                                      "--rate=44100", "--channels=2", "--raw"], stdout=out)
            try:
                recording = Recording(self.prog).start()
                time.sleep(RECORD)
                path = self.save(name, recording.stop())
            finally:
                parec.terminate()
                parec.wait()
        cut = slice(int(LEARNT * SAMPLE_RATE), -int(EDGE * SAMPLE_RATE))
        tone = np.array(decoded_audio(path))[cut]
        reference = read_raw(reference_path)[cut]
        expected = np.median(pitch_cents(reference, TONE_HZ)) + 1200 * math.log2(self.SPEED)
        cents = pitch_cents(tone, TONE_HZ) - expected
        purity, reference_purity = purity_db(tone, TONE_HZ), purity_db(reference, TONE_HZ)
        breaks = dips(tone, TONE_HZ), steps(tone, TONE_HZ)
        print(f"FOLLOW speed {self.SPEED} {choice}: purity {purity:.1f} dB (reference {reference_purity:.1f}), "
              f"pitch off by {np.max(np.abs(cents)):.2f} cents at most, {len(breaks[0])} dips, "
              f"{len(breaks[1])} steps", file=sys.stderr, flush=True)
        self.assertLess(purity, PURITY_FLOOR_DB)
        self.assertLess(np.max(np.abs(cents)), PITCH_CENTS)
        self.assertEqual(breaks, ([], []))

    def test_microphone_alone(self):
        self.check("Microphone", f"alone_{self.SPEED}.mov")

    def test_microphone_in_the_mix(self):
        self.check("Microphone and desktop", f"mixed_{self.SPEED}.mov")

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


class SlowClock(FollowedClock):
    SPEED = 0.9998


class FastClock(FollowedClock):
    SPEED = 1.005


del FollowedClock

if __name__ == "__main__":
    unittest.main(verbosity=2)
