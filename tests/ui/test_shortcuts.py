"""The global shortcuts, pressed through XTEST wherever the keyboard focus is:
Ctrl+Alt+Shift+R starts and stops a recording as the record toggle does (the
toggle follows), also with Caps Lock or Num Lock lit, and does nothing while
the save question is open; Ctrl+Alt+Shift+P pauses and resumes as the Pause
toggle does, and does nothing without a recording; a shortcut that another
client holds first is reported in the status line and stays that client's,
and the program goes on without it, its other shortcut working."""

import os
import select
import subprocess
import sys
import time

from test_recording_support import (CANCELLED, DELETE_QUESTION, SAVE_TITLE, RecordingTestCase, answer_save,
                                    dialog_gone, pause_toggle, probe, question, recordings, recordings_dir, status_text,
                                    stream)
import vireskal_ui
from vireskal_ui import Program, run, states, wait_for

RECORD_KEYS = "ctrl+alt+shift+r"
PAUSE_KEYS = "ctrl+alt+shift+p"
TAKEN = "Ctrl+Alt+Shift+R is taken by another program: use the window's button"
SECONDS = 1.0
# How long a key that must change nothing is given to change it.
SETTLE = 1.0

# A client that grabs Ctrl+Alt+Shift+R on the root window (with no lock lit)
# before the program starts, says "grabbed", then "pressed" at every press.
GRABBER = r"""
import select, sys
from Xlib import X, XK, display
d = display.Display()
root = d.screen().root
code = d.keysym_to_keycode(XK.string_to_keysym("r"))
root.grab_key(code, X.ControlMask | X.Mod1Mask | X.ShiftMask, False, X.GrabModeAsync, X.GrabModeAsync)
d.sync()
print("grabbed", flush=True)
while True:
    while d.pending_events():
        if d.next_event().type == X.KeyPress:
            print("pressed", flush=True)
    ready, _, _ = select.select([d, sys.stdin], [], [])
    if sys.stdin in ready:
        break
"""


def discard(prog, dialog):
    """Answer the save dialog with Cancel, and the question that follows with Delete."""
    answer_save(prog, dialog, "Cancel")
    prog.click(prog.button("Delete", root=question(prog, DELETE_QUESTION)))


def press(keys):
    run(["xdotool", "key", keys])


def lock_lit(name):
    """Whether Caps Lock or Num Lock is lit, as `xset q` reports it."""
    words = run(["xset", "q"]).replace(":", " ").split()
    at = next(i for i in range(len(words) - 2) if f"{words[i]} {words[i + 1]}" == name)
    return words[at + 2] == "on"


