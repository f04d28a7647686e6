"""A recording that the program's end overtakes: the window closed, or a
termination signal, while it records or while its save dialog waits. The file
must be finished and kept under its name, its full path written to standard
output, and the program must exit with status 0."""

import contextlib
import os
import signal
import time

from test_recording_support import (DELETE_QUESTION, SAVE_TITLE, Recording, RecordingTestCase, answer_save,
                                    decodes_completely, dialog_gone, probe, question, recordings, recordings_dir,
                                    stream, stream_duration)
import vireskal_ui
from vireskal_ui import Program, wait_for

SECONDS = 1.5
# The end of the recording comes some time after the test asks for it: the
# signal or the close must be dispatched and both workers must finish a turn.
LENGTH_TOLERANCE = 0.3


def signal_and_wait(prog, signum):
    """Sends the program a signal; returns its exit status once it has ended."""
    prog.process.send_signal(signum)
    return prog.wait()


class EndWhileRecording(RecordingTestCase):
    # Each test starts the program of its own, to end it.
    PROGRAM = False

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

    def assert_kept_when_ended_while_recording(self, end):
        """Records for SECONDS, then `end(prog)` ends the program and returns its status."""
        with Program() as prog:
            prog.frame()
            recording = Recording(prog).start()
            time.sleep(SECONDS)
            ending = time.monotonic()
            status = end(prog)
            ended = time.monotonic()
            self.assert_kept(prog, recording, status)
            # The file lasts from the recording's origin, between the click on
            # Start and the file's appearance, to where the program ended it,
            # between the test's ending and the end's return.
            info = probe(recording.path)
            for kind in ("video", "audio"):
                length = stream_duration(info, kind)
                self.assertGreaterEqual(length, ending - recording.started - LENGTH_TOLERANCE, kind)
                self.assertLessEqual(length, ended - recording.clicked + LENGTH_TOLERANCE, kind)

    @contextlib.contextmanager
    def save_dialog_waiting(self):
        """The program with a recording of SECONDS stopped and its save dialog
        up: (program, recording, dialog)."""
        with Program() as prog:
            prog.frame()
            recording = Recording(prog)
            yield prog, recording, recording.record(SECONDS)

    def test_window_closed_while_recording(self):
        self.assert_kept_when_ended_while_recording(lambda prog: prog.stop())

    def test_signals_while_recording(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                self.setUp()
                self.assert_kept_when_ended_while_recording(lambda prog: signal_and_wait(prog, signum))

    def test_signal_while_the_save_dialog_waits(self):
        with self.save_dialog_waiting() as (prog, recording, _):
            status = signal_and_wait(prog, signal.SIGTERM)
            self.assert_kept(prog, recording, status, recording.wall)

    def test_signal_while_the_replace_question_waits(self):
        with self.save_dialog_waiting() as (prog, recording, dialog):
            existing = os.path.join(recordings_dir(), "taken.mp4")
            with open(existing, "w") as f:
                f.write("an earlier file\n")
            answer_save(prog, dialog, "Save", "taken.mp4")
            prog.find("label", "A file named taken.mp4 already exists. Replace it?")
            status = signal_and_wait(prog, signal.SIGTERM)
            os.remove(existing)
            self.assert_kept(prog, recording, status, recording.wall)

    def test_signal_while_the_delete_question_waits(self):
        with self.save_dialog_waiting() as (prog, recording, dialog):
            answer_save(prog, dialog, "Cancel")
            question(prog, DELETE_QUESTION)
            status = signal_and_wait(prog, signal.SIGTERM)
            self.assert_kept(prog, recording, status, recording.wall)

    def test_control_window_cannot_be_closed_under_the_save_dialog(self):
        # The dialog is modal: the toolkit ignores a close of the window under
        # it, and the recording waits for its answer.
        with self.save_dialog_waiting() as (prog, recording, dialog):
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
    vireskal_ui.main()
