"""Shared part of the recording tests (not a test itself): recording through
the real program's accessibility tree, a known tone played into the capture
device, and reading the saved files back with ffprobe and ffmpeg."""

import array
import collections
import glob
import json
import math
import os
import subprocess
import time
import unittest

from scene import Scene
from vireskal_ui import Program, run, wait_for

TONE_HZ = 440.0
SAMPLE_RATE = 44100
SAVE_TITLE = "Save Recording"
CANCELLED = "Recording cancelled and file deleted."
DELETE_TITLE = "Delete Recording"
DELETE_QUESTION = "Delete this recording?"
# What the status line says became of a recording kept at a path.
SAVED = "Saved: {}"
KEPT = "Kept: {}"
STATUS_FORMAT = "Elapsed: {} sec | File Size: {} bytes | Output: {}"
PICK_PROMPT = "Please click on the window you wish to record..."
# The same request in the status line, shown before the pick begins.
PICK_REQUEST = "Click the window to record…"
# Polling step while timing a recording's start and stop.
TIMING_POLL = 0.01


def sleep_until(when):
    """Sleeps until time.monotonic() reaches `when`; at once when it has."""
    time.sleep(max(0.0, when - time.monotonic()))


def recordings_dir():
    return os.path.join(os.environ["HOME"], "Videos", "Screenrecords")


def recordings():
    """Bare names of the files in the recordings directory."""
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(recordings_dir(), "*")))


# --- sound ---------------------------------------------------------------------------


class Tone:
    """A sine tone played into PulseAudio's null sink "rec", whose monitor is
    the capture device behind ALSA "default", for as long as the block runs
    (or into the sink named `device`)."""

    def __init__(self, frequency=TONE_HZ, seconds=60, device="rec"):
        self.device = device
        self.path = os.path.join(os.environ["TEST_TMPDIR"], f"tone{int(frequency)}.wav")
        run(["sox", "-n", "-r", str(SAMPLE_RATE), "-c", "2", "-b", "16", "-t", "wav", self.path,
             "synth", str(seconds), "sine", str(frequency), "vol", "0.5"])
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(["paplay", f"--device={self.device}", "--latency-msec=20", self.path])
        # The first capture stream after PulseAudio's start waits a second or
        # two for its first samples; a short one here takes that wait, so that
        # the program's capture starts at once, as it does from a real source.
        run(["arecord", "-q", "-D", "default", "-f", "S16_LE", "-r", str(SAMPLE_RATE), "-c", "2",
             "-d", "1", "-t", "raw", "/dev/null"])
        # The sink's monitor carries the tone once the stream is connected.
        wait_for(lambda: run(["pactl", "list", "short", "sink-inputs"]).strip(), 10, "the tone's playback stream")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        return False