class KeyGrabber:
    """The other client, for as long as the block runs."""

    def __enter__(self):
        self.process = subprocess.Popen([sys.executable, "-c", GRABBER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        assert self.next_line(10) == "grabbed", "the other client did not grab the shortcut"
        return self

    def next_line(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        return self.process.stdout.readline().strip() if ready else None

    def __exit__(self, *exc):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        return False


class Shortcuts(RecordingTestCase):
    TONE = False

    def setUp(self):
        self.before = set(recordings())

    def new_files(self):
        return set(recordings()) - self.before

    def record_toggle(self, label):
        return wait_for(lambda: self.prog.toggle(label, timeout=0), 10, f"the record toggle to read {label!r}")

    def start_by_shortcut(self):
        press(RECORD_KEYS)
        record = self.record_toggle("Stop Recording")
        self.assertTrue(self.prog.is_pressed(record))
        (name,) = wait_for(self.new_files, 10, "the recording's file")
        return name

    def stop_by_shortcut(self):
        press(RECORD_KEYS)
        dialog = self.prog.dialog(SAVE_TITLE, timeout=10)
        self.assertFalse(self.prog.is_pressed(self.record_toggle("Start Recording")))
        return dialog

    def wait_idle(self):
        wait_for(lambda: dialog_gone(self.prog), 10, "the save dialog to close")
        record = self.prog.toggle("Start Recording")
        wait_for(lambda: "sensitive" in states(record), 10, "the record toggle to be usable again")

    def test_shortcut_starts_and_stops_a_recording(self):
        name = self.start_by_shortcut()
        time.sleep(SECONDS)
        dialog = self.stop_by_shortcut()
        # The toggle cannot be clicked while the question is open; nor can the shortcut start anything.
        press(RECORD_KEYS)
        time.sleep(SETTLE)
        record = self.prog.toggle("Start Recording")
        self.assertFalse(self.prog.is_pressed(record))
        self.assertNotIn("sensitive", states(record))
        self.assertEqual(self.new_files(), {name})
        answer_save(self.prog, dialog, "Save", "shortcut.mp4")
        self.wait_idle()
        video = stream(probe(os.path.join(recordings_dir(), "shortcut.mp4")), "video")
        self.assertGreater(float(video["duration"]), SECONDS / 2)

    def test_shortcut_works_with_locks_lit(self):
        for locks in (["Caps Lock"], ["Num Lock"], ["Caps Lock", "Num Lock"]):
            with self.subTest(locks=locks):
                keys = [lock.replace(" ", "_") for lock in locks]
                for key in keys:
                    press(key)
                try:
                    self.assertTrue(all(lock_lit(lock) for lock in locks))
                    self.before = set(recordings())
                    self.start_by_shortcut()
                    discard(self.prog, self.stop_by_shortcut())
                    self.wait_idle()
                    wait_for(lambda: status_text(self.prog) == CANCELLED, 5, "the cancel message")
                finally:
                    for key in keys:
                        press(key)
                self.assertFalse(any(lock_lit(lock) for lock in locks))

    def test_pause_shortcut_pauses_and_resumes(self):
        pause = self.prog.toggle("Pause")
        press(PAUSE_KEYS)
        time.sleep(SETTLE)
        self.assertFalse(self.prog.is_pressed(pause), "paused without a recording")
        self.start_by_shortcut()
        press_pause(self.prog, paused=True)
        press_pause(self.prog, paused=False)
        discard(self.prog, self.stop_by_shortcut())
        self.wait_idle()

    def test_alt_p_in_the_window_reaches_the_pause_toggle(self):
        self.start_by_shortcut()
        self.prog.xdotool("windowfocus", "--sync", self.prog.window_id())
        for paused in (True, False):
            press("alt+p")
            pause = pause_toggle(self.prog)
            wait_for(lambda: self.prog.is_pressed(pause) == paused, 10, f"Alt+P to {'pause' if paused else 'resume'}")
        discard(self.prog, self.stop_by_shortcut())
        self.wait_idle()

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


def press_pause(prog, paused):
    """Press Ctrl+Alt+Shift+P and wait for the Pause toggle and the status line to follow."""
    press(PAUSE_KEYS)
    pause = pause_toggle(prog)
    wait_for(lambda: prog.is_pressed(pause) == paused, 10, f"the Pause toggle {'in' if paused else 'out'}")
    wait_for(lambda: (status_text(prog) or "").startswith("Paused | ") == paused, 10,
             f"the status line {'with' if paused else 'without'} Paused")


class TakenShortcut(RecordingTestCase):
    TONE = False
    PROGRAM = False

    def test_taken_shortcut_is_reported_and_stays_with_its_owner(self):
        with KeyGrabber() as grabber, Program() as prog:
            prog.frame()
            wait_for(lambda: status_text(prog) == TAKEN, 10, "the status line to name the taken shortcut")
            self.assertIn("Ctrl+Alt+Shift+R is taken by another program", prog.stderr())
            before = set(recordings())
            press(RECORD_KEYS)
            self.assertEqual(grabber.next_line(10), "pressed")
            time.sleep(SETTLE)
            self.assertFalse(self.prog_is_recording(prog))
            self.assertEqual(set(recordings()), before)
            # The window's button still records, and the other shortcut pauses.
            prog.click(prog.toggle("Start Recording"))
            wait_for(lambda: set(recordings()) - before, 10, "the recording's file")
            press_pause(prog, paused=True)
            prog.click(prog.toggle("Stop Recording", timeout=10))
            discard(prog, prog.dialog(SAVE_TITLE))
            wait_for(lambda: dialog_gone(prog), 10, "the save dialog to close")
            self.assertEqual(prog.stop(), 0, prog.stderr())

    @staticmethod
    def prog_is_recording(prog):
        return prog.toggle("Stop Recording", timeout=0) is not None


if __name__ == "__main__":
    vireskal_ui.main()
