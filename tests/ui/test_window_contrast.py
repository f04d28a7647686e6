"""Every text of the control window and of its dialogs can be read: measured
from screenshots of the real program, the text of each control against the
control's own background reaches the WCAG 2.1 AA contrast of 4.5:1 at rest,
hovered, pressed, checked, insensitive (the settings while a recording runs,
the record toggle while the save dialog is open), in an open list, in the save
dialog (its captions, its folder, its refusal of a name) and its questions,
and on the "Open Folder" action after a save. The toolkit theme is the one
GTK_THEME names (the default theme when unset): ctest runs this under the
default theme, Adwaita:dark and HighContrast.

Run with VIRESKAL_CONTRAST_TABLE=1 to have every reading printed at the end."""

import os
import sys
import time
import unittest

from contrast import REQUIRED_RATIO, Screen, hex_colour, inset
from test_recording_support import (DELETE_QUESTION, KEPT, SAVE_TITLE, Recording, answer_save, dialog_gone,
                                    recordings_dir, status_text)
from test_recording_support import question as open_question
import vireskal_ui
from vireskal_ui import Program, extents, states, wait_for

# Widgets drawn with a frame: their outer pixels are border, rounded corners
# showing the window behind and the focus ring, none of it the control's own
# background.
FRAMED_ROLES = {"toggle button", "push button", "combo box", "spin button", "text", "menu item"}
FRAME_INSET = 3
CONTROL_ROLES = ("toggle button", "combo box", "spin button")
# How long a control may take to show its new look (the toolkit animates
# changes of state over a few frames).
REDRAW_TIMEOUT = 3.0
# Where the pointer rests when nothing may be hovered: outside the window,
# which the tests' servers place at (100, 100).
POINTER_AWAY = (10, 10)
EXISTING_NAME = "taken.mp4"
SPACES_REFUSED = "A file name cannot be only spaces."


def centre(accessible):
    x, y, width, height = extents(accessible)
    return x + width // 2, y + height // 2


def uncovered(accessibles, cover):
    """The accessibles whose rectangles the window `cover` leaves whole."""
    cx, cy, cw, ch = extents(cover)

    def clear(accessible):
        x, y, w, h = extents(accessible)
        return x + w <= cx or cx + cw <= x or y + h <= cy or cy + ch <= y
    return [accessible for accessible in accessibles if clear(accessible)]


def measured_rect(accessible):
    rect = extents(accessible)
    return inset(rect, FRAME_INSET) if accessible.getRoleName() in FRAMED_ROLES else rect


def describe(accessible):
    return f"{accessible.getRoleName()} {accessible.name!r}"


def settled_shot(rects, changed_from=None):
    """A screenshot taken once the rectangles have stopped changing and, when
    `changed_from` is given, differ from that earlier screenshot. After
    REDRAW_TIMEOUT it stops waiting and returns the latest screenshot."""
    def content(shot):
        return [list(shot.colours(rect)) for rect in rects]
    earlier = content(changed_from) if changed_from else None
    deadline = time.monotonic() + REDRAW_TIMEOUT
    previous = None
    while True:
        shot = Screen.grab()
        now = content(shot)
        if (now == previous and now != earlier) or time.monotonic() > deadline:
            return shot
        previous = now


