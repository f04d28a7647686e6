"""The Microphone and Desktop output lists through the real program, against
a private PulseAudio with two sources of its own and two outputs (the null
sinks "rec" and "speakers"): the lists name the server's devices by their
descriptions, the defaults first and the outputs' monitors last among the
microphones; a device that comes or goes while the window is open comes or
goes in the list. A recording takes the chosen device's sound and not the
default's (one tone plays into each output), and a chosen device that has
gone by the start is stood in for by the default, which the status line says."""

import re
import time

from test_recording_support import (SAMPLE_RATE, Recording, StillRecordingTestCase, Tone, decoded_audio, status_text,
                                    tone_power, wait_for_status)
import vireskal_ui
from vireskal_ui import fresh, run, wait_for

DEFAULT_HZ = 630.0   # into "rec", the default output, whose monitor is the default source
SPEAKERS_HZ = 440.0  # into "speakers"
PRESENT = 0.01
ABSENT = 1e-4
EDGE = 0.3
PLAYER_SETTLES = 3.0
SOURCES = {"desk": "Desk Microphone", "headset": "Headset Microphone"}
LATE_SOURCE = ("usb", "USB Microphone")
# The tones play at half of full scale; a meter shows their peak as "−6.0 dB peak, −9.0 dB RMS".
TONE_PEAK_DB = -6.0
PEAK_WORDS = re.compile(r"^([\u2212-]?\d+\.\d) dB peak")
# The two outputs and what the lists call them.
OUTPUTS = ["Null Output", "Speakers"]
MONITORS = ["Monitor of Null Output", "Monitor of Speakers"]


def load_module(*args):
    return run(["pactl", "load-module", *args]).strip()


def load_source(name, description):
    return load_module("module-null-source", f"source_name={name}", f'description="{description}"')


