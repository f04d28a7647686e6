"""Nothing of a recording is left where it does not belong: a program killed
while the stop rewrites the file leaves the recording as it was and no
temporary beside it; temporaries that a killed run of the program left are
removed when the program starts, unless a living process still holds them;
an empty HOME puts the recordings where an unset one does, below the working
directory, never at the root of the file system."""

import os
import signal
import subprocess
import sys
import time
import unittest

from test_recording_support import (Recording, RecordingTestCase, answer_save, decodes_completely, dialog_gone,
                                    recordings_dir)
from vireskal_ui import Program, wait_for

# What a killed run leaves on a file system without unnamed files.
TEMPORARY = ".screenrecording_20260101_000000.mp4.vireskal-Ab12Cd"
# Tries at killing the program inside the rewrite, which takes milliseconds.
KILL_TRIES = 5


def everything_in(directory):
    """Every name in the directory, hidden ones too."""
    return sorted(os.listdir(directory))


def rewrite_under_way(pid, keep):
    """The program has a file open in the recordings directory other than the
    recording `keep`: the rewrite's temporary, with or without a name."""
    fd_dir = f"/proc/{pid}/fd"
    try:
        links = [os.readlink(os.path.join(fd_dir, fd)) for fd in os.listdir(fd_dir)]
    except OSError:
        return False
    return any(link.startswith(recordings_dir() + "/") and link != keep for link in links)


class Leftovers(RecordingTestCase):
    TONE = False
    PROGRAM = False

    def test_a_kill_during_the_rewrite_leaves_only_the_recording(self):
        for attempt in range(KILL_TRIES):
            with Program() as prog:
                prog.frame()
                recording = Recording(prog).start()
                time.sleep(1.5)
                prog.click(prog.toggle("Stop Recording"))
                deadline = time.monotonic() + 10
                while not rewrite_under_way(prog.process.pid, recording.path) and time.monotonic() < deadline:
                    pass
                caught = rewrite_under_way(prog.process.pid, recording.path)
                prog.process.send_signal(signal.SIGKILL)
                prog.wait()
            self.assertEqual(everything_in(recordings_dir()), [recording.name])
            ok, errors = decodes_completely(recording.path)
            self.assertTrue(ok, errors)
            os.remove(recording.path)
            if caught:
                return
        self.fail(f"the rewrite was never caught under way in {KILL_TRIES} recordings")

    def test_b_temporaries_left_by_a_killed_run_go_at_the_next_start(self):
        os.makedirs(recordings_dir(), exist_ok=True)
        stale = os.path.join(recordings_dir(), TEMPORARY)
        held = os.path.join(recordings_dir(), TEMPORARY.replace("Ab12Cd", "Xy34Zw"))
        # A hidden temporary of another program's (rsync names its own so).
        other = os.path.join(recordings_dir(), ".notes.mp4.Ab12Cd")
        for path in (stale, held, other):
            with open(path, "wb") as f:
                f.write(bytes(4096))
        # Another run of the program that is still rewriting holds its temporary.
        holder = subprocess.Popen([sys.executable, "-c", "import fcntl, sys; f = open(sys.argv[1], 'rb'); "
                                   "fcntl.flock(f, fcntl.LOCK_EX); print(flush=True); sys.stdin.read()", held],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        holder.stdout.readline()
        with Program() as prog:
            prog.frame()
            wait_for(lambda: not os.path.exists(stale), 10, "the stale temporary to be removed")
            self.assertTrue(os.path.exists(held), "a temporary that a living process holds was removed")
            self.assertTrue(os.path.exists(other), "a file that is no temporary of ours was removed")
            self.assertEqual(prog.stop(), 0, prog.stderr())
        for path in (held, other):
            os.remove(path)

    def test_c_empty_home_is_like_unset(self):
        with Program(env={"HOME": ""}) as prog:
            prog.frame()
            expected = os.path.join(prog.workdir, "Videos", "Screenrecords")
            prog.click(prog.toggle("Start Recording"))
            name = wait_for(lambda: os.path.isdir(expected) and os.listdir(expected), 10,
                            f"a recording in {expected}")[0]
            time.sleep(0.5)
            prog.click(prog.toggle("Stop Recording"))
            answer_save(prog, prog.dialog("Save Recording"), "Save")
            wait_for(lambda: dialog_gone(prog), 10, "the save dialog to close")
            self.assertEqual(os.listdir(expected), [name])
            self.assertFalse(os.path.exists("/Videos/Screenrecords/" + name), "recorded at the root")
            self.assertEqual(prog.stop(), 0, prog.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
