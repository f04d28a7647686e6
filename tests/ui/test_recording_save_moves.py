"""Saves that must not lose the recording, through the real program: the
recording itself reached through another path (a symbolic link or a bind
mount of the recordings directory, "./", ".."), a move to another file
system, which must put the whole file in place before the original goes, and
moves that fail (a file system that fills, a read-only directory, a directory
of that name), which must leave the original and any file at the target as
they were, with no temporary behind.

The program runs in a mount namespace of its own, which holds the mounts the
tests need and takes them away with it; the test looks into that namespace
through /proc/PID/root."""

import ctypes
import hashlib
import os
import shutil
import struct
import tempfile

from test_recording_support import (SAVED, Recording, RecordingTestCase, answer_save, dialog_gone, question,
                                    recordings, recordings_dir, status_text)
import vireskal_ui
from vireskal_ui import Program, run, states, wait_for

SECONDS = 1.0
REPLACE_QUESTION = "A file named {} already exists. Replace it?"
OTHER_FILE_SYSTEM = "/dev/shm"
# The file system that fills: smaller than any recording of SECONDS.
SMALL_BYTES = 16 * 1024
EARLIER = b"an earlier file\n"

# Run as the program's first command, in its new mount namespace:
# sh -c MOUNTS sh RECORDINGS BOUND SMALL READ_ONLY PROGRAM.
MOUNTS = """set -e
mount --bind "$1" "$2"
mount -t tmpfs -o size=$SMALL_BYTES vireskal-small "$3"
mount --bind -o ro "$4" "$4"
shift 4
exec "$@"
"""


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def clear_directory(path):
    for name in os.listdir(path):
        entry = os.path.join(path, name)
        if os.path.isdir(entry) and not os.path.islink(entry):
            shutil.rmtree(entry)
        else:
            os.remove(entry)


class DirectoryWatch:
    """The inotify events of a few directories, in the order they happened."""

    KINDS = {0x2: "modify", 0x8: "close write", 0x40: "moved from", 0x80: "moved to", 0x100: "create",
             0x200: "delete"}
    HEADER = struct.Struct("iIII")

    def __init__(self, *directories):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = sum(self.KINDS)
        self.directories = {}
        for directory in directories:
            wd = self.libc.inotify_add_watch(self.fd, directory.encode(), mask)
            if wd < 0:
                raise OSError(ctypes.get_errno(), f"inotify_add_watch {directory}")
            self.directories[wd] = directory

    def events(self):
        """(directory, name, kind) of every event since the last call."""
        found = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return found
            offset = 0
            while offset < len(data):
                wd, mask, _, length = self.HEADER.unpack_from(data, offset)
                offset += self.HEADER.size
                name = data[offset:offset + length].rstrip(b"\0").decode()
                offset += length
                for bit, kind in self.KINDS.items():
                    if mask & bit:
                        found.append((self.directories[wd], name, kind))

    def close(self):
        os.close(self.fd)


