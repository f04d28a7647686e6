"""The control window and its save dialog as a user meets them around a
recording, under a window manager (openbox) and with a desktop's notification
server and file manager on the session bus that record what they are asked:
the title that tells the recording's state, the settings held while it runs,
Pause reading "Resume", the save dialog (the name's base selected, the
extension added, the folder shown, Cancel before Save, Save the default, a
name of only spaces refused), the "Open Folder" action after a save, and the
notifications when the window is minimized or closed."""

import os
import re
import stat
import time
import unittest
from urllib.parse import quote

from desktop_services import DesktopServices
from test_recording_support import (DELETE_QUESTION, SAVE_TITLE, SAVED, Recording, dialog_gone, probe, question,
                                    recordings, recordings_dir, stream, wait_for_status, window_titled)
import vireskal_ui
from vireskal_ui import WINDOW_TITLE, Program, extents, fresh, run, states, wait_for

RECORDING_TITLE = re.compile(r"^Recording (\d+):(\d\d) — Vireskal$")
PAUSED_TITLE = re.compile(r"^Paused (\d+):(\d\d) — Vireskal$")
# Every setting that a recording reads at its start, by caption.
START_SETTINGS = ["Capture Source:", "Encoding Quality:", "Capture Resolution:", "FPS:", "Audio Codec:",
                  "Audio Input:"]
RECORD_KEYS = "ctrl+alt+shift+r"
FPS = 20
SPACES_REFUSED = "A file name cannot be only spaces."
NOTIFIED_SUMMARY = "Recording saved"
FALLBACK_LOG = "file-manager-calls"


def title_seconds(pattern, title):
    match = pattern.match(title)
    return int(match.group(1)) * 60 + int(match.group(2)) if match else None


def active_window():
    """The window the window manager has given the focus, or None."""
    found = re.search(r"window id # (0x[0-9a-f]+)", run(["xprop", "-root", "_NET_ACTIVE_WINDOW"]))
    return int(found.group(1), 16) if found else None


def minimized(window):
    return "_NET_WM_STATE_HIDDEN" in run(["xprop", "-id", str(window), "_NET_WM_STATE"])


def file_uri(path):
    return "file://" + quote(path)


def install_fallback_file_manager():
    """A file manager known only as the desktop's default application for
    folders (no D-Bus service): it writes each argument it is started with
    into FALLBACK_LOG."""
    home = os.environ["HOME"]
    log = os.path.join(os.environ["TEST_TMPDIR"], FALLBACK_LOG)
    script = os.path.join(os.environ["TEST_TMPDIR"], "file-manager")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >>'{log}'\n")
    os.chmod(script, stat.S_IRWXU)
    applications = os.path.join(home, ".local", "share", "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "test-files.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Test Files\nExec={script} %U\n"
                "MimeType=inode/directory;\n")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=test-files.desktop\n")
    return log