class WindowContrast(unittest.TestCase):
    # One program for the whole class; the numbered tests run in order, each
    # leaving the window as the next one expects it.
    readings = []

    @classmethod
    def setUpClass(cls):
        cls.prog = Program().start()
        cls.prog.frame()
        os.makedirs(recordings_dir(), exist_ok=True)
        cls.move_pointer(*POINTER_AWAY)

    @classmethod
    def tearDownClass(cls):
        cls.prog.__exit__(None, None, None)
        if os.environ.get("VIRESKAL_CONTRAST_TABLE"):
            print(f"\n{'state':<26} {'control':<44} {'background':<10} {'text':<8} ratio", file=sys.stderr)
            for state, control, reading, parts in cls.readings:
                each = " (parts: " + ", ".join(f"{part.ratio:.2f}" for part in parts) + ")" if len(parts) > 1 else ""
                print(f"{state:<26} {control:<44} {hex_colour(reading.background):<10} "
                      f"{hex_colour(reading.text):<8} {reading.ratio:5.2f}{each}", file=sys.stderr)

    @classmethod
    def move_pointer(cls, x, y):
        cls.prog.xdotool("mousemove", "--sync", x, y)

    def setUp(self):
        self.failures = []

    def tearDown(self):
        self.assertEqual(self.failures, [], f"below {REQUIRED_RATIO}:1")

    # --- measuring --------------------------------------------------------------------

    def measure(self, state, accessibles, shot=None):
        """Reads every accessible's contrast on one settled screenshot. A reading
        below 4.5:1 fails the test when it ends, so every reading is taken."""
        rects = [measured_rect(accessible) for accessible in accessibles]
        shot = shot or settled_shot(rects)
        for accessible, rect in zip(accessibles, rects):
            reading = shot.legibility(rect)
            parts = shot.part_readings(rect)
            self.readings.append((state, describe(accessible), reading, parts))
            if reading.ratio < REQUIRED_RATIO:
                self.failures.append(f"{state}: {describe(accessible)}: {hex_colour(reading.text)} on "
                                     f"{hex_colour(reading.background)} is {reading.ratio:.2f}:1")

    def measure_hovered(self, state, accessibles, point=centre):
        """Hovers each accessible in turn (at `point(accessible)`) and measures it."""
        for accessible in accessibles:
            rect = measured_rect(accessible)
            rest = settled_shot([rect])
            self.move_pointer(*point(accessible))
            self.measure(state, [accessible], settled_shot([rect], changed_from=rest))
            self.move_pointer(*POINTER_AWAY)

    # --- the window's parts --------------------------------------------------------------

    def controls(self):
        return [acc for role in CONTROL_ROLES for acc in self.prog.find_all(role, root=self.prog.frame())]

    def labels(self):
        """The captions, the meters' words and the status line, as shown."""
        frame = self.prog.frame()
        return self.shown_labels(frame) + self.prog.find_all("status bar", root=frame)

    def shown_labels(self, root):
        return [label for label in self.prog.find_all("label", root=root) if "showing" in states(label)]

    def toggles(self):
        """The four toggle buttons across the top, left to right (their labels
        change with their state)."""
        buttons = self.prog.find_all("toggle button", root=self.prog.frame())
        top = min(extents(b)[1] for b in buttons)
        return sorted((b for b in buttons if extents(b)[1] == top), key=lambda b: extents(b)[0])

    def pressed(self):
        return [self.prog.is_pressed(button) for button in self.toggles()]

    # --- the tests -----------------------------------------------------------------------

    def test_1_at_rest(self):
        self.measure("at rest", self.controls() + self.labels())

    def test_2_hovered(self):
        self.measure_hovered("hovered", self.controls())

        def up_button(spin):
            x, y, width, height = extents(spin)
            return x + width - 8, y + height // 2
        self.measure_hovered("hovered (spin button up)", self.prog.find_all("spin button"), up_button)

    def test_3_pressed_while_the_mouse_is_down(self):
        # The audio toggle, pressed with the mouse while checked and while not.
        audio = self.toggles()[3]
        rect = measured_rect(audio)
        self.move_pointer(*centre(audio))
        for state, released in (("checked, mouse down", [False, False, False, False]),
                                ("mouse down", [False, False, False, True])):
            hovered = settled_shot([rect])
            self.prog.xdotool("mousedown", 1)
            try:
                self.measure(state, [audio], settled_shot([rect], changed_from=hovered))
            finally:
                self.prog.xdotool("mouseup", 1)
            wait_for(lambda: self.pressed() == released, 10, f"the toggles pressed as {released}")
        self.move_pointer(*POINTER_AWAY)

    def test_4_checked_and_unchecked_toggles(self):
        record, _, _, audio = self.toggles()
        self.prog.click(record)
        self.prog.click(audio)
        self.prog.toggle("Stop Recording")
        wait_for(lambda: self.pressed() == [True, False, False, False], 10, "record pressed, audio released")
        self.measure("toggled", self.toggles() + self.labels())
        self.measure_hovered("toggled, hovered", self.toggles())
        self.prog.click(audio)
        wait_for(lambda: self.pressed() == [True, False, False, True], 10, "audio pressed again")

    def test_4b_settings_held_and_paused_while_recording(self):
        held = [self.prog.combo_right_of(caption) for caption in ("Capture Source:", "FPS:", "Audio Input:")]
        wait_for(lambda: all("sensitive" not in states(control) for control in held), 10, "the settings held")
        self.measure("recording, settings held", self.controls())
        pause = self.toggles()[1]
        self.prog.click(pause)
        wait_for(lambda: self.prog.toggle("Resume", timeout=0), 10, "Pause to read Resume")
        self.measure("paused", [pause] + self.labels())
        self.measure_hovered("paused, hovered", [pause])
        self.prog.click(pause)
        self.prog.toggle("Pause", timeout=10)

    def test_5_save_dialog_and_insensitive_record_toggle(self):
        dialog = Recording(self.prog).stop()
        record = self.prog.toggle("Start Recording")
        wait_for(lambda: "sensitive" not in states(record), 10, "the record toggle to turn insensitive")
        buttons = [self.prog.button(name, root=dialog) for name in ("Save", "Cancel")]
        # Controls under the dialog cannot be read while it is open.
        self.measure("save dialog open", uncovered(self.controls(), dialog) + buttons +
                     [self.prog.entry(root=dialog)] + self.shown_labels(dialog))
        self.measure_hovered("save dialog, hovered", buttons)
        answer_save(self.prog, dialog, "Save", "   ")
        refusal = wait_for(lambda: [label for label in self.shown_labels(dialog)
                                    if self.prog.text_of(label) == SPACES_REFUSED], 10, "the refusal of the name")
        self.measure("save dialog, name refused", refusal)

        open(os.path.join(recordings_dir(), EXISTING_NAME), "w").close()
        answer_save(self.prog, dialog, "Save", EXISTING_NAME)
        no = wait_for(lambda: self.prog.button("No", timeout=0), 10, "the replace question")
        question = no.parent
        while question.getRoleName() not in ("alert", "dialog"):
            question = question.parent
        answers = [self.prog.button(name, root=question) for name in ("No", "Yes")]
        texts = [label for label in self.prog.find_all("label", root=question) if "showing" in states(label)]
        self.measure("replace question", answers + texts)
        self.measure_hovered("replace question, hovered", answers)
        self.prog.click(answers[0])

        answer_save(self.prog, self.prog.dialog(SAVE_TITLE), "Cancel")
        wait_for(lambda: dialog_gone(self.prog), 10, "the save dialog to close")
        delete = open_question(self.prog, DELETE_QUESTION)
        answers = [self.prog.button(name, root=delete) for name in ("Keep", "Delete")]
        self.measure("delete question", answers + self.shown_labels(delete))
        self.measure_hovered("delete question, hovered", answers)
        self.prog.click(answers[0])
        wait_for(lambda: "sensitive" in states(record), 10, "the record toggle to be usable again")
        wait_for(lambda: status_text(self.prog).startswith(KEPT.format("")), 10, "the kept file in the status line")
        open_folder = self.prog.button("Open Folder")
        self.measure("after the dialog", self.controls() + self.labels() + [open_folder])
        self.measure_hovered("after the dialog, hovered", [open_folder])

    def test_6_open_list(self):
        self.prog.click(self.prog.combo_right_of("Encoding Quality:"))
        items = wait_for(self.prog.open_list_items, 10, "the open list's items")
        self.measure("list open", items)
        self.measure_hovered("list open, hovered", items)
        self.prog.xdotool("key", "Escape")
        wait_for(lambda: not self.prog.open_list_items(), 10, "the list to close")

    def test_7_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
