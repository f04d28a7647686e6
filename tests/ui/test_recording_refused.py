"""Starts that record nothing, through the real program on a two-monitor Xorg
(dummy driver): a window pick ended with Escape or by releasing the toggle, a
pick that cannot begin because another client holds the pointer, a monitor
switched off after it was chosen, and a recordings directory that cannot be
created. Each says why in the status line, releases the record toggle and
leaves no file; the window answers the accessibility tree during the pick."""

import os

from Xlib import X
from Xlib import display as xdisplay

from scene import Scene
from test_recording_support import (PICK_PROMPT, PICK_REQUEST, Recording, RecordingTestCase, probe, recordings,
                                    recordings_dir, stream, switch_on_monitor, wait_for_release, wait_for_status)
import vireskal_ui
from vireskal_ui import Program, run, wait_for

SECOND_MONITOR = ("DUMMY1", 1920, 0, 1280, 1024)
# Right of the control window, which opens near the top-left corner.
PICKED = ("picked", 1200, 300, 300, 200, (200, 40, 40))
CANCELLED = "Window pick cancelled: nothing recorded"
POINTER_HELD = "Could not pick a window: the pointer is held by another program"
MONITOR_GONE = "Monitor DUMMY1 is no longer connected: nothing recorded"


class PointerHeld:
    """A client of the test's own holding the pointer grab for as long as the
    block runs."""

    def __enter__(self):
        self.display = xdisplay.Display()
        status = self.display.screen().root.grab_pointer(False, X.ButtonPressMask, X.GrabModeAsync, X.GrabModeAsync,
                                                         X.NONE, X.NONE, X.CurrentTime)
        self.display.sync()
        if status != X.GrabSuccess:
            self.display.close()
            raise AssertionError(f"the test could not grab the pointer (status {status})")
        return self

    def __exit__(self, *exc):
        self.display.ungrab_pointer(X.CurrentTime)
        self.display.close()
        return False


def pointer_free():
    """Another client can grab the pointer: no pick holds it."""
    try:
        with PointerHeld():
            return True
    except AssertionError:
        return False


class RefusedStarts(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        name, x, y, width, height, colour = PICKED
        return Scene().fill((30, 30, 30)).window(name, x, y, width, height, colour)

    @classmethod
    def setUpClass(cls):
        # Switched on before the program starts, so that its list names it.
        switch_on_monitor(*SECOND_MONITOR)
        super().setUpClass()

    def setUp(self):
        for name in recordings():
            os.remove(os.path.join(recordings_dir(), name))

    def prompts(self):
        return self.prog.stdout().count(PICK_PROMPT)

    def start_pick(self):
        """Press Start with the source "Window" and wait until the pick holds
        the pointer and the keyboard (its request on standard output follows
        the grabs)."""
        self.choose("Capture Source:", "Window")
        prompts = self.prompts()
        self.prog.click(self.prog.toggle("Start Recording"))
        # The window still answers: the status line can be read during the pick.
        wait_for_status(self.prog, PICK_REQUEST)
        wait_for(lambda: self.prompts() > prompts, 10, "the pick to hold the pointer")
        self.assertTrue(self.prog.is_pressed(self.prog.toggle("Stop Recording")))

    def assert_nothing_recorded(self, status, prog=None):
        prog = prog or self.prog
        wait_for_status(prog, status)
        wait_for_release(prog)
        self.assertEqual(recordings(), [])

    def assert_pick_ended(self, status):
        self.assert_nothing_recorded(status)
        self.assertTrue(pointer_free(), "the pick still holds the pointer")

    def test_escape_cancels_the_pick_and_the_next_pick_records(self):
        self.start_pick()
        run(["xdotool", "key", "Escape"])
        self.assert_pick_ended(CANCELLED)
        self.assertIn(CANCELLED, self.prog.stderr())

        _, x, y, width, height, _ = PICKED
        Recording(self.prog).record(1.0, pick_at=(x + width // 2, y + height // 2))
        path = self.save("after_escape.mp4")
        video = stream(probe(path), "video")
        self.assertEqual((video["width"], video["height"]), (width, height))

    def test_releasing_the_toggle_cancels_the_pick(self):
        self.start_pick()
        self.prog.click(self.prog.toggle("Stop Recording"))
        self.assert_pick_ended(CANCELLED)

    def test_pointer_held_by_another_client(self):
        self.choose("Capture Source:", "Window")
        with PointerHeld():
            self.prog.click(self.prog.toggle("Start Recording"))
            self.assert_nothing_recorded(POINTER_HELD)
        self.assertIn("Could not grab pointer for window selection", self.prog.stderr())

    def test_monitor_switched_off_after_it_was_chosen(self):
        name = SECOND_MONITOR[0]
        self.choose("Capture Source:", name)
        run(["xrandr", "--output", name, "--off"])
        try:
            self.prog.click(self.prog.toggle("Start Recording"))
            self.assert_nothing_recorded(MONITOR_GONE)
        finally:
            switch_on_monitor(*SECOND_MONITOR)

    def test_recordings_directory_that_cannot_be_created(self):
        # HOME below a regular file: no directory can be made under it.
        blocker = os.path.join(os.environ["TEST_TMPDIR"], "a-file")
        with open(blocker, "w") as f:
            f.write("not a directory\n")
        home = os.path.join(blocker, "home")
        status = (f"Could not start the recording: the folder {home}/Videos/Screenrecords/ cannot be created "
                  "(Not a directory)")
        with Program(env={"HOME": home}) as prog:
            prog.frame()
            for press in (1, 2):
                with self.subTest(press=press):
                    prog.click(prog.toggle("Start Recording"))
                    wait_for(lambda: prog.stderr().count("Could not open output file") == press, 10,
                             f"start number {press}")
                    self.assert_nothing_recorded(status, prog)
                    # One start per press: the release ran no branch again.
                    self.assertEqual(prog.stderr().count(status), press)
            self.assertEqual(prog.stop(), 0, prog.stderr())

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
