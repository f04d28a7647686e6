"""A recording that the program's end overtakes: the window closed, or a
termination signal, while it records or while its save dialog waits. The file
must be finished and kept under its name, its full path written to standard
output, and the program must exit with status 0."""

import os
import signal
import time
import unittest

from scene import Scene
from test_recording_support import (SAVE_TITLE, Recording, Tone, answer_save, decodes_completely, dialog_gone,
                                    probe, recordings, recordings_dir, stream, stream_duration)
from vireskal_ui import Program, wait_for

SECONDS = 1.5
# The end of the recording comes some time after the test asks for it: the
# signal or the close must be dispatched and both workers must finish a turn.
LENGTH_TOLERANCE = 0.3


class EndWhileRecording(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scene = Scene().movers(count=4).show()
        cls.tone = Tone().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.tone.__exit__(None, None, None)
        cls.scene.close()

    def setUp(self):
        for name in recordings():
            os.remove(os.path.join(recordings_dir(), name))

    def assert_kept(self, prog, recording, status, wall=None):
        self.assertEqual(status, 0, prog.stderr())
        lines = prog.stdout().splitlines()
        self.assertEqual(lines, [f"Encoder initialized, output file: {recording.path}", recording.path])
        self.assertEqual(recordings(), [recording.name])
        ok, errors = decodes_completely(recording.path)
        self.assertTrue(ok, errors)
        info = probe(recording.path)
        self.assertEqual([s["codec_name"] for s in info["streams"]], ["h264", "aac"])
        self.assertGreater(int(stream(info, "audio")["nb_read_packets"]), 0)
        if wall is not None:
            for kind in ("video", "audio"):
                self.assertAlmostEqual(stream_duration(info, kind), wall, delta=LENGTH_TOLERANCE, msg=kind)

    def test_window_closed_while_recording(self):
        with Program() as prog:
            prog.frame()
            recording = Recording(prog).start()
            time.sleep(SECONDS)
            ended = time.monotonic()
            status = prog.stop()
            self.assert_kept(prog, recording, status, ended - recording.started)

    def test_signals_while_recording(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                self.setUp()
                with Program() as prog:
                    prog.frame()
                    recording = Recording(prog).start()
                    time.sleep(SECONDS)
                    ended = time.monotonic()
                    prog.process.send_signal(signum)
                    status = prog.wait()
                    self.assert_kept(prog, recording, status, ended - recording.started)

    def test_signal_while_the_save_dialog_waits(self):
        with Program() as prog:
            prog.frame()
            recording = Recording(prog)
            recording.record(SECONDS)
            prog.process.send_signal(signal.SIGTERM)
            status = prog.wait()
            self.assert_kept(prog, recording, status, recording.wall)

    def test_signal_while_the_replace_question_waits(self):
        with Program() as prog:
            prog.frame()
            recording = Recording(prog)
            dialog = recording.record(SECONDS)
            existing = os.path.join(recordings_dir(), "taken.mp4")
            with open(existing, "w") as f:
                f.write("an earlier file\n")
            answer_save(prog, dialog, "Save", "taken.mp4")
            prog.find("label", "A file named taken.mp4 already exists. Replace it?")
            prog.process.send_signal(signal.SIGTERM)
            status = prog.wait()
            os.remove(existing)
            self.assert_kept(prog, recording, status, recording.wall)

    def test_control_window_cannot_be_closed_under_the_save_dialog(self):
        # The dialog is modal: the toolkit ignores a close of the window under
        # it, and the recording waits for its answer.
        with Program() as prog:
            prog.frame()
            recording = Recording(prog)
            dialog = recording.record(SECONDS)
            prog.close_window()
            time.sleep(1.0)
            self.assertTrue(prog.running(), prog.stderr())
            self.assertEqual(recordings(), [recording.name])
            answer_save(prog, dialog, "Save", "kept.mp4")
            wait_for(lambda: dialog_gone(prog, SAVE_TITLE), 10, "the save dialog to close")
            self.assertEqual(recordings(), ["kept.mp4"])
            self.assertEqual(prog.stop(), 0, prog.stderr())
            self.assertEqual(prog.stdout().splitlines(), [f"Encoder initialized, output file: {recording.path}"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