class WindowAroundARecording(unittest.TestCase):
    # The numbered tests run in order on one program, each leaving it as the
    # next one expects. The notification server runs throughout; the file
    # manager's service only in the test that asks it.

    @classmethod
    def setUpClass(cls):
        cls.fallback_log = install_fallback_file_manager()
        cls.services = cls.enterClassContext(DesktopServices(file_manager=False))
        cls.prog = cls.enterClassContext(Program())
        cls.prog.frame()
        os.makedirs(recordings_dir(), exist_ok=True)

    def setting(self, caption):
        return self.prog.combo_right_of(caption)

    def sensitive(self, accessible):
        return "sensitive" in states(accessible)

    def assert_start_settings_sensitive(self, expected):
        for caption in START_SETTINGS:
            with self.subTest(caption=caption, sensitive=expected):
                wait_for(lambda: self.sensitive(self.setting(caption)) == expected, 10,
                         f"{caption} {'sensitive' if expected else 'insensitive'}")

    def wait_title(self, pattern, what):
        return wait_for(lambda: pattern.match(self.prog.title()) and self.prog.title(), 10, what)

    def dialog(self):
        return self.prog.dialog(SAVE_TITLE)

    def entry(self):
        return self.prog.entry(root=self.dialog())

    # --- the tests ----------------------------------------------------------------------

    def test_1_a_recording_shows_its_state_and_holds_its_settings(self):
        self.assertEqual(self.prog.title(), WINDOW_TITLE)
        self.prog.set_spin_value(self.setting("FPS:"), FPS)
        self.prog.select_item(self.setting("Encoding Quality:"), "High")
        recording = Recording(self.prog).start()
        self.wait_title(RECORDING_TITLE, "the title to tell the recording")
        self.assert_start_settings_sensitive(False)
        # Shown as the recording runs with them.
        self.assertEqual(self.prog.spin_value(self.setting("FPS:"))[0], FPS)
        self.assertEqual(self.prog.combo_selection(self.setting("Encoding Quality:")), "High")
        for live in (self.prog.toggle("Pause"), self.prog.toggle("Audio On"), self.setting("Webcam Resolution:")):
            self.assertTrue(self.sensitive(live), live.name)

        pause = self.prog.toggle("Pause")
        self.prog.click(pause)
        wait_for(lambda: fresh(pause).name == "Resume", 10, "Pause to read Resume")
        self.assertTrue(self.prog.is_pressed(pause))
        paused = title_seconds(PAUSED_TITLE, self.wait_title(PAUSED_TITLE, "the title to tell the pause"))
        time.sleep(1.5)
        self.assertEqual(title_seconds(PAUSED_TITLE, self.prog.title()), paused, "the paused time ran on")
        self.prog.click(pause)
        wait_for(lambda: fresh(pause).name == "Pause", 10, "Resume to read Pause again")
        wait_for(lambda: (title_seconds(RECORDING_TITLE, self.prog.title()) or 0) > paused, 10,
                 "the title's time to run on after the pause")

        type(self).recording = recording
        recording.stop()
        wait_for(lambda: self.prog.title() == WINDOW_TITLE, 10, "the title at rest")
        # Until the recording's file has been dealt with.
        self.assert_start_settings_sensitive(False)

    def test_2_save_dialog_offers_the_name_to_change(self):
        dialog, entry = self.dialog(), self.entry()
        name = self.recording.name
        wait_for(lambda: active_window() == window_titled(self.prog, SAVE_TITLE), 10, "the dialog to have the focus")
        self.assertEqual(entry.name, "File name")
        self.assertEqual(self.prog.text_of(entry), name)
        text = fresh(entry).queryText()
        self.assertEqual(text.getNSelections(), 1)
        self.assertEqual(text.getSelection(0), (0, len(name) - len(".mp4")), "only the base name selected")
        # The whole name shows, none of it scrolled out of the entry.
        ex, _, ew, _ = extents(entry)
        tx, _, tw, _ = text.getRangeExtents(0, len(name), 0)
        self.assertTrue(ex <= tx and tx + tw <= ex + ew, f"text at {tx}+{tw} in an entry at {ex}+{ew}")
        folder = [label for label in self.prog.find_all("label", root=dialog)
                  if self.prog.text_of(label) == recordings_dir()]
        self.assertEqual(len(folder), 1, [self.prog.text_of(label) for label in self.prog.find_all("label", root=dialog)])
        cancel, save = (self.prog.button(b, root=dialog) for b in ("Cancel", "Save"))
        self.assertLess(extents(cancel)[0], extents(save)[0], "Cancel comes before Save")
        self.assertIn("is default", states(save))

    def test_3_a_name_of_only_spaces_is_refused(self):
        dialog = self.dialog()
        self.prog.set_text(self.entry(), "   ")
        self.prog.click(self.prog.button("Save", root=dialog))
        message = wait_for(lambda: [label for label in self.prog.find_all("label", root=dialog)
                                    if self.prog.text_of(label) == SPACES_REFUSED and "showing" in states(label)],
                           10, "the refusal in the dialog")
        self.assertTrue(message)
        self.assertFalse(dialog_gone(self.prog))
        self.assertEqual(recordings(), [self.recording.name])

    def test_4_a_name_typed_without_extension_gets_it(self):
        window = window_titled(self.prog, SAVE_TITLE)
        self.prog.xdotool("windowfocus", "--sync", window)
        self.prog.xdotool("key", "ctrl+a")
        self.prog.xdotool("type", "my demo")
        self.prog.xdotool("key", "Return")
        wait_for(lambda: dialog_gone(self.prog), 10, "Return to save")
        path = os.path.join(recordings_dir(), "my demo.mp4")
        self.assertEqual(recordings(), ["my demo.mp4"])
        wait_for_status(self.prog, SAVED.format(path))
        self.assertEqual(stream(probe(path), "video")["r_frame_rate"], f"{FPS}/1")
        self.assert_start_settings_sensitive(True)
        type(self).saved = path

    def test_5_open_folder_shows_the_file_in_the_file_manager(self):
        with DesktopServices(notifications=False) as file_manager:
            self.prog.click(self.prog.button("Open Folder"))
            calls = file_manager.wait_for_call("ShowItems")
        self.assertEqual(calls[0]["args"][0], [file_uri(self.saved)])

    def test_6_open_folder_without_a_file_manager_service_opens_the_folder(self):
        self.prog.click(self.prog.button("Open Folder"))
        wait_for(lambda: os.path.exists(self.fallback_log), 10, "the default folder application to start")
        with open(self.fallback_log) as f:
            started_with = f.read().split("\n")[0]
        # The launcher hands a local folder on as a path or as a URI.
        self.assertIn(started_with, (recordings_dir(), file_uri(recordings_dir())))

    def test_7_minimized_the_dialog_takes_the_focus_and_a_notification_tells_the_save(self):
        window = self.prog.window_id()
        self.prog.xdotool("windowminimize", "--sync", window)
        before = set(recordings())
        self.prog.xdotool("key", RECORD_KEYS)
        wait_for(lambda: set(recordings()) - before, 10, "the recording's file")
        time.sleep(1.0)
        self.prog.xdotool("key", RECORD_KEYS)
        dialog = window_titled(self.prog, SAVE_TITLE)
        wait_for(lambda: active_window() == dialog, 10, "the dialog to have the focus")
        # Typed as the user would, into whatever has the focus.
        self.prog.xdotool("type", "minimized")
        self.prog.xdotool("key", "Return")
        wait_for(lambda: dialog_gone(self.prog), 10, "Return to save")
        path = os.path.join(recordings_dir(), "minimized.mp4")
        self.assertTrue(os.path.exists(path), recordings())
        self.assertTrue(minimized(window))
        notify = self.services.wait_for_call("Notify")
        self.assertEqual(len(notify), 1)
        _, _, _, summary, body, _, _, _ = notify[0]["args"]
        self.assertEqual((summary, body), (NOTIFIED_SUMMARY, path))

    def test_8_a_name_given_at_the_visible_window_brings_no_notification(self):
        run(["xdotool", "windowactivate", "--sync", str(self.prog.window_id())])
        wait_for(lambda: not minimized(self.prog.window_id()), 10, "the window back")
        recording = Recording(self.prog).start()
        time.sleep(0.5)
        recording.stop()
        self.prog.click(self.prog.button("Cancel", root=self.dialog()))
        self.prog.click(self.prog.button("Delete", root=question(self.prog, DELETE_QUESTION)))
        self.prog.toggle("Start Recording")
        wait_for(lambda: recording.name not in recordings(), 10, "the recording deleted")
        self.assertEqual(len(self.services.calls("Notify")), 1)

    def test_9_closed_during_a_recording_a_notification_tells_where_the_file_is(self):
        recording = Recording(self.prog).start()
        time.sleep(1.0)
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())
        notify = self.services.wait_for_call("Notify", count=2)
        _, _, _, summary, body, _, _, _ = notify[1]["args"]
        self.assertEqual((summary, body), (NOTIFIED_SUMMARY, recording.path))


if __name__ == "__main__":
    # Each test leaves the program as the next expects it: after a failure the
    # rest would only wait for what cannot come.
    vireskal_ui.main(failfast=True)
