"""The recording indicator as a StatusNotifierItem, through the real program:
a watcher of the test's own on the private session bus, as a desktop panel
has one, sees the item register, reads its icon, title and label in each
state (idle, counting down, recording, paused, waiting for the save answer),
and uses its menu to start, pause, resume and stop the recording and to
cancel a countdown; a watcher that comes
later (the panel restarted) gets the item again."""

import re
import time
import unittest

from sni_watcher import Item, Watcher
from test_recording_support import SAVE_TITLE, RecordingTestCase, recordings, wait_for_status
from vireskal_ui import wait_for

RECORDING = re.compile(r"^Recording (\d+):(\d\d) \u2014 Vireskal$")
PAUSED = re.compile(r"^Paused (\d+):(\d\d) \u2014 Vireskal$")


class NotifierItem(RecordingTestCase):
    TONE = False

    @classmethod
    def setUpClass(cls):
        cls.watcher = cls.enterClassContext(Watcher())
        super().setUpClass()
        cls.item = Item(*cls.watcher.wait_for_item())

    def looks(self, icon, title, timeout=5):
        """Wait until the item shows this icon and a title matching `title`
        (a text or a pattern); returns the title."""
        def shows():
            now = self.item.prop("Title")
            matched = title.match(now) if hasattr(title, "match") else now == title
            return self.item.prop("IconName") == icon and matched and now
        return wait_for(shows, timeout, f"the item to show {icon} and {title}")

    def menu(self):
        return self.item.menu_labels()

    def test_1_idle_item_and_its_menu(self):
        self.assertEqual(self.item.prop("Status"), "Active")
        self.assertEqual(self.item.prop("Category"), "ApplicationStatus")
        self.looks("video-display", "Vireskal")
        self.assertEqual(self.menu(), {"Start Recording": (self.menu()["Start Recording"][0], True),
                                       "Pause": (self.menu()["Pause"][0], False),
                                       "Show Window": (self.menu()["Show Window"][0], True)})

    def test_2_the_menu_drives_a_recording_and_the_item_follows_it(self):
        before = set(recordings())
        self.item.click("Start Recording")
        wait_for(lambda: set(recordings()) - before, 10, "the recording's file")
        self.looks("media-record", RECORDING)
        self.assertEqual(self.item.prop("IconAccessibleDesc"), "Vireskal: recording")
        ticking = self.looks("media-record", re.compile(r"^Recording 0:0[1-9] \u2014 Vireskal$"), 5)
        self.assertEqual(self.item.prop("XAyatanaLabel"), RECORDING.match(ticking).expand(r"\1:\2"))
        self.assertTrue(self.menu()["Pause"][1], "Pause is disabled while recording")

        self.item.click("Pause")
        wait_for_status(self.prog, lambda text: text.startswith("Paused"), 5)
        self.looks("media-playback-pause", PAUSED)
        self.assertIn("Resume", self.menu())
        self.item.click("Resume")
        self.looks("media-record", RECORDING)
        self.assertIn("Pause", self.menu())

        self.item.click("Stop Recording")
        dialog = self.prog.dialog(SAVE_TITLE, timeout=10)
        self.looks("video-display", "Vireskal")
        menu = self.menu()
        self.assertFalse(menu["Stop Recording"][1], "the record item is usable while the save question is open")
        self.assertFalse(menu["Pause"][1])
        self.save("from-the-menu.mp4", dialog)
        wait_for(lambda: self.menu().get("Start Recording", (0, False))[1], 5, "Start Recording to be usable again")

    def test_3_the_item_counts_down_and_its_stop_cancels_the_countdown(self):
        delay = self.prog.combo_right_of("Delay:")
        self.prog.select_item(delay, "3 s")
        before = set(recordings())
        self.item.click("Start Recording")
        self.looks("video-display", "Starting in 3 \u2014 Vireskal")
        self.assertEqual(self.item.prop("XAyatanaLabel"), "3")
        self.item.click("Stop Recording")
        wait_for_status(self.prog, "Countdown cancelled: nothing recorded", 5)
        self.looks("video-display", "Vireskal")
        self.assertEqual(set(recordings()), before)
        self.prog.select_item(delay, "Off")

    def test_4_a_watcher_that_comes_later_gets_the_item_again(self):
        self.watcher.close()
        with Watcher() as again:
            item = Item(*again.wait_for_item())
            self.assertEqual(item.prop("Title"), "Vireskal")
            self.assertIn("Start Recording", item.menu_labels())
        self.assertTrue(self.prog.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
