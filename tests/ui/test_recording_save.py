"""Every answer to the save dialog, given through the accessibility tree (or
the keyboard and the window's close, as a user would): what becomes of the
file, what the status line says, the question before a file is replaced and
the question before a recording is deleted."""

import math
import os
import shutil
import time

from gi.repository import GLib

from test_recording_support import (CANCELLED, DELETE_QUESTION, DELETE_TITLE, KEPT, SAVE_TITLE, SAVED, Recording,
                                    RecordingTestCase, answer_save, decodes_completely, dialog_gone, press_key, probe,
                                    question, question_details, recordings, recordings_dir, status_text, stream,
                                    window_titled)
import vireskal_ui
from vireskal_ui import states, wait_for

SECONDS = 1.0
QUESTION = "A file named {} already exists. Replace it?"
# Another file system than the one of the recordings directory, for a move
# that rename() cannot do.
OTHER_FILE_SYSTEM = "/dev/shm"


def on_one_file_system(path, other):
    return os.stat(path).st_dev == os.stat(other).st_dev


def is_recording(path):
    info = probe(path)
    ok, errors = decodes_completely(path)
    return stream(info, "video") is not None and ok, errors


def clock(seconds):
    """A length as the delete question shows it: whole seconds, m:ss."""
    whole = math.floor(seconds)
    return f"{whole // 60}:{whole % 60:02d}"


def summary(path):
    """The delete question's line about the recording at `path`: name, length
    (as ffprobe reads it from the container) and size (as GLib writes sizes)."""
    length = float(probe(path)["format"]["duration"])
    return f"{os.path.basename(path)} — {clock(length)}, {GLib.format_size(os.path.getsize(path))}"


