"""The audio codec and the capture size chosen in the window, as the saved
file shows them: PCM gives a QuickTime .mov, the others an MP4; a preset takes
the screen's top-left corner at the screen's own scale, and a preset larger
than the screen is limited to it."""

import os
import time

from scene import Scene
from test_recording_support import (SAVE_TITLE, TONE_HZ, Recording, RecordingTestCase, answer_save, decoded_audio,
                                    decoded_frame, dialog_gone, near, pixel, probe, recordings_dir, stream,
                                    tone_power)
import vireskal_ui
from vireskal_ui import wait_for

SCREEN = (1280, 720)   # with-servers --xvfb=1280x720x24
# Left of and above the control window at (100, 100), so inside every preset.
CORNER_WINDOW = ("corner", 10, 10, 60, 60, (255, 0, 255))
SECONDS = 1.5

# (audio codec, capture resolution) -> (extension, major brand, audio codec, audio rate, size)
CASES = [
    (("AAC", "480p"), (".mp4", "isom", "aac", "44100", (854, 480))),
    (("PCM", "Full"), (".mov", "qt  ", "pcm_s16le", "44100", SCREEN)),
    (("Opus", "1080p"), (".mp4", "isom", "opus", "48000", SCREEN)),
    (("AAC", "720p"), (".mp4", "isom", "aac", "44100", (1280, 720))),
]


class Settings(RecordingTestCase):
    @classmethod
    def build_scene(cls):
        return Scene().fill((40, 40, 40)).window(*CORNER_WINDOW)

    def test_codec_and_resolution_in_the_file(self):
        for (codec, resolution), (extension, brand, audio_codec, rate, size) in CASES:
            with self.subTest(codec=codec, resolution=resolution):
                self.prog.select_item(self.prog.combo_right_of("Audio Codec:"), codec)
                self.prog.select_item(self.prog.combo_right_of("Capture Resolution:"), resolution)
                recording = Recording(self.prog).start()
                self.assertTrue(recording.name.endswith(extension), recording.name)
                time.sleep(SECONDS)
                answer_save(self.prog, recording.stop(), "Save")
                wait_for(lambda: dialog_gone(self.prog, SAVE_TITLE), 10, "the save dialog to close")
                path = os.path.join(recordings_dir(), recording.name)
                info = probe(path)
                self.assertEqual(info["format"]["tags"]["major_brand"], brand)
                video, audio = stream(info, "video"), stream(info, "audio")
                self.assertEqual((video["codec_name"], video["width"], video["height"]), ("h264", *size))
                self.assertEqual((audio["codec_name"], audio["sample_rate"]), (audio_codec, rate))
                _, x, y, width, height, colour = CORNER_WINDOW
                seen = pixel(decoded_frame(path, SECONDS / 2), x + width // 2, y + height // 2)
                self.assertTrue(near(seen, colour), f"{seen} instead of {colour}")
                samples = decoded_audio(path)
                self.assertGreater(tone_power(samples[len(samples) // 4:len(samples) * 3 // 4], TONE_HZ), 0.03)

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
