"""What the status line tells when a device is missing, through the real
program: a recording whose capture device cannot be opened (ALSA's "default"
pointed at a sound card that does not exist) says so all along and still
records the picture; one that finds no sound server says that; "Camera On" without a camera says so and springs back,
ready for the next press."""

import os
import time
import unittest

from test_recording_support import (Recording, RecordingTestCase, answer_save, decodes_completely, dialog_gone,
                                    probe, status_text, stream, stream_duration, wait_for_status)
import vireskal_ui
from vireskal_ui import Program, wait_for

NO_MICROPHONE = "No microphone: recording without sound"
NO_SOUND_SERVER = "No sound server: recording without sound"
NO_CAMERA = "No camera found at /dev/video0"
SECONDS = 2.5
# ALSA's whole configuration, with "default" a sound card that no machine has.
# In place of the system's (ALSA_CONFIG_PATH), whose PulseAudio hook would
# make "default" the running sound server again, whatever ~/.asoundrc says.
MISSING_CARD = "pcm.!default { type hw card 29 }\nctl.!default { type hw card 29 }\n"


class MissingDevices(RecordingTestCase):
    TONE = False
    PROGRAM = False

    def test_recording_without_a_microphone_says_so_and_keeps_the_picture(self):
        config = os.path.join(os.environ["TEST_TMPDIR"], "asound-missing-card.conf")
        with open(config, "w") as f:
            f.write(MISSING_CARD)
        with Program(env={"ALSA_CONFIG_PATH": config}) as prog:
            prog.frame()
            recording = Recording(prog)
            recording.start()
            # From the start, and the once-a-second line keeps saying it.
            first = status_text(prog)
            self.assertTrue(first == NO_MICROPHONE or first.endswith(" | " + NO_MICROPHONE), first)
            line = wait_for_status(prog, lambda text: text.startswith("Elapsed: ") and text.endswith(
                " | " + NO_MICROPHONE), 5)
            self.assertIn(recording.name, line)
            time.sleep(SECONDS)
            dialog = recording.stop()
            answer_save(prog, dialog, "Save")
            wait_for(lambda: dialog_gone(prog), 10, "the save dialog to close")
            self.assertIn("Unable to open PCM device", prog.stderr())
            self.assertEqual(prog.stop(), 0, prog.stderr())
        ok, errors = decodes_completely(recording.path)
        self.assertTrue(ok, errors)
        info = probe(recording.path)
        self.assertIsNotNone(stream(info, "video"))
        self.assertAlmostEqual(stream_duration(info, "video"), recording.wall, delta=0.5)

    def test_recording_without_a_runtime_directory_says_there_is_no_sound_server(self):
        # The sound server runs, but without XDG_RUNTIME_DIR no client finds it.
        with Program(env={"XDG_RUNTIME_DIR": None}) as prog:
            prog.frame()
            recording = Recording(prog).start()
            wait_for_status(prog, lambda text: text.startswith("Elapsed: ") and text.endswith(" | " + NO_SOUND_SERVER),
                            5)
            answer_save(prog, recording.stop(), "Save")
            wait_for(lambda: dialog_gone(prog), 10, "the save dialog to close")
            self.assertIn(NO_SOUND_SERVER, prog.stderr())
            self.assertEqual(prog.stop(), 0, prog.stderr())

    @unittest.skipIf(os.path.exists("/dev/video0"), "this machine has a camera")
    def test_camera_toggle_without_a_camera_says_so_and_springs_back(self):
        with Program() as prog:
            prog.frame()
            for press in (1, 2):
                with self.subTest(press=press):
                    prog.click(prog.toggle("Camera On"))
                    wait_for(lambda: prog.stderr().count("Could not open webcam device") == press, 10,
                             f"press number {press} to try the camera")
                    wait_for_status(prog, NO_CAMERA)
                    camera = prog.toggle("Camera On")
                    wait_for(lambda: not prog.is_pressed(camera), 10, "the camera toggle to spring back")
            self.assertEqual(prog.stop(), 0, prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
