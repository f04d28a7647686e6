"""The audio switch during a recording, with a tone playing all the time: the
muted span is silence in the track, the track stays as long as the video, and
the sound after the switch is back on sits where it was heard."""

import time

import vireskal_ui
from test_recording_support import (SAMPLE_RATE, TONE_HZ, Recording, RecordingTestCase, decoded_audio, probe,
                                    stream_duration, tone_power)

LENGTH_TOLERANCE = 0.2
# Sound this close to a switch may fall on either side of it (the capture
# device hands its samples over in blocks of up to an eighth of a second).
EDGE = 0.3
TONE_POWER = 0.0625       # the played tone, a sine at half of full scale
SILENCE_POWER = 1e-6


class AudioSwitch(RecordingTestCase):
    def assert_spans(self, path, loud, quiet):
        """The tone in every span of `loud`, silence in every span of `quiet`
        (spans in recording seconds, each trimmed by EDGE at both ends)."""
        samples = decoded_audio(path)
        for kind, spans in (("tone", loud), ("silence", quiet)):
            for begin, end in spans:
                block = samples[int((begin + EDGE) * SAMPLE_RATE):int((end - EDGE) * SAMPLE_RATE)]
                with self.subTest(kind, span=(round(begin, 2), round(end, 2))):
                    self.assertGreater(len(block), SAMPLE_RATE // 4)
                    power = tone_power(block, TONE_HZ)
                    if kind == "tone":
                        self.assertGreater(power, TONE_POWER / 2)
                    else:
                        self.assertLess(power, SILENCE_POWER)

    def assert_lengths(self, path, wall):
        info = probe(path)
        video, audio = stream_duration(info, "video"), stream_duration(info, "audio")
        self.assertAlmostEqual(audio, video, delta=LENGTH_TOLERANCE)
        self.assertAlmostEqual(video, wall, delta=LENGTH_TOLERANCE)

    def test_muted_for_two_seconds_in_the_middle(self):
        recording = Recording(self.prog).start()
        time.sleep(1.5)
        muted = self.switch(recording, "Audio On", "Audio Off")
        time.sleep(2.0)
        unmuted = self.switch(recording, "Audio Off", "Audio On")
        # A click that comes late on a busy machine still leaves a span of
        # sound after it long enough to judge.
        time.sleep(max(5.0 - unmuted, 1.5))
        path = self.save("muted.mp4", recording.stop())
        self.assert_lengths(path, recording.wall)
        self.assert_spans(path, loud=[(0.0, muted), (unmuted, recording.wall)], quiet=[(muted, unmuted)])

    def test_started_muted_then_switched_on(self):
        self.switch_before_start()
        recording = Recording(self.prog).start()
        time.sleep(1.5)
        unmuted = self.switch(recording, "Audio Off", "Audio On")
        time.sleep(1.5)
        path = self.save("late.mp4", recording.stop())
        self.assert_lengths(path, recording.wall)
        self.assert_spans(path, loud=[(unmuted, recording.wall)], quiet=[(0.0, unmuted)])

    def switch_before_start(self):
        self.prog.click(self.prog.toggle("Audio On"))
        self.prog.toggle("Audio Off", timeout=5)

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