class Devices(StillRecordingTestCase):
    @classmethod
    def setUpClass(cls):
        cls.modules = {name: load_source(name, text) for name, text in SOURCES.items()}
        load_module("module-null-sink", "sink_name=speakers", "sink_properties=device.description=Speakers")
        cls.default_tone = cls.enterClassContext(Tone(DEFAULT_HZ))
        cls.speakers_tone = cls.enterClassContext(Tone(SPEAKERS_HZ, device="speakers"))
        super().setUpClass()
        cls.prog.select_item(cls.prog.combo_right_of("Audio Codec:"), "PCM")
        time.sleep(PLAYER_SETTLES)

    def microphones(self):
        return self.prog.combo_items(self.prog.combo_right_of("Microphone:"))

    def outputs(self):
        return self.prog.combo_items(self.prog.combo_right_of("Desktop output:"))

    def record(self, name, microphone="Default", output="Default output", audio_input="Microphone"):
        for caption, item in (("Microphone:", microphone), ("Desktop output:", output),
                              ("Audio Input:", audio_input)):
            self.prog.select_item(self.prog.combo_right_of(caption), item)
        recording = Recording(self.prog).start()
        time.sleep(3.0)
        notice = status_text(self.prog)
        path = self.save(name, recording.stop())
        samples = decoded_audio(path)
        return samples[int(EDGE * SAMPLE_RATE):int((recording.wall - EDGE) * SAMPLE_RATE)], notice

    def assert_tones(self, samples, default, speakers):
        for frequency, expected in ((DEFAULT_HZ, default), (SPEAKERS_HZ, speakers)):
            with self.subTest(frequency=frequency):
                power = tone_power(samples, frequency)
                if expected:
                    self.assertGreater(power, PRESENT)
                else:
                    self.assertLess(power, ABSENT)

    def test_1_the_servers_devices_by_description(self):
        wait_for(lambda: len(self.microphones()) == 5, 10, "the microphones to be listed")
        self.assertEqual(self.microphones(), ["Default", *sorted(SOURCES.values()), *MONITORS])
        self.assertEqual(self.outputs(), ["Default output", *OUTPUTS])
        for caption in ("Microphone:", "Desktop output:"):
            self.assertEqual(self.prog.combo_selection(self.prog.combo_right_of(caption)),
                             "Default" if caption == "Microphone:" else "Default output")

    def test_2_a_device_that_comes_and_goes(self):
        name, text = LATE_SOURCE
        module = load_source(name, text)
        expected = ["Default", "Desk Microphone", "Headset Microphone", text, *MONITORS]
        wait_for(lambda: self.microphones() == expected, 10, f"{text} to be listed")
        run(["pactl", "unload-module", module])
        wait_for(lambda: text not in self.microphones(), 10, f"{text} to be gone")
        self.assertEqual(self.microphones(), ["Default", *sorted(SOURCES.values()), *MONITORS])

    def test_3_the_chosen_microphone_is_recorded(self):
        samples, notice = self.record("devices_microphone.mov", microphone="Monitor of Speakers")
        self.assert_tones(samples, default=False, speakers=True)
        self.assertNotIn("not connected", notice)

    def test_4_the_chosen_output_is_recorded(self):
        samples, _ = self.record("devices_output.mov", output="Speakers", audio_input="Desktop sound")
        self.assert_tones(samples, default=False, speakers=True)
        samples, _ = self.record("devices_default_output.mov", audio_input="Desktop sound")
        self.assert_tones(samples, default=True, speakers=False)

    def test_5_a_chosen_device_gone_by_the_start_falls_back_to_the_default(self):
        self.prog.select_item(self.prog.combo_right_of("Audio Input:"), "Microphone")
        combo = self.prog.combo_right_of("Microphone:")
        self.prog.select_item(combo, "Headset Microphone")
        run(["pactl", "unload-module", self.modules["headset"]])
        wait_for(lambda: self.prog.combo_selection(combo) == "Headset Microphone (not connected)", 10,
                 "the gone microphone to show as not connected")
        self.assertNotIn("Headset Microphone", self.microphones()[:-1])
        recording = Recording(self.prog).start()
        wait_for_status(self.prog, lambda text: text.startswith(
            "Microphone \u201cHeadset Microphone\u201d is not connected: recording the default microphone"))
        time.sleep(2.0)
        path = self.save("devices_fallback.mov", recording.stop())
        samples = decoded_audio(path)
        self.assert_tones(samples[int(EDGE * SAMPLE_RATE):int((recording.wall - EDGE) * SAMPLE_RATE)],
                          default=True, speakers=False)

    def meter_words(self, name):
        return fresh(self.prog.find("level bar", f"{name} level", root=self.prog.frame())).description

    def meter_reads(self, name, expected):
        """Whether the meter `name` shows silence (expected None) or a peak
        within 1 dB of `expected` dBFS."""
        words = self.meter_words(name) or ""
        if expected is None:
            return words == "Silent"
        match = PEAK_WORDS.match(words)
        return bool(match) and abs(float(match.group(1).replace("\u2212", "-")) - expected) <= 1.0

    def test_6_test_sound_takes_the_chosen_devices(self):
        quiet = load_module("module-null-sink", "sink_name=quiet", "sink_properties=device.description=Quiet")
        try:
            wait_for(lambda: "Quiet" in self.outputs(), 10, "the quiet output to be listed")
            self.prog.select_item(self.prog.combo_right_of("Audio Input:"), "Microphone and desktop")
            self.prog.select_item(self.prog.combo_right_of("Microphone:"), "Desk Microphone")
            self.prog.select_item(self.prog.combo_right_of("Desktop output:"), "Quiet")
            toggle = self.prog.toggle("Test Sound")
            self.prog.click(toggle)
            try:
                # Both defaults carry a tone: silence is the chosen devices' own.
                for name in ("Microphone", "Desktop sound"):
                    wait_for(lambda: self.meter_reads(name, None), 10, f"the {name} meter to read the chosen device")
                # A device chosen while the check runs is the one measured from then on.
                self.prog.select_item(self.prog.combo_right_of("Microphone:"), "Monitor of Speakers")
                self.prog.select_item(self.prog.combo_right_of("Desktop output:"), "Default output")
                for name in ("Microphone", "Desktop sound"):
                    wait_for(lambda: self.meter_reads(name, TONE_PEAK_DB), 10,
                             f"the {name} meter to read the newly chosen device's tone")
            finally:
                self.prog.click(toggle)
                wait_for(lambda: self.meter_words("Microphone") == "Not measured", 5, "Test Sound to end")
            self.prog.select_item(self.prog.combo_right_of("Microphone:"), "Default")
        finally:
            run(["pactl", "unload-module", quiet])

    def test_zz_program_ends_cleanly(self):
        self.assertEqual(self.prog.stop(), 0, self.prog.stderr())


if __name__ == "__main__":
    vireskal_ui.main()
