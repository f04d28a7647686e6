"""The X server killed in the middle of a recording, through the real program:
the file is finished and plays up to the end, its full path is written to
standard output, standard error says what happened, and the program exits
with status 1."""

import os
import signal
import time

from test_recording_support import (Recording, RecordingTestCase, decodes_completely, probe, stream,
                                    stream_duration)
import vireskal_ui
from vireskal_ui import Program

SECONDS = 3.0
# The file ends where the server went away, give or take a frame, a block and
# the time it took the program to notice.
LENGTH_TOLERANCE = 0.5
LOST = "Lost the connection to the X server: recording kept at {}"


class XServerGone(RecordingTestCase):
    # Started by the test: it must outlive the server only to end by itself.
    PROGRAM = False

    def test_server_killed_while_recording(self):
        with Program() as prog:
            prog.frame()
            recording = Recording(prog).start()
            time.sleep(SECONDS)
            # with-servers says which process its X server is.
            os.kill(int(os.environ["X_SERVER_PID"]), signal.SIGKILL)
            killed = time.monotonic()
            status = prog.wait(30)
        self.assertEqual(status, 1, prog.stderr())
        self.assertEqual(prog.stdout().splitlines(),
                         [f"Encoder initialized, output file: {recording.path}", recording.path])
        self.assertIn(LOST.format(recording.path) + "\n", prog.stderr())
        ok, errors = decodes_completely(recording.path)
        self.assertTrue(ok, errors)
        info = probe(recording.path)
        self.assertEqual([s["codec_name"] for s in info["streams"]], ["h264", "aac"])
        self.assertGreater(int(stream(info, "audio")["nb_read_packets"]), 0)
        for kind in ("video", "audio"):
            self.assertAlmostEqual(stream_duration(info, kind), killed - recording.started, delta=LENGTH_TOLERANCE,
                                   msg=kind)


if __name__ == "__main__":
    vireskal_ui.main()
