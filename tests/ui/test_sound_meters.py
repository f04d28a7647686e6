"""The level meters and the silence notice through the real program: the
microphone is the monitor of a null sink "mic" of the test's own (the
default source, behind ALSA "default"), the desktop's sound the monitor of
the null sink "rec" (the default output); each is played a tone file of known
levels. Before a recording, "Test Sound"
shows each input's peak and RMS within 1 dB at -6, -20 and -40 dBFS, after
the input's volume, and records nothing; in one recording the meters run, the microphone's silence
gets its notice at 10 s, the desktop's its own 10 s after its tone ends, and
the microphone's goes within a second of its sound, while the recording goes
on."""

import math
import os
import re
import subprocess
import time
import wave
from array import array
from collections import namedtuple

from scene import Scene
from test_recording_support import (CANCELLED, DELETE_QUESTION, RecordingTestCase, Recording, answer_save, question,
                                    recordings, status_text, wait_for_status)
import vireskal_ui
from vireskal_ui import fresh, run, screenshot, states, wait_for

RATE = 44100
MICROPHONE_HZ = 630.0
DESKTOP_HZ = 440.0
TOLERANCE_DB = 1.0
# A volume the sound check's microphone is set to for a while.
VOLUME_DB = -10
# The RMS of a sine lies this far below its peak.
SINE_RMS_DB = 20 * math.log10(math.sqrt(0.5))
# A player connecting to a null sink moves its clock for a while.
PLAYER_SETTLES = 3.0
# Enough for a player not to run dry on a busy machine: a gap of silence in
# the tone would lower its RMS on the meter, rightly.
PLAYER_LATENCY_MS = 100
# Each tone of the sound check plays this long at most; once the meters show
# it, they are read READINGS times READING_STEP apart.
TONE_SECONDS = 8.0
READINGS = 5
READING_STEP = 0.1
MIC_NOTICE = "No sound from the microphone for 10 s"
DESKTOP_NOTICE = "No sound from the desktop for 10 s"
SILENCE_SECONDS = 10.0
# The notice comes on a meter refresh (20 a second) and reaches the status
# line through the accessibility bus, on a sanitizer build on two busy cores.
NOTICE_LATE = 1.0
# Room for the test's own polling and for a meter's refresh (both change on
# one, 50 ms apart): the notice must not come before 10 s have passed, nor go
# before the sound came.
NOTICE_EARLY = 0.1

# One look at the window: when its reads began and when the last returned.
Poll = namedtuple("Poll", "start end")

LEVEL_WORDS = re.compile(r"^(\u2212?)([0-9.]+) dB peak, (\u2212?)([0-9.]+) dB RMS$")


def write_tone(path, frequency, parts):
    """A stereo WAV of `parts`: (seconds, dBFS of the sine's peak, or None for silence)."""
    samples = array("h")
    n = 0
    for seconds, db in parts:
        amplitude = 0 if db is None else 32767 * 10 ** (db / 20)
        for _ in range(int(seconds * RATE)):
            value = int(round(amplitude * math.sin(2 * math.pi * frequency * n / RATE)))
            samples.append(value)
            samples.append(value)
            n += 1
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(samples.tobytes())


class Players:
    """A tone file playing into each null sink, all started at one instant
    (`started`, time.monotonic()); the block ends them."""

    def __init__(self, files):
        self.files = files  # sink -> path
        self.processes = []
        self.started = None

    def __enter__(self):
        self.started = time.monotonic()
        for sink, path in self.files.items():
            self.processes.append(
                subprocess.Popen(["paplay", f"--device={sink}", f"--latency-msec={PLAYER_LATENCY_MS}", path]))
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            process.terminate()
            process.wait()
        return False


def parse_level(words):
    """(peak, RMS) in dBFS from a meter's words, or None for any other words."""
    match = LEVEL_WORDS.match(words or "")
    if not match:
        return None
    peak = float(match.group(2)) * (-1 if match.group(1) else 1)
    rms = float(match.group(4)) * (-1 if match.group(3) else 1)
    return peak, rms


