"""A recording that the program cannot finish: killed outright (kill -9, as
the OOM killer or a crash ends it) a few seconds in. The file it leaves must
play, holding all but the last moments of what was recorded."""

import os
import signal
import time

from test_recording_support import Recording, RecordingTestCase, played_seconds, probe, recordings, recordings_dir
import vireskal_ui
from vireskal_ui import Program

# Seconds into the recording at which it is killed, how much the file must
# hold then (a crash may lose the last 2 s), and whether a sound server
# answers. Without one the file must not wait for sound that never comes: it
# is killed before the first fragment would be cut after waiting.
KILLS = ((3.0, 1.0, True), (8.0, 6.0, True), (2.5, 0.5, False))


class KilledWhileRecording(RecordingTestCase):
    # Each kill ends a program of its own.
    PROGRAM = False

    def setUp(self):
        for name in recordings():
            os.remove(os.path.join(recordings_dir(), name))

    def test_the_file_plays_up_to_the_last_moments(self):
        for seconds, holds, sound in KILLS:
            with self.subTest(killed_at=seconds, sound=sound):
                self.setUp()
                missing = "unix:" + os.path.join(os.environ["TEST_TMPDIR"], "no-sound-server")
                with Program(env=None if sound else {"PULSE_SERVER": missing}) as prog:
                    prog.frame()
                    recording = Recording(prog).start()
                    time.sleep(max(0.0, recording.started + seconds - time.monotonic()))
                    prog.process.send_signal(signal.SIGKILL)
                    self.assertEqual(prog.wait(), -signal.SIGKILL)
                self.assertEqual(recordings(), [recording.name])
                info = probe(recording.path)
                self.assertEqual([s["codec_name"] for s in info["streams"]], ["h264", "aac"])
                video, heard = played_seconds(recording.path)
                self.assertGreaterEqual(video, holds)
                self.assertGreaterEqual(heard, holds if sound else 0.0)
                self.assertLessEqual(video, seconds + 0.5)


if __name__ == "__main__":
    vireskal_ui.main()