class SaveAnswers(RecordingTestCase):
    TONE = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.outside = os.path.join(os.environ["TEST_TMPDIR"], "outside")
        os.makedirs(cls.outside)
        cls.other_fs_path = os.path.join(OTHER_FILE_SYSTEM, f"vireskal-test-{os.getpid()}.mp4")

    @classmethod
    def tearDownClass(cls):
        if os.path.exists(cls.other_fs_path):
            os.remove(cls.other_fs_path)

    def setUp(self):
        shutil.rmtree(recordings_dir(), ignore_errors=True)

    def record(self):
        """A short recording, stopped; returns it and its save dialog."""
        recording = Recording(self.prog)
        dialog = recording.record(SECONDS)
        return recording, dialog

    def wait_idle(self):
        wait_for(lambda: dialog_gone(self.prog), 10, "the save dialog to close")
        record = self.prog.toggle("Start Recording")
        wait_for(lambda: "sensitive" in states(record), 10, "the record toggle to be usable again")
        self.assertFalse(self.prog.is_pressed(record))

    def assert_discarded(self, recording):
        self.wait_idle()
        self.assertEqual(recordings(), [])
        self.assertFalse(os.path.exists(recording.path))
        wait_for(lambda: status_text(self.prog) == CANCELLED, 5, "the cancel message in the status line")

    def assert_kept(self, recording):
        self.wait_idle()
        self.assertEqual(recordings(), [recording.name])
        ok, errors = is_recording(recording.path)
        self.assertTrue(ok, errors)
        self.assertEqual(status_text(self.prog), KEPT.format(recording.path))

    def test_prefilled_name_keeps_the_file(self):
        recording = Recording(self.prog).start()
        wait_for(lambda: status_text(self.prog).startswith("Elapsed: "), 5, "a status text")
        dialog = recording.stop()
        answer_save(self.prog, dialog, "Save")
        self.wait_idle()
        self.assertEqual(recordings(), [recording.name])
        self.assertEqual(status_text(self.prog), SAVED.format(recording.path))

    def leave_without_a_name(self, way):
        """Answers the save dialog of a new recording without a name to save
        under; returns the recording and the delete question that follows."""
        recording, dialog = self.record()
        if way == "Cancel":
            answer_save(self.prog, dialog, "Cancel")
        elif way == "empty name":
            answer_save(self.prog, dialog, "Save", "")
        elif way == "Escape":
            press_key(self.prog, window_titled(self.prog, SAVE_TITLE), "Escape")
        else:
            self.prog.close_window(window_titled(self.prog, SAVE_TITLE))
        return recording, question(self.prog, DELETE_QUESTION)

    def answer_delete_question(self, dialog, answer):
        if answer in ("Keep", "Delete"):
            self.prog.click(self.prog.button(answer, root=dialog))
        elif answer == "close":
            self.prog.close_window(window_titled(self.prog, DELETE_TITLE))
        else:
            press_key(self.prog, window_titled(self.prog, DELETE_TITLE), answer)

    def test_leaving_without_a_name_asks_before_deleting(self):
        # (how the save dialog is left, how the question is answered, deleted)
        cases = [("Cancel", "Delete", True), ("Cancel", "Keep", False), ("Escape", "Escape", False),
                 ("Escape", "Return", False), ("close", "close", False), ("empty name", "Delete", True),
                 ("empty name", "Escape", False)]
        for way, answer, deleted in cases:
            with self.subTest(way=way, answer=answer):
                self.setUp()
                recording, dialog = self.leave_without_a_name(way)
                self.assertEqual(recordings(), [recording.name], "the file went before the question was answered")
                self.assertEqual(question_details(self.prog, dialog, DELETE_QUESTION), [summary(recording.path)])
                self.assertEqual([b.name for b in self.prog.find_all("push button", root=dialog)],
                                 ["Keep", "Delete"])
                self.assertNotIn("sensitive", states(self.prog.toggle("Start Recording")))
                self.answer_delete_question(dialog, answer)
                if deleted:
                    self.assert_discarded(recording)
                else:
                    self.assert_kept(recording)

    def test_failed_delete_shows_in_the_status_line(self):
        recording = Recording(self.prog).start()
        os.remove(recording.path)
        time.sleep(SECONDS)
        dialog = recording.stop()
        answer_save(self.prog, dialog, "Cancel")
        dialog = question(self.prog, DELETE_QUESTION)
        # Neither length nor size of a file that is gone.
        self.assertEqual(question_details(self.prog, dialog, DELETE_QUESTION), [recording.name])
        self.prog.click(self.prog.button("Delete", root=dialog))
        self.wait_idle()
        wait_for(lambda: status_text(self.prog).startswith("Error deleting file: No such file or directory"), 5,
                 "the failed deletion in the status line")
        self.assertIn("Error deleting file: No such file or directory\n", self.prog.stderr())

    def test_absolute_paths_move_the_file(self):
        targets = [("same file system", os.path.join(self.outside, "talk.mp4")),
                   ("another file system", self.other_fs_path)]
        for description, target in targets:
            with self.subTest(description):
                home = os.environ["HOME"]
                if target == self.other_fs_path and on_one_file_system(OTHER_FILE_SYSTEM, home):
                    self.skipTest(f"{OTHER_FILE_SYSTEM} is on the file system of HOME ({home}): "
                                  "a move there would not cross file systems")
                recording, dialog = self.record()
                answer_save(self.prog, dialog, "Save", target)
                self.wait_idle()
                self.assertEqual(recordings(), [])
                ok, errors = is_recording(target)
                self.assertTrue(ok, errors)
                self.assertEqual(status_text(self.prog), SAVED.format(target))
                os.remove(target)

    def test_failed_rename_shows_in_the_status_line_and_keeps_the_file(self):
        recording, dialog = self.record()
        answer_save(self.prog, dialog, "Save", "no such directory/talk.mp4")
        self.wait_idle()
        self.assertEqual(recordings(), [recording.name])
        status = status_text(self.prog)
        self.assertTrue(status.startswith("Error renaming file: No such file or directory"), status)
        self.assertIn(recording.path, status)
        self.assertIn("Error renaming file: No such file or directory\n", self.prog.stderr())

    def test_existing_name_asks_before_replacing(self):
        recording, dialog = self.record()
        existing = os.path.join(recordings_dir(), "old.mp4")
        with open(existing, "w") as f:
            f.write("an earlier file\n")

        answer_save(self.prog, dialog, "Save", "old.mp4")
        replace = question(self.prog, QUESTION.format("old.mp4"))
        self.assertNotIn("sensitive", states(self.prog.toggle("Start Recording")))
        self.prog.click(self.prog.button("No", root=replace))
        dialog = self.prog.dialog(SAVE_TITLE)
        self.assertEqual(self.prog.text_of(self.prog.entry(root=dialog)), "old.mp4")
        with open(existing) as f:
            self.assertEqual(f.read(), "an earlier file\n")
        self.assertEqual(recordings(), sorted([recording.name, "old.mp4"]))

        answer_save(self.prog, dialog, "Save")
        replace = question(self.prog, QUESTION.format("old.mp4"))
        self.prog.click(self.prog.button("Yes", root=replace))
        self.wait_idle()
        self.assertEqual(recordings(), ["old.mp4"])
        ok, errors = is_recording(existing)
        self.assertTrue(ok, errors)
        self.assertEqual(status_text(self.prog), SAVED.format(existing))

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())
        lines = self.prog.stdout().splitlines()
        self.assertTrue(lines and all(line.startswith("Encoder initialized, output file: ") for line in lines),
                        lines)


if __name__ == "__main__":
    vireskal_ui.main()
