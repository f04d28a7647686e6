"""The Audio Input list through the real program: the microphone is
PulseAudio's pipe source (behind ALSA "default"), fed a steady tone by the
test, and the desktop's sound is the monitor of the null sink "rec", into
which another tone plays. Each choice records its own sound and not the
other's, both together at their own levels without clipping, and the audio
switch mutes whatever is recorded: silence of the muted length, no leak."""

import time

from beep_source import BeepSource
from test_recording_support import (SAMPLE_RATE, Recording, StillRecordingTestCase, Tone, decoded_audio, probe,
                                    stream_duration, tone_power)
import vireskal_ui
from vireskal_ui import Program

MICROPHONE_HZ = 630.0  # a whole number of samples per period at 44100 Hz
DESKTOP_HZ = 440.0
HALF_SCALE = 0.5
# Goertzel power of a sine at half of full scale is 0.0625.
LEVEL = 0.25 * HALF_SCALE ** 2
LEVEL_TOLERANCE = 0.2 * LEVEL
ABSENT = 1e-4
# Full-scale samples that the sum of two half-scale sines reaches at the
# instants where both peak together; a sum that clipped would give many more.
CLIPPED_SHARE = 1e-3
EDGE = 0.3
LENGTH_TOLERANCE = 0.2
# Out of the way: the flash window of the tone source stays black.
FLASH = (1200, 660, 20, 20)
# A player connecting to the null sink moves its clock for a while.
PLAYER_SETTLES = 3.0

# Audio Input item -> (the microphone's tone recorded, the desktop's recorded)
CHOICES = {
    "Microphone": (True, False),
    "Desktop sound": (False, True),
    "Microphone and desktop": (True, True),
}


class AudioInputs(StillRecordingTestCase):
    @classmethod
    def setUpClass(cls):
        cls.scene = cls.enterClassContext(cls.build_scene()).show()
        cls.microphone = cls.enterClassContext(
            BeepSource(FLASH, beeps=False, background=(MICROPHONE_HZ, HALF_SCALE)))
        cls.desktop = cls.enterClassContext(Tone(DESKTOP_HZ))
        cls.prog = cls.enterClassContext(Program())
        cls.prog.frame()
        # PCM, so that the levels in the file are the levels recorded.
        cls.prog.select_item(cls.prog.combo_right_of("Audio Codec:"), "PCM")
        time.sleep(PLAYER_SETTLES)

    def choose_input(self, item):
        self.prog.select_item(self.prog.combo_right_of("Audio Input:"), item)

    def assert_lengths(self, path, wall):
        info = probe(path)
        audio, video = stream_duration(info, "audio"), stream_duration(info, "video")
        self.assertAlmostEqual(audio, video, delta=LENGTH_TOLERANCE)
        self.assertAlmostEqual(video, wall, delta=LENGTH_TOLERANCE)

    def span(self, samples, begin, end):
        block = samples[int((begin + EDGE) * SAMPLE_RATE):int((end - EDGE) * SAMPLE_RATE)]
        self.assertGreater(len(block), SAMPLE_RATE // 4)
        return block

    def assert_tones(self, block, microphone, desktop):
        for frequency, expected in ((MICROPHONE_HZ, microphone), (DESKTOP_HZ, desktop)):
            with self.subTest(frequency=frequency):
                power = tone_power(block, frequency)
                if expected:
                    self.assertAlmostEqual(power, LEVEL, delta=LEVEL_TOLERANCE)
                else:
                    self.assertLess(power, ABSENT)

    def test_each_input_records_its_own_sound_at_its_level(self):
        for item, (microphone, desktop) in CHOICES.items():
            with self.subTest(item):
                self.choose_input(item)
                recording = Recording(self.prog).start()
                time.sleep(3.0)
                path = self.save(f"input_{item.split()[-1]}.mov", recording.stop())
                self.assert_lengths(path, recording.wall)
                samples = decoded_audio(path)
                self.assert_tones(self.span(samples, 0.0, recording.wall), microphone, desktop)
                clipped = sum(1 for x in samples if abs(x) >= 32767 / 32768)
                self.assertLess(clipped, CLIPPED_SHARE * len(samples), "the sum clipped")

    def test_muting_in_each_input(self):
        for item, (microphone, desktop) in CHOICES.items():
            with self.subTest(item):
                self.choose_input(item)
                recording = Recording(self.prog).start()
                time.sleep(1.5)
                muted = self.switch(recording, "Audio On", "Audio Off")
                time.sleep(2.0)
                unmuted = self.switch(recording, "Audio Off", "Audio On")
                time.sleep(max(0.0, unmuted + 1.5 - (time.monotonic() - recording.started)))
                path = self.save(f"muted_{item.split()[-1]}.mov", recording.stop())
                self.assert_lengths(path, recording.wall)
                samples = decoded_audio(path)
                self.assert_tones(self.span(samples, 0.0, muted), microphone, desktop)
                self.assert_tones(self.span(samples, muted, unmuted), False, False)
                self.assert_tones(self.span(samples, unmuted, recording.wall), microphone, desktop)
                # The whole muted stretch is silent, but for the moments the program takes to see each click.
                quiet = samples[int((muted + 0.15) * SAMPLE_RATE):int((unmuted - 0.15) * SAMPLE_RATE)]
                self.assertLess(max(abs(x) for x in quiet), 1 / 32768 * 2, "sound leaked into the mute")

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
