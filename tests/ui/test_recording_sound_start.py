"""Desktop sound from the first frame, with a player at the sound server's
default latency, as most players run: such a player makes the output render
its sound a second or two before it is heard, and what is heard just after
Start was handed out by the output's monitor before the recording began.
A 1500 Hz tone plays without a break from well before Start; the saved file
must carry it from its start, with "Desktop sound" and with "Microphone and
desktop" (the microphone is PulseAudio's pipe source, silent here).

The figures go to standard error in lines beginning "START"."""

import os
import subprocess
import sys
import time
import unittest

from test_recording_support import SAMPLE_RATE, Recording, StillRecordingTestCase, decoded_audio, goertzel, run
from vireskal_ui import Program, wait_for

TONE_HZ = 1500.0
# Goertzel power of a sine at half of full scale.
LEVEL = 0.25 * 0.5 ** 2
STEP = 0.010
# The tone counts as there once a 10 ms window has this share of its power.
PRESENT = 0.5
# Sound must come from within this of the file's start.
FIRST_SOUND_BOUND = 0.050
# The player starts this long before Start, as the user's music already plays.
PLAYING_BEFORE = 3.0
RECORD = 2.5


def first_sound(samples):
    """Seconds into the file of the first 10 ms window that holds the tone."""
    step = int(STEP * SAMPLE_RATE)
    for i in range(0, len(samples) - step, step):
        if goertzel(samples[i:i + step], TONE_HZ) > PRESENT * LEVEL:
            return i / SAMPLE_RATE
    return None


class SoundFromTheStart(StillRecordingTestCase):
    PROGRAM = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tone_path = os.path.join(os.environ["TEST_TMPDIR"], "tone1500.wav")
        run(["sox", "-n", "-r", str(SAMPLE_RATE), "-c", "2", "-b", "16", "-t", "wav", cls.tone_path,
             "synth", "60", "sine", str(TONE_HZ), "vol", "0.5"])
        cls.prog = cls.enterClassContext(Program())
        cls.prog.frame()
        cls.prog.select_item(cls.prog.combo_right_of("Audio Codec:"), "PCM")

    def record_with_a_player(self, choice, name):
        self.prog.select_item(self.prog.combo_right_of("Audio Input:"), choice)
        # No latency asked for: the server's default, as a music player runs.
        player = subprocess.Popen(["paplay", "--device=rec", self.tone_path])
        try:
            wait_for(lambda: run(["pactl", "list", "short", "sink-inputs"]).strip(), 10, "the player's stream")
            time.sleep(PLAYING_BEFORE)
            recording = Recording(self.prog).start()
            time.sleep(RECORD)
            path = self.save(name, recording.stop())
        finally:
            player.terminate()
            player.wait()
        at = first_sound(decoded_audio(path))
        print(f"START {choice}: desktop sound from {at} s", file=sys.stderr, flush=True)
        return at

    def test_desktop_sound_is_there_from_the_first_frame(self):
        for choice, name in (("Desktop sound", "desktop_start.mov"), ("Microphone and desktop", "mixed_start.mov")):
            with self.subTest(choice=choice):
                at = self.record_with_a_player(choice, name)
                self.assertIsNotNone(at, "no desktop sound in the file")
                self.assertLessEqual(at, FIRST_SOUND_BOUND)

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