class SoundMeters(RecordingTestCase):
    TONE = False

    @classmethod
    def build_scene(cls):
        return Scene().fill((40, 40, 40))

    @classmethod
    def setUpClass(cls):
        run(["pactl", "load-module", "module-null-sink", "sink_name=mic"])
        run(["pactl", "set-default-source", "mic.monitor"])
        super().setUpClass()
        cls.bars, cls.words_labels = {}, {}
        cls.choose_input(cls, "Microphone and desktop")

    def choose_input(self, item):
        self.prog.select_item(self.prog.combo_right_of("Audio Input:"), item)

    def meter(self, name):
        """The level bar of `name`, looked up once: the tree walk costs more
        than the readings it would slow down."""
        if name not in self.bars:
            self.bars[name] = self.prog.find("level bar", f"{name} level", root=self.prog.frame())
        return self.bars[name]

    def set_volume(self, name, db):
        slider = self.prog.find("slider", name, root=self.prog.frame())
        fresh(slider).queryValue().currentValue = db

    def meter_words_label(self, name):
        if name not in self.words_labels:
            self.words_labels[name] = self.meter_value_label(name)
        return self.words_labels[name]

    def meter_words(self, name):
        return fresh(self.meter(name)).description

    def read_level(self, name):
        """(peak, RMS) that the meter of `name` shows, checked against its bar."""
        # The meter moves 20 times a second: the words and the bar are
        # compared where both were read between two same readings.
        def steady():
            bar = fresh(self.meter(name))
            words = bar.description
            share = bar.queryValue().currentValue
            shown = self.prog.text_of(self.meter_words_label(name))
            return (words, share, shown) if fresh(bar).description == words else None
        words, share, shown = wait_for(steady, 5, f"a steady reading of the {name} meter", interval=0.01)
        level = parse_level(words)
        self.assertIsNotNone(level, f"the {name} meter reads {words!r}")
        self.assertEqual(shown, words)
        self.assertAlmostEqual(share, max(0.0, 1 + level[0] / 60), delta=0.01)
        return level

    def meter_value_label(self, name):
        """The words beside the meter's bar, in the same row right of it."""
        bx, by, bw, bh = vireskal_ui.extents(self.meter(name))
        labels = [label for label in self.prog.find_all("label", root=self.prog.frame())
                  if "showing" in states(label)
                  and abs(vireskal_ui.extents(label)[1] + vireskal_ui.extents(label)[3] / 2 - (by + bh / 2)) < bh + 4
                  and vireskal_ui.extents(label)[0] >= bx + bw]
        self.assertTrue(labels, f"no words beside the {name} meter")
        return min(labels, key=lambda label: vireskal_ui.extents(label)[0])

    def levels_within(self, expected):
        """Whether each meter reads its tone's peak within TOLERANCE_DB, and
        RMS 3 dB below it. `expected`: meter name -> dBFS of its tone's peak."""
        for name, db in expected.items():
            peak, rms = self.read_level(name)
            if abs(peak - db) > TOLERANCE_DB or abs(rms - (db + SINE_RMS_DB)) > TOLERANCE_DB:
                return False
        return True

    def assert_levels(self, expected):
        """The meters come to their tones' levels (a player's stream starts
        when the sink takes it, not when the player starts), and stay there
        for READINGS readings."""
        wait_for(lambda: self.levels_within(expected), TONE_SECONDS - 2, f"the meters to read {expected}")
        for k in range(READINGS):
            time.sleep(READING_STEP)
            for name, db in expected.items():
                peak, rms = self.read_level(name)
                with self.subTest(meter=name, level=db, reading=k):
                    self.assertAlmostEqual(peak, db, delta=TOLERANCE_DB)
                    self.assertAlmostEqual(rms, db + SINE_RMS_DB, delta=TOLERANCE_DB)

    def test_levels_before_a_recording(self):
        tmp = os.environ["TEST_TMPDIR"]
        before = recordings()
        toggle = self.prog.toggle("Test Sound")
        for name in ("Microphone", "Desktop sound"):
            self.assertEqual(self.meter_words(name), "Not measured")
        self.prog.click(toggle)
        wait_for(lambda: self.prog.is_pressed(toggle), 5, "Test Sound pressed in")
        # Each input a steady tone of each level, at another level than the other's.
        for k, (mic_db, desktop_db) in enumerate([(-6, -20), (-20, -40), (-40, -6)]):
            files = {}
            for sink, frequency, db in (("mic", MICROPHONE_HZ, mic_db), ("rec", DESKTOP_HZ, desktop_db)):
                files[sink] = os.path.join(tmp, f"{sink}{-db}.wav")
                write_tone(files[sink], frequency, [(TONE_SECONDS, db)])
            with Players(files):
                self.assert_levels({"Microphone": mic_db, "Desktop sound": desktop_db})
                if k == 0:
                    screenshot(os.path.join(tmp, "sound-meters-test.png"))
                    # The meters show the input at the volume set for it.
                    self.set_volume("Microphone volume", VOLUME_DB)
                    self.assert_levels({"Microphone": mic_db + VOLUME_DB, "Desktop sound": desktop_db})
                    self.set_volume("Microphone volume", 0)
        self.prog.click(toggle)
        wait_for(lambda: all(self.meter_words(n) == "Not measured" for n in ("Microphone", "Desktop sound")), 5,
                 "the meters at rest once Test Sound is released")
        self.assertEqual(recordings(), before, "the sound check recorded something")

    def test_silence_notices_during_a_recording(self):
        tmp = os.environ["TEST_TMPDIR"]
        # From the players' start: the recording starts after PLAYER_SETTLES;
        # the desktop's tone ends at DESKTOP_ENDS, the microphone's sound
        # starts at MIC_SOUND.
        desktop_ends, mic_sound, stop_at = PLAYER_SETTLES + 4.0, PLAYER_SETTLES + 15.0, PLAYER_SETTLES + 17.0
        mic_path, desktop_path = os.path.join(tmp, "mic-late.wav"), os.path.join(tmp, "desktop-early.wav")
        write_tone(mic_path, MICROPHONE_HZ, [(mic_sound, None), (stop_at - mic_sound + 5, -20)])
        write_tone(desktop_path, DESKTOP_HZ, [(desktop_ends, -20), (stop_at - desktop_ends + 5, None)])
        # notice or meter event -> the first and the last poll that found it.
        # A poll's reads take a while on a busy machine, so each bound below
        # takes the poll's end or start, whichever cannot make a right
        # program fail: what a poll found was shown at some instant in it.
        seen = {}
        status_bar = self.prog.find("status bar", root=self.prog.frame())

        def watch():
            start = time.monotonic()
            text = self.prog.text_of(status_bar)
            # The first once-a-second line may take two seconds.
            if start > recording.started + 2.5:
                self.assertIn("Elapsed:", text)
            events = [(notice, notice in text) for notice in (MIC_NOTICE, DESKTOP_NOTICE)]
            # When each meter shows sound, and silence: the instants the
            # notices are measured from.
            events += [(name, self.meter_words(name) != "Silent") for name in ("Microphone", "Desktop sound")]
            poll = Poll(start, time.monotonic())
            for event in events:
                seen[event] = (seen.get(event, (poll, poll))[0], poll)
            return text

        with Players({"mic": mic_path, "rec": desktop_path}) as players:
            time.sleep(PLAYER_SETTLES)
            # Silence counts from a moment inside the start, between these two.
            clicked = time.monotonic()
            recording = Recording(self.prog).start()
            test_toggle = self.prog.toggle("Test Sound")
            self.assertNotIn("sensitive", states(test_toggle), "Test Sound usable during a recording")
            # The meters run: the desktop's tone, the microphone's silence.
            wait_for(lambda: self.levels_within({"Desktop sound": -20}), 2.0, "the desktop's tone on its meter")
            self.assertEqual(self.meter_words("Microphone"), "Silent")
            screenshot(os.path.join(tmp, "sound-meters-recording.png"))
            while time.monotonic() < players.started + stop_at:
                watch()
                time.sleep(0.02)
            last = watch()
            dialog = recording.stop()
        for event in ((MIC_NOTICE, True), (DESKTOP_NOTICE, True), ("Microphone", True), ("Desktop sound", False)):
            self.assertIn(event, seen, f"never seen: {event}")
        mic_first, mic_last = seen[(MIC_NOTICE, True)]
        self.assertGreaterEqual(mic_first.end - clicked, SILENCE_SECONDS)
        self.assertLessEqual(mic_first.start - recording.started, SILENCE_SECONDS + NOTICE_LATE)
        # Gone within a second of the microphone's sound, and not while its
        # meter still showed silence.
        mic_onset, _ = seen[("Microphone", True)]
        _, mic_silent_last = seen[("Microphone", False)]
        self.assertGreaterEqual(mic_last.end, mic_silent_last.start - NOTICE_EARLY)
        self.assertLessEqual(mic_last.start, mic_onset.end + 1.0)
        # The desktop's notice 10 s after its meter fell silent.
        desktop_first, _ = seen[(DESKTOP_NOTICE, True)]
        _, desktop_sound_last = seen[("Desktop sound", True)]
        desktop_silent_from, _ = seen[("Desktop sound", False)]
        self.assertGreaterEqual(desktop_first.end - desktop_sound_last.start, SILENCE_SECONDS - NOTICE_EARLY)
        self.assertLessEqual(desktop_first.start - desktop_silent_from.end, SILENCE_SECONDS + NOTICE_LATE)
        # The desktop stays silent to the end, and says so; the recording went on.
        self.assertIn(DESKTOP_NOTICE, last)
        self.assertNotIn(MIC_NOTICE, last)
        answer_save(self.prog, dialog, "Cancel")
        self.prog.click(self.prog.button("Delete", root=question(self.prog, DELETE_QUESTION)))
        wait_for_status(self.prog, CANCELLED)
        for name in ("Microphone", "Desktop sound"):
            self.assertEqual(self.meter_words(name), "Not measured")


if __name__ == "__main__":
    vireskal_ui.main()
