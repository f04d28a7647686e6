"""A sound server that stops answering, and one that dies, in the middle of a
recording through the real program: Stop still opens the save dialog at once,
and a server that is gone leaves silence in the track while the recording goes
on, the status line saying so. The servers are this run's own (with-servers
--pulse); the last test kills its server."""

import os
import re
import signal
import time

import vireskal_ui
from test_recording_support import (SAMPLE_RATE, TONE_HZ, Recording, RecordingTestCase, decoded_audio, probe,
                                    status_text, stream_duration, tone_power)

LENGTH_TOLERANCE = 0.025
# The save dialog after Stop, with the sound server frozen.
STOP_WITHIN = 1.0
LOST = re.compile(r"^Sound lost at (\d+):(\d\d) \u2014 recording goes on without sound$")
TONE_POWER = 0.0625
SILENCE_POWER = 1e-6
# Sound this close to the loss may fall on either side of it.
EDGE = 0.3


def pulse_pid():
    with open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "pid")) as f:
        return int(f.read().strip())


class SoundServerTrouble(RecordingTestCase):
    def assert_lengths_equal(self, path):
        info = probe(path)
        audio, video = stream_duration(info, "audio"), stream_duration(info, "video")
        self.assertAlmostEqual(audio, video, delta=LENGTH_TOLERANCE)
        return audio

    def stop_with_server_frozen(self, frozen_for, name):
        """Freezes the sound server `frozen_for` seconds before pressing Stop;
        returns the seconds from Stop to the save dialog."""
        Recording(self.prog).start()
        time.sleep(2.0)
        server = pulse_pid()
        os.kill(server, signal.SIGSTOP)
        try:
            time.sleep(frozen_for)
            button = self.prog.toggle("Stop Recording")
            clicked = time.monotonic()
            self.prog.click(button)
            dialog = self.prog.dialog("Save Recording", timeout=10)
            took = time.monotonic() - clicked
        finally:
            os.kill(server, signal.SIGCONT)
        print(f"SOUND server frozen {frozen_for} s before Stop: save dialog {took:.3f} s after Stop", flush=True)
        # Saved first, so that a slow stop fails this case alone and leaves no dialog open for the next.
        path = self.save(name, dialog)
        self.assertLess(took, STOP_WITHIN)
        self.assert_lengths_equal(path)

    def test_1_a_server_frozen_at_the_stop_does_not_hold_it_up(self):
        # The worker waits its half second for sound that never comes.
        self.stop_with_server_frozen(0.05, "frozen_at_stop.mp4")

    def test_1_a_server_frozen_for_a_while_is_not_waited_for(self):
        self.stop_with_server_frozen(1.0, "frozen.mp4")

    def test_2_a_server_that_dies_leaves_silence_and_says_so(self):
        recording = Recording(self.prog).start()
        time.sleep(2.0)
        os.kill(pulse_pid(), signal.SIGKILL)
        lost = time.monotonic() - recording.started
        told = None
        while time.monotonic() - recording.started < lost + 3.0:
            text = status_text(self.prog) or ""
            told = told or (LOST.match(text) and text)
            time.sleep(0.1)
        self.assertTrue(self.prog.running(), self.prog.stderr())
        path = self.save("lost.mp4", recording.stop())
        info = probe(path)
        audio, video = stream_duration(info, "audio"), stream_duration(info, "video")
        print(f"SOUND killed server: status {told!r}, audio {audio:.3f} s, video {video:.3f} s", flush=True)
        self.assertTrue(told, "the status line did not tell of the lost sound")
        minutes, seconds = map(int, LOST.match(told).groups())
        self.assertAlmostEqual(minutes * 60 + seconds, lost, delta=1.5)
        self.assertAlmostEqual(audio, video, delta=LENGTH_TOLERANCE)
        self.assertAlmostEqual(audio, recording.wall, delta=0.2)
        samples = decoded_audio(path)
        before = samples[int(0.5 * SAMPLE_RATE):int((lost - EDGE) * SAMPLE_RATE)]
        after = samples[int((lost + EDGE) * SAMPLE_RATE):]
        self.assertGreater(tone_power(before, TONE_HZ), TONE_POWER / 2, "the tone before the loss")
        self.assertGreater(len(after), SAMPLE_RATE)
        self.assertLess(tone_power(after, TONE_HZ), SILENCE_POWER, "silence after the loss")

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