class SavesThatCannotLoseTheFile(RecordingTestCase):
    TONE = False
    PROGRAM = False

    @classmethod
    def setUpClass(cls):
        tmp = os.environ["TEST_TMPDIR"]
        # The tests empty the recordings directory: never a real one.
        if not recordings_dir().startswith(tmp + "/"):
            raise AssertionError(f"HOME ({os.environ['HOME']}) is not private to the test run")
        super().setUpClass()
        cls.link = os.path.join(tmp, "link")
        cls.bound = os.path.join(tmp, "bound")
        cls.small = os.path.join(tmp, "small")
        cls.read_only = os.path.join(tmp, "read-only")
        for directory in (recordings_dir(), cls.bound, cls.small, cls.read_only):
            os.makedirs(directory)
        os.symlink(recordings_dir(), cls.link)
        # A fresh name: a run that was killed leaves its directory behind.
        cls.other = tempfile.mkdtemp(prefix="vireskal-test-", dir=OTHER_FILE_SYSTEM)
        cls.addClassCleanup(shutil.rmtree, cls.other, ignore_errors=True)
        program = Program(binary="unshare", args=[
            "--mount", "sh", "-c", MOUNTS.replace("$SMALL_BYTES", str(SMALL_BYTES)), "sh",
            recordings_dir(), cls.bound, cls.small, cls.read_only, os.environ["VIRESKAL_BINARY"]])
        cls.prog = cls.enterClassContext(program)
        cls.prog.frame()

    def setUp(self):
        for directory in (recordings_dir(), self.seen_by_program(self.small), self.other):
            clear_directory(directory)

    def seen_by_program(self, path):
        """`path` as the program sees it, in its own mount namespace."""
        return f"/proc/{self.prog.process.pid}/root{path}"

    def record(self):
        """A short recording, stopped; returns it, its save dialog and the
        digest of its file."""
        recording = Recording(self.prog)
        dialog = recording.record(SECONDS)
        return recording, dialog, digest(recording.path)

    def wait_idle(self):
        wait_for(lambda: dialog_gone(self.prog), 10, "the save dialog to close")
        record = self.prog.toggle("Start Recording")
        wait_for(lambda: "sensitive" in states(record), 10,
                 "the record toggle to be usable again (no question may be open)")

    def skip_unless_other_file_system(self):
        if os.stat(OTHER_FILE_SYSTEM).st_dev == os.stat(recordings_dir()).st_dev:
            self.skipTest(f"{OTHER_FILE_SYSTEM} is on the file system of the recordings directory: "
                          "a move there would not cross file systems")

    def test_the_recording_through_another_path_is_kept_unasked(self):
        os.makedirs(os.path.join(recordings_dir(), "sub"))
        # (description, the name typed for a recording of this bare name)
        cases = [("symbolic link of the directory", lambda name: os.path.join(self.link, name)),
                 ("bind mount of the directory", lambda name: os.path.join(self.bound, name)),
                 ("./name", lambda name: "./" + name),
                 ("dir/../name", lambda name: "sub/../" + name)]
        for description, typed in cases:
            with self.subTest(description):
                recording, dialog, before = self.record()
                name = typed(recording.name)
                answer_save(self.prog, dialog, "Save", name)
                self.wait_idle()
                self.assertEqual(recordings(), sorted([recording.name, "sub"]))
                self.assertEqual(digest(recording.path), before)
                self.assertEqual(status_text(self.prog), SAVED.format(os.path.join(recordings_dir(), name)))
                os.remove(recording.path)

    def test_a_move_to_another_file_system_puts_the_whole_file_in_place_first(self):
        self.skip_unless_other_file_system()
        recording, dialog, before = self.record()
        target = os.path.join(self.other, "talk.mp4")
        watch = DirectoryWatch(recordings_dir(), self.other)
        try:
            answer_save(self.prog, dialog, "Save", target)
            self.wait_idle()
            events = watch.events()
        finally:
            watch.close()
        self.assertEqual(recordings(), [])
        self.assertEqual(os.listdir(self.other), ["talk.mp4"])
        self.assertEqual(digest(target), before)
        self.assertEqual(status_text(self.prog), SAVED.format(target))

        def when(directory, name, kind):
            self.assertIn((directory, name, kind), events)
            return events.index((directory, name, kind))
        # The target's name appears only once the whole file is behind it (the
        # copy's descriptor may be closed after that)...
        self.assertEqual([kind for d, name, kind in events if d == self.other and name == "talk.mp4"
                          and kind != "close write"], ["moved to"], events)
        temporaries = {name for d, name, kind in events if d == self.other and kind == "create"}
        self.assertEqual(len(temporaries), 1, events)
        temporary = temporaries.pop()
        self.assertTrue(temporary.startswith(".talk.mp4.vireskal-"), temporary)
        # Written without a name where the file system has unnamed files
        # (inotify shows its inode, "#N"), else under the hidden one: either
        # way all of it before the hidden name is renamed.
        writes = [i for i, (d, name, kind) in enumerate(events)
                  if d == self.other and kind == "modify" and name != "talk.mp4"]
        self.assertTrue(writes, events)
        self.assertLess(writes[-1], when(self.other, temporary, "moved from"), events)
        # ... and the original goes only after that.
        self.assertLess(when(self.other, "talk.mp4", "moved to"), when(recordings_dir(), recording.name, "delete"))

    def test_a_failed_move_leaves_both_sides_as_they_were(self):
        small = self.seen_by_program(self.small)
        # (description, name typed, directory of the target as the test sees
        # it, a file there before, the reason reported)
        cases = [("a file system that fills", os.path.join(self.small, "talk.mp4"), small, None,
                  "No space left on device"),
                 ("a file replaced on a file system that fills", os.path.join(self.small, "old.mp4"), small,
                  "old.mp4", "No space left on device"),
                 ("a read-only directory", os.path.join(self.read_only, "talk.mp4"), self.read_only, None,
                  "Read-only file system"),
                 # Typed without the extension, which the save adds.
                 ("a directory of that name", "sub", os.path.join(recordings_dir(), "sub.mp4"), None,
                  "Is a directory")]
        for description, typed, seen_directory, earlier, reason in cases:
            with self.subTest(description):
                self.setUp()
                os.makedirs(os.path.join(recordings_dir(), "sub.mp4"))
                if earlier:
                    with open(os.path.join(seen_directory, earlier), "wb") as f:
                        f.write(EARLIER)
                recording, dialog, before = self.record()
                self.assertGreater(os.path.getsize(recording.path), SMALL_BYTES)
                answer_save(self.prog, dialog, "Save", typed)
                if earlier:
                    replace = question(self.prog, REPLACE_QUESTION.format(typed))
                    self.prog.click(self.prog.button("Yes", root=replace))
                self.wait_idle()
                self.assertEqual(recordings(), sorted([recording.name, "sub.mp4"]))
                self.assertEqual(digest(recording.path), before)
                self.assertEqual(os.listdir(seen_directory), [earlier] if earlier else [])
                if earlier:
                    with open(os.path.join(seen_directory, earlier), "rb") as f:
                        self.assertEqual(f.read(), EARLIER)
                self.assertEqual(status_text(self.prog),
                                 f"Error renaming file: {reason} (the recording stays at {recording.path})")
                self.assertIn(f"Error renaming file: {reason}\n", self.prog.stderr())

    def test_an_original_that_cannot_be_removed_is_reported_beside_the_saved_copy(self):
        self.skip_unless_other_file_system()
        recording, dialog, before = self.record()
        # A read-only bind mount of the recordings directory in the program's
        # namespace, made after the encoder opened the file (a mount with a
        # file open for writing cannot become read-only).
        in_program = ["nsenter", "--target", str(self.prog.process.pid), "--mount", "--"]
        run(in_program + ["mount", "--bind", "-o", "ro", recordings_dir(), recordings_dir()])
        self.addCleanup(run, in_program + ["umount", recordings_dir()])
        target = os.path.join(self.other, "talk.mp4")
        answer_save(self.prog, dialog, "Save", target)
        self.wait_idle()
        self.assertEqual(digest(target), before)
        self.assertEqual(digest(recording.path), before)
        self.assertEqual(status_text(self.prog),
                         f"Saved: {target}; Error deleting file: Read-only file system "
                         f"(a copy stays at {recording.path})")

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