def goertzel(samples, frequency, sample_rate=SAMPLE_RATE):
    """Relative power of `frequency` in a sequence of floats (full scale 1.0):
    about 0.25 * amplitude**2 for a sine of that frequency, near 0 for silence."""
    n = len(samples)
    if n == 0:
        return 0.0
    coefficient = 2 * math.cos(2 * math.pi * frequency / sample_rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return power / (n * n)


def tone_power(samples, frequency, window=SAMPLE_RATE // 10):
    """The mean of goertzel() over consecutive windows of `samples`: the
    tone's level as heard, for blocks longer than a window. A player that
    pauses for an instant under load shifts the tone's phase, which would
    cancel the one coherent sum of a long block; here it costs only the
    window it falls in."""
    starts = range(0, len(samples) - window + 1, window)
    if not starts:
        return goertzel(samples, frequency)
    return sum(goertzel(samples[i:i + window], frequency) for i in starts) / len(starts)


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / len(samples)) if samples else 0.0


# --- files ----------------------------------------------------------------------------


def probe(path):
    """ffprobe's view of a file: {"format": {...}, "streams": [...]} with the
    packet count of every stream."""
    out = run(["ffprobe", "-v", "error", "-count_packets", "-show_format", "-show_streams", "-of", "json",
               path])
    return json.loads(out)


def stream(info, kind):
    matches = [s for s in info["streams"] if s["codec_type"] == kind]
    return matches[0] if matches else None


def stream_duration(info, kind):
    return float(stream(info, kind)["duration"])


def decoded_audio(path):
    """The file's sound as mono floats at SAMPLE_RATE (the channels' mean)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", str(SAMPLE_RATE),
                          "-f", "s16le", "-"], capture_output=True, check=True).stdout
    samples = array.array("h")
    samples.frombytes(raw[:len(raw) // 2 * 2])
    return [s / 32768.0 for s in samples]


def decoded_frame(path, seconds):
    """(width, height, rgb bytes) of the picture shown at `seconds`."""
    info = stream(probe(path), "video")
    width, height = info["width"], info["height"]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(seconds), "-i", path, "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    if len(raw) != width * height * 3:
        raise AssertionError(f"decoded {len(raw)} bytes at {seconds}s of {path}, not one {width}x{height} picture")
    return width, height, raw


def pixel(frame, x, y):
    width, _, raw = frame
    offset = (y * width + x) * 3
    return tuple(raw[offset:offset + 3])


def near(colour, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def played_seconds(path):
    """(seconds of pictures, seconds of sound) that ffmpeg decodes from the
    file as a player plays it, passing over damaged packets at a cut end; an
    error if it cannot read the file at all."""
    info = stream(probe(path), "video")
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
               "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path])
    numerator, denominator = (int(n) for n in info["r_frame_rate"].split("/"))
    return int(out.strip()) * denominator / numerator, len(decoded_audio(path)) / SAMPLE_RATE


# The AAC encoder's delay, which every file's sound track carries at its
# start: the sound as decoded is that much longer than what was recorded.
ENCODER_DELAY = 1024 / SAMPLE_RATE


def decodes_completely(path):
    """ffmpeg reads every packet of every stream without an error."""
    done = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"],
                          capture_output=True, text=True)
    return done.returncode == 0 and not done.stderr.strip(), done.stderr


# --- driving a recording ------------------------------------------------------------------


class RecordingTestCase(unittest.TestCase):
    """Tests that share, for the whole class, the windows of build_scene() on
    the screen, the tone playing (TONE) and the program with its control
    window up as `prog` (PROGRAM). They are taken down in the reverse order,
    also when the class's setup fails half way."""

    TONE = True
    PROGRAM = True

    @classmethod
    def build_scene(cls):
        """The scene, not yet shown; by default bars moving over the whole screen."""
        return Scene().movers(count=4)

    @classmethod
    def setUpClass(cls):
        cls.scene = cls.enterClassContext(cls.build_scene()).show()
        if cls.TONE:
            cls.tone = cls.enterClassContext(Tone())
        if cls.PROGRAM:
            cls.prog = cls.enterClassContext(Program())
            cls.prog.frame()

    def choose(self, caption, item):
        """Select `item` in the list right of the caption label `caption`."""
        self.prog.select_item(self.prog.combo_right_of(caption), item)

    def save(self, name, dialog=None):
        """Answer the save dialog (by default the one open now) with Save
        under `name`; returns the file's path."""
        answer_save(self.prog, dialog or self.prog.dialog(SAVE_TITLE), "Save", name)
        wait_for(lambda: dialog_gone(self.prog), 10, "the save dialog to close")
        return os.path.join(recordings_dir(), name)

    def assert_ends_together(self, path, frame_period):
        """Picture and sound (as ffmpeg decodes it, less the encoder's delay)
        end within a frame of each other; returns the picture's length, up to
        the end of its last frame."""
        video = stream_duration(probe(path), "video")
        sound = len(decoded_audio(path)) / SAMPLE_RATE - ENCODER_DELAY
        print(f"{os.path.basename(path)}: video {video:.3f} s, sound {sound:.3f} s")
        self.assertAlmostEqual(sound, video, delta=frame_period, msg="sound and picture end apart")
        return video

    def assert_no_repeated_lines(self, text):
        repeated = {line: n for line, n in collections.Counter(text.splitlines()).items() if n > 1}
        self.assertEqual(repeated, {}, "lines repeated on standard error")

    def switch(self, recording, label_now, label_after):
        """Click the audio toggle; returns the time of the click in recording seconds."""
        toggle = self.prog.toggle(label_now)
        at = time.monotonic() - recording.started
        self.prog.click(toggle)
        self.prog.toggle(label_after, timeout=5)
        return at


class StillRecordingTestCase(RecordingTestCase):
    """A RecordingTestCase on a still, dark grey screen and without the tone:
    for tests whose point is neither the picture's motion nor the sound."""

    TONE = False

    @classmethod
    def build_scene(cls):
        return Scene().fill((40, 40, 40))


class Recording:
    """One recording made through the accessibility tree. The wall-clock length
    runs from the moment the output file appears (the encoder has started and
    the workers follow at once) to the moment the stop is clicked."""

    def __init__(self, prog):
        self.prog = prog
        self.clicked = self.started = self.stopped = None
        self.path = None

    def start(self, pick_at=None):
        """Start recording; with the source "Window", `pick_at` is the (x, y)
        on the screen where the user clicks the window to record."""
        before = set(recordings())
        button = self.prog.toggle("Start Recording")
        # The recording's origin lies between the click and `started`.
        self.clicked = time.monotonic()
        self.prog.click(button)
        if pick_at is not None:
            wait_for(lambda: PICK_PROMPT in self.prog.stdout(), 10, "the request to click a window")
            # The pick waits for a button press on the root window's pointer grab.
            time.sleep(0.3)
            run(["xdotool", "mousemove", str(pick_at[0]), str(pick_at[1]), "click", "1"])

        def new_file():
            fresh = set(recordings()) - before
            return fresh.pop() if fresh else None
        try:
            name = wait_for(new_file, 30, "the recording's file to appear", interval=TIMING_POLL)
        except AssertionError as error:
            said = "\n".join(self.prog.stderr().splitlines()[-10:])
            raise AssertionError(f"{error}; the status line reads {status_text(self.prog)!r}, and the program's "
                                 f"standard error ends:\n{said}") from None
        self.started = time.monotonic()
        self.name = name
        self.path = os.path.join(recordings_dir(), name)
        self.prog.toggle("Stop Recording", timeout=10)
        return self

    def stop(self):
        button = self.prog.toggle("Stop Recording")
        self.stopped = time.monotonic()
        self.prog.click(button)
        return self.prog.dialog(SAVE_TITLE)

    @property
    def wall(self):
        return self.stopped - self.started

    def record(self, seconds, pick_at=None):
        """Start, wait `seconds`, stop; returns the save dialog."""
        self.start(pick_at)
        time.sleep(seconds)
        return self.stop()


def answer_save(prog, dialog, button, name=None):
    """Answer the save dialog through the accessibility tree: put `name` in its
    entry (None leaves the prefilled one) and press "Save" or "Cancel"."""
    if name is not None:
        prog.set_text(prog.entry(root=dialog), name)
        wait_for(lambda: prog.text_of(prog.entry(root=dialog)) == name, 10, f"the entry to read {name!r}")
    prog.click(prog.button(button, root=dialog))


def window_titled(prog, title, timeout=10):
    """X id of the program's window with exactly this title. (xdotool's search
    joins its conditions with "or" unless told --all.)"""
    def found():
        out = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(prog.process.pid),
                   "--name", f"^{title}$"], check=False)
        return [int(w) for w in out.split()]
    return wait_for(found, timeout, f"a window titled {title!r}")[0]


