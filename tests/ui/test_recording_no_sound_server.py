"""A desktop without a sound server: whatever Audio Input is chosen, the
recording goes on with video only, and the status line says why there is no
sound for as long as it runs. Runs without with-servers --pulse, and points
the program at a server that does not exist, so that no server of the machine
is found either."""

import os
import re
import time

from scene import Scene
from test_recording_support import (Recording, RecordingTestCase, answer_save, dialog_gone, probe, recordings_dir,
                                    status_text, stream, stream_duration)
import vireskal_ui
from vireskal_ui import Program, wait_for

# Audio Input item -> what the status line says after the recording's figures.
NOTICES = {
    "Microphone": "No sound server: recording without sound",
    "Desktop sound": "No sound server: recording without sound",
    "Microphone and desktop": "No sound server: recording without sound",
}
STATUS = re.compile(r"^Elapsed: \d+ sec \| File Size: \d+ bytes \| Output: \S+ \| (.*)$")


class NoSoundServer(RecordingTestCase):
    TONE = False
    PROGRAM = False

    @classmethod
    def build_scene(cls):
        return Scene().movers(count=3)

    @classmethod
    def setUpClass(cls):
        # A home of this run's own, so that the recordings stay in it.
        home = os.path.join(os.environ["TEST_TMPDIR"], "home")
        os.makedirs(home, exist_ok=True)
        os.environ["HOME"] = home
        super().setUpClass()
        missing = "unix:" + os.path.join(os.environ["TEST_TMPDIR"], "no-sound-server")
        cls.prog = cls.enterClassContext(Program(env={"PULSE_SERVER": missing}))
        cls.prog.frame()

    def test_the_recording_has_video_and_says_why_it_has_no_sound(self):
        for item, notice in NOTICES.items():
            with self.subTest(item):
                self.prog.select_item(self.prog.combo_right_of("Audio Input:"), item)
                recording = Recording(self.prog).start()
                shown = wait_for(lambda: STATUS.match(status_text(self.prog) or ""), 10,
                                 "the status line with the recording's figures")
                self.assertEqual(shown.group(1), notice)
                time.sleep(1.5)
                self.assertEqual(STATUS.match(status_text(self.prog)).group(1), notice, "the notice went away")
                name = f"silent_{item.split()[-1]}.mp4"
                answer_save(self.prog, recording.stop(), "Save", name)
                wait_for(lambda: dialog_gone(self.prog), 10, "the save dialog to close")
                info = probe(os.path.join(recordings_dir(), name))
                self.assertAlmostEqual(stream_duration(info, "video"), recording.wall, delta=0.3)
                audio = stream(info, "audio")
                self.assertTrue(audio is None or int(audio.get("nb_read_packets", 0)) == 0, audio)
                self.assertIn(notice, self.prog.stderr())

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
