"""A disk that fills up: the recordings directory lies on a small tmpfs of the
test's own, in a mount namespace of its own (the script runs itself again
under `unshare --mount`, which needs root; the tests skip otherwise). Full in
the middle of a recording: the recording stops by itself, the status line
says why, and the file keeps what fit and plays. Room for the recording but
not for the stop's rewrite: the file is kept as it was recorded, and the
status line says so without calling it an error. Full at the start: the
recording does not start and leaves no file."""

import errno
import os
import subprocess
import sys
import time
import unittest

from test_recording_support import (SAVE_TITLE, Recording, RecordingTestCase, decodes_completely, played_seconds,
                                    recordings, recordings_dir, status_text, wait_for_release, wait_for_status)
import vireskal_ui
from vireskal_ui import Program, run, wait_for

IN_PRIVATE_MOUNTS = "VIRESKAL_TEST_PRIVATE_MOUNTS"
DISK_SIZE = "8m"
RECORDED_BEFORE_FULL = 3.0
NO_ROOM = "Not enough room to finish the file: kept as it was recorded, it plays as it is"
# Free space left for what a recording still writes after it (its last
# fragment and index), far less than a copy of a few seconds of it needs.
ROOM_FOR_THE_END = 128 << 10
FRAME = 1.0 / 30


def videos_dir():
    return os.path.dirname(recordings_dir())


def filler():
    return os.path.join(videos_dir(), "filler")


def free_bytes():
    space = os.statvfs(videos_dir())
    return space.f_bfree * space.f_frsize


def fill_disk(leave=0):
    """Write the filler until the tmpfs has only `leave` bytes free."""
    block = bytes(1 << 16)
    with open(filler(), "wb", buffering=0) as f:
        while free_bytes() - leave > len(block):
            f.write(block)
        if leave:
            f.write(block[:max(0, free_bytes() - leave)])
            return
        size = len(block)
        while size:
            try:
                f.write(block[:size])
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                size //= 2


@unittest.skipUnless(os.environ.get(IN_PRIVATE_MOUNTS), "needs a private mount namespace (root)")
class DiskFull(RecordingTestCase):
    # Each test has a program of its own, on its own full disk.
    PROGRAM = False

    def setUp(self):
        os.makedirs(videos_dir(), exist_ok=True)
        run(["mount", "-t", "tmpfs", "-o", f"size={DISK_SIZE}", "tmpfs", videos_dir()])
        self.addCleanup(run, ["umount", "--lazy", videos_dir()])
        os.makedirs(recordings_dir())
        self.prog = self.enterContext(Program())
        self.prog.frame()

    def test_full_while_recording_stops_it_and_keeps_what_fit(self):
        recording = Recording(self.prog).start()
        time.sleep(RECORDED_BEFORE_FULL)
        fill_disk()
        filled = time.monotonic()
        wait_for_status(self.prog, f"Recording stopped: No space left on device \u2014 kept {recording.path}", 10)
        self.assertLess(time.monotonic() - filled, 4.0, "the recording went on on a full disk")
        wait_for_release(self.prog)
        # Kept where it is: no save dialog puts what fit one answer away from deletion.
        self.assertIsNone(self.prog.dialog(SAVE_TITLE, timeout=0))
        self.assertEqual(recordings(), [recording.name])
        video, sound = played_seconds(recording.path)
        self.assertGreaterEqual(video, RECORDED_BEFORE_FULL - 2.0)
        self.assertGreaterEqual(sound, RECORDED_BEFORE_FULL - 2.0)

    def test_no_room_for_the_rewrite_keeps_the_file_as_recorded(self):
        recording = Recording(self.prog).start()
        time.sleep(RECORDED_BEFORE_FULL)
        fill_disk(leave=ROOM_FOR_THE_END)
        dialog = recording.stop()
        self.assertGreater(os.path.getsize(recording.path), free_bytes())
        self.assertEqual(status_text(self.prog), NO_ROOM)
        path = self.save(recording.name, dialog)
        ok, errors = decodes_completely(path)
        self.assertTrue(ok, errors)
        video = self.assert_ends_together(path, FRAME)
        self.assertAlmostEqual(video, recording.wall, delta=0.5)
        with open(path, "rb") as f:
            self.assertIn(b"moof", f.read(), "the file was rewritten after all")
        self.assertNotIn("Error", self.prog.stderr())

    def test_full_at_the_start_leaves_no_file(self):
        fill_disk()
        self.prog.click(self.prog.toggle("Start Recording"))
        message = "Could not open output file '" + recordings_dir()
        wait_for(lambda: message in self.prog.stderr(), 10, "the start to fail")
        wait_for_status(self.prog, f"Could not start the recording: the disk that holds {recordings_dir()}/ is full")
        wait_for_release(self.prog)
        self.assertEqual(recordings(), [])
        self.assertIn(": No space left on device\n", self.prog.stderr())


def private_mounts_possible():
    return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0


if __name__ == "__main__":
    if not os.environ.get(IN_PRIVATE_MOUNTS) and private_mounts_possible():
        os.environ[IN_PRIVATE_MOUNTS] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv])
    vireskal_ui.main()