def press_key(prog, window, key):
    """Focus an X window and press a key there as the user would (XTEST). A
    key sent to the window with XSendEvent is not the same: after an Escape
    sent that way, GTK ran a queued close of the dialog long after the dialog
    was gone."""
    prog.xdotool("windowfocus", "--sync", window)
    prog.xdotool("key", key)


def switch_on_monitor(name, x, y, width, height):
    """Give a disconnected output of the dummy driver a mode at (x, y), so that
    it becomes a monitor there."""
    run(["xrandr", "--addmode", name, f"{width}x{height}"])
    run(["xrandr", "--output", name, "--mode", f"{width}x{height}", "--pos", f"{x}x{y}"])
    # The dummy driver's server rebuilds the monitor list that GDK reads
    # only when someone asks for it.
    run(["xrandr", "--listmonitors"])


def question(prog, text, timeout=10):
    """The open question (a message dialog) whose text is `text`."""
    def found():
        for dialog in prog.find_all("alert") + prog.find_all("dialog"):
            if any(prog.text_of(label) == text for label in prog.find_all("label", root=dialog)):
                return dialog
        return None
    return wait_for(found, timeout, f"the question {text!r}")


def question_details(prog, dialog, text):
    """The texts of a question's labels other than its question `text`."""
    return [t for t in (prog.text_of(label) for label in prog.find_all("label", root=dialog)) if t != text]


def dialog_gone(prog, title=SAVE_TITLE):
    return prog.find("dialog", title, timeout=0) is None


def status_text(prog):
    """The status line: the control window's status bar."""
    bar = prog.find("status bar", root=prog.frame(), timeout=0)
    return prog.text_of(bar) if bar is not None else None


def wait_for_status(prog, expected, timeout=10):
    """Wait until the status line reads `expected` (a text, or a test of the
    text); returns the text."""
    matches = expected if callable(expected) else (lambda text: text == expected)
    seen = []

    def reads_so():
        seen[:] = [status_text(prog)]
        return seen[0] if seen[0] is not None and matches(seen[0]) else None
    try:
        return wait_for(reads_so, timeout, f"the status line to read {expected!r}")
    except AssertionError as error:
        raise AssertionError(f"{error}; it reads {seen[0] if seen else None!r}") from None


def pause_toggle(prog, timeout=10):
    """The Pause toggle, which reads "Resume" while the recording is paused."""
    def found():
        return [b for b in prog.find_all("toggle button") if b.name in ("Pause", "Resume")]
    return wait_for(found, timeout, "the Pause toggle")[0]


def wait_for_release(prog, timeout=10):
    """Wait until the record toggle is released with the label "Start Recording";
    returns it."""
    def released():
        record = prog.toggle("Start Recording", timeout=0)
        return record if record is not None and not prog.is_pressed(record) else None
    return wait_for(released, timeout, "the record toggle released with the label 'Start Recording'")
