"""A sound source of exact timing, and a window that flashes with it.

Runs under tests/support/with-servers --pipe-source (and an X server): a child
process writes s16le stereo samples at 44100 Hz into the FIFO behind PulseAudio's
pipe source, paced by CLOCK_MONOTONIC (sample n is written when n / 44100 s have
passed since its start, in chunks of a few milliseconds), and turns a window of
its own white at the instant each beep starts:

    from beep_source import BeepSource

    with BeepSource(flash=(1000, 200, 160, 160)) as source:
        ... record ...
        source.stall(0.3)            # nothing written for 0.3 s, then on in real time
        flashes = source.flashes()   # [(beep index, CLOCK_MONOTONIC time of its flash)]

Beep k starts at k * PERIOD seconds after the source's start: a 100 ms tone of
BEEP_FREQUENCIES[k % len(BEEP_FREQUENCIES)], so that a beep moved by several
periods is still told from its neighbours. Between beeps a quiet tone plays,
so that silence in a recording is never the source's own. PERIOD is no
multiple of a frame period: the flashes fall at every phase of a video's
frame grid.

With block_ms, the samples are written in blocks of that length, each when
its last sample is due (a source that hands out big blocks late); the flashes
stay at the beeps' own instants, when their sound was "captured". With speed,
the source's clock runs that much faster than CLOCK_MONOTONIC (a device whose
clock is off), the beeps and flashes with it.

With desktop="rec", the same sound also plays into that PulseAudio sink
(whose monitor is the desktop's sound), through a stream of its own, each
sample played at the instant it is due in the FIFO: a sink plays at a pace of
its own (the null sink here some 250 ppm faster than CLOCK_MONOTONIC), so the
stream's latency tells before each write when the next sample will be played,
and the copy leaves samples out or plays some again to stay within
DESKTOP_TOLERANCE of its schedule. The desktop's copy does not stall.
mic_channels and desktop_channels say which channels
of each copy carry the sound (the others stay silent), so that the two copies
can be told apart in a recording of both. With beeps=False only the steady
background tone plays, at background=(frequency, amplitude).

A stall writes nothing for its length and then carries on in real time from
the current time: the stalled stretch is missing from the source. A beep whose
start falls in a stall, or one cut by it, is not played (nor flashed), so that
every beep onset in a recording is a real one.
"""

import ctypes
import json
import math
import os
import select
import subprocess
import sys
import threading
import time
from array import array

RATE = 44100
CHANNELS = 2
PERIOD = 1.0125
BEEP_SECONDS = 0.1
BEEP_AMPLITUDE = 0.5
# Each divides 44100, so that one period of each is a whole number of samples.
BEEP_FREQUENCIES = (700.0, 900.0, 1050.0, 1225.0, 1470.0, 1764.0, 2100.0, 2450.0)
BACKGROUND_FREQUENCY = 300.0
BACKGROUND_AMPLITUDE = 0.03
# Pacing of the writes: short enough that a low-latency reader gets each
# sample within a few milliseconds of its time.
CHUNK_SECONDS = 0.003
# How far ahead of its time the desktop's copy is written, and how much its
# playback stream buffers.
LEAD = 0.05
# How far a sample of the desktop's copy may be played from its time before
# the copy is put back on its schedule.
DESKTOP_TOLERANCE = 0.0005
WHITE = 0xFFFFFF
BLACK = 0x000000


class BeepSource:
    """The generator as a child process, for as long as the block runs."""

    def __init__(self, flash, fifo=None, block_ms=None, period=PERIOD, speed=1.0, desktop=None,
                 mic_channels=(0, 1), desktop_channels=(0, 1), beeps=True,
                 background=(BACKGROUND_FREQUENCY, BACKGROUND_AMPLITUDE)):
        self.config = {"fifo": fifo or os.environ["PIPE_SOURCE_FIFO"], "flash": list(flash),
                       "block_ms": block_ms, "period": period, "speed": speed, "desktop": desktop,
                       "mic_channels": list(mic_channels), "desktop_channels": list(desktop_channels),
                       "beeps": beeps, "background": list(background)}
        self._process = None
        self._events = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._reader = None

    def __enter__(self):
        self._process = subprocess.Popen([sys.executable, os.path.abspath(__file__), json.dumps(self.config)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self._reader = threading.Thread(target=self._read_events, daemon=True)
        self._reader.start()
        self.t0 = self._wait_event("ready", 20)["t0"]
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self._process is None:
            return
        try:
            self._process.stdin.close()
            self._process.wait(timeout=10)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self._process.kill()
            self._process.wait()
        self._reader.join(timeout=5)
        self._process.stdout.close()
        self._process = None

    def _read_events(self):
        for line in self._process.stdout:
            with self._changed:
                self._events.append(json.loads(line))
                self._changed.notify_all()

    def _wait_event(self, kind, timeout, after=0):
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for event in self._events[after:]:
                    if event["event"] == kind:
                        return event
                left = deadline - time.monotonic()
                if left <= 0 or self._process.poll() is not None:
                    raise AssertionError(f"the beep source sent no {kind!r} event")
                self._changed.wait(left)

    def _command(self, text, kind, timeout):
        with self._lock:
            count = len(self._events)
        self._process.stdin.write(text + "\n")
        self._process.stdin.flush()
        return self._wait_event(kind, timeout, after=count)

    def stall(self, seconds):
        """Write nothing for `seconds` from now; returns (start, end) of the
        stall in CLOCK_MONOTONIC seconds once it is over."""
        event = self._command(f"stall {seconds}", "stalled", seconds + 10)
        return event["from"], event["to"]

    def events(self, kind):
        with self._lock:
            return [e for e in self._events if e["event"] == kind]

    def flashes(self):
        """(beep index, CLOCK_MONOTONIC time) of every flash so far."""
        return [(e["k"], e["t"]) for e in self.events("flash")]

    def next_flash_after(self, when):
        """CLOCK_MONOTONIC time of the first beep instant after `when`."""
        period = self.config["period"] / self.config["speed"]
        return self.t0 + (math.floor((when - self.t0) / period) + 1) * period

    def next_block_after(self, when):
        """CLOCK_MONOTONIC time at which the first block after `when` is written."""
        block = self.config["block_ms"] / 1000.0 / self.config["speed"]
        return self.t0 + (math.floor((when - self.t0) / block) + 1) * block


# --- the generator, run in the child process -------------------------------------------------


def _table(frequency, amplitude, length):
    return [int(round(32767 * amplitude * math.sin(2 * math.pi * frequency * i / RATE))) for i in range(length)]


class _Signal:
    """Sample n of the source's wall-clock timeline, as 16-bit values."""

    def __init__(self, period, beeps=True, background=(BACKGROUND_FREQUENCY, BACKGROUND_AMPLITUDE)):
        self.period_samples = period * RATE
        self.beep_length = int(BEEP_SECONDS * RATE)
        self.beeps = [_table(f, BEEP_AMPLITUDE, self.beep_length) for f in BEEP_FREQUENCIES] if beeps else []
        self.background_period = int(round(RATE / background[0]))
        self.background = _table(background[0], background[1], self.background_period)
        # Sample index from which beeps sound again after a stall.
        self.resume = 0

    def onset(self, k):
        return int(round(k * self.period_samples))

    def first_beep_from(self, n):
        k = max(0, math.ceil(n / self.period_samples - 1e-9))
        while self.onset(k) < n:
            k += 1
        return k

    def samples(self, start, end, channels=(0, 1)):
        """Interleaved stereo samples [start, end) as bytes, the sound in
        `channels` and silence in the other."""
        mono = [self.background[i % self.background_period] for i in range(start, end)]
        k = max(0, math.floor(start / self.period_samples) - 1)
        while self.beeps and self.onset(k) < end:
            begin = self.onset(k)
            if begin >= self.resume:
                table = self.beeps[k % len(self.beeps)]
                for i in range(max(begin, start), min(begin + self.beep_length, end)):
                    mono[i - start] = table[i - begin]
            k += 1
        stereo = array("h", [0]) * (2 * len(mono))
        for c in channels:
            stereo[c::2] = array("h", mono)
        return stereo.tobytes()


class _Flasher:
    def __init__(self, rect):
        from Xlib import X, display as xdisplay

        self.display = xdisplay.Display()
        screen = self.display.screen()
        x, y, width, height = rect
        self.window = screen.root.create_window(x, y, width, height, 0, screen.root_depth, X.InputOutput,
                                                X.CopyFromParent, background_pixel=BLACK, override_redirect=True)
        self.window.set_wm_name("beep flash")
        self.window.map()
        self.display.sync()
        while self.window.get_attributes().map_state != X.IsViewable:
            time.sleep(0.01)
        self.white = False

    def paint(self, white):
        if white == self.white:
            return
        self.white = white
        self.window.change_attributes(background_pixel=WHITE if white else BLACK)
        self.window.clear_area()
        self.display.sync()


def _emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class _Desktop:
    """The copy played into a sink through libpulse's simple API, written up
    to LEAD ahead on a thread of its own, so that the FIFO and the flashes keep
    their times. (pacat, fed through a pipe, takes its input in gulps of a
    second and more.)"""

    class SampleFormat(ctypes.Structure):
        _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]

    class BufferAttr(ctypes.Structure):
        _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]

    S16LE = 3
    PLAYBACK = 1

    def __init__(self, sink):
        self.lib = ctypes.CDLL("libpulse-simple.so.0")
        self.lib.pa_simple_new.restype = ctypes.c_void_p
        self.lib.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                             ctypes.POINTER(ctypes.c_int)]
        self.lib.pa_simple_free.argtypes = [ctypes.c_void_p]
        self.lib.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        self.lib.pa_simple_get_latency.restype = ctypes.c_uint64
        self.lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        sample_format = self.SampleFormat(self.S16LE, RATE, CHANNELS)
        lead = int(LEAD * RATE) * CHANNELS * 2
        none = 0xFFFFFFFF
        attr = self.BufferAttr(none, lead, lead, none, none)
        error = ctypes.c_int(0)
        self.stream = self.lib.pa_simple_new(None, b"beep desktop", self.PLAYBACK, sink.encode(), b"beeps",
                                             ctypes.byref(sample_format), None, ctypes.byref(attr),
                                             ctypes.byref(error))
        if not self.stream:
            raise RuntimeError(f"cannot play into {sink}: error {error.value}")
        # A sink plays its first stream after a second or two: that wait is
        # over before the first beep is due.
        self._write_now(bytes(lead))
        self.lib.pa_simple_drain(self.stream, ctypes.byref(error))
        self.stopping = threading.Event()
        self.thread = None

    def _write_now(self, data):
        error = ctypes.c_int(0)
        if self.lib.pa_simple_write(self.stream, data, len(data), ctypes.byref(error)) < 0:
            raise RuntimeError(f"playing the desktop's copy failed: error {error.value}")

    def _latency(self):
        """Seconds until the last sample written so far is played."""
        error = ctypes.c_int(0)
        return self.lib.pa_simple_get_latency(self.stream, ctypes.byref(error)) / 1e6

    def start(self, samples, due_at):
        """Plays samples(start, end) (the copy's sound), sample n when
        due_at(t) first exceeds n."""
        self.thread = threading.Thread(target=self._play, args=(samples, due_at), daemon=True)
        self.thread.start()

    def _play(self, samples, due_at):
        written = None   # index of the next sample to write
        tolerance = int(DESKTOP_TOLERANCE * RATE)
        while not self.stopping.is_set():
            now = time.monotonic()
            # The next sample written is played once what was written so far has been.
            plays = due_at(now + self._latency())
            if written is None or abs(plays - written) > tolerance:
                written = plays
            ahead = due_at(now + LEAD)
            if ahead > written:
                self._write_now(samples(written, ahead))
                written = ahead
            time.sleep(CHUNK_SECONDS)

    def close(self):
        self.stopping.set()
        if self.thread:
            self.thread.join()
        self.lib.pa_simple_free(self.stream)


def _run(config):
    signal = _Signal(config["period"], config["beeps"], config["background"])
    flasher = _Flasher(config["flash"])
    fifo = os.open(config["fifo"], os.O_WRONLY)
    desktop = _Desktop(config["desktop"]) if config["desktop"] else None
    block = int(config["block_ms"] * RATE / 1000) if config["block_ms"] else 0
    rate = RATE * config["speed"]   # samples per second of CLOCK_MONOTONIC
    t0 = time.monotonic()
    written = 0          # next sample index to write
    stall_until = None   # CLOCK_MONOTONIC end of a stall under way
    stall_from = 0.0
    next_beep = 0        # index of the next beep to flash
    white_until = None   # sample index at which the flash ends
    _emit(event="ready", t0=t0)

    def due_at(when):
        # Samples whose instant has come: n / rate <= when - t0.
        return int((when - t0) * rate) + 1

    if desktop:
        desktop.start(lambda start, end: signal.samples(start, end, config["desktop_channels"]), due_at)

    while True:
        now = time.monotonic()
        due = due_at(now)
        if stall_until is not None and now >= stall_until:
            stall_until = None
            written = max(written, due)
            signal.resume = written
            next_beep = signal.first_beep_from(written)
            _emit(event="stalled", **{"from": stall_from, "to": now})
        if stall_until is None:
            chunk_end = due if not block else written + (due - written) // block * block
            if chunk_end > written:
                os.write(fifo, signal.samples(written, chunk_end, config["mic_channels"]))
                written = chunk_end
                if block:
                    _emit(event="block", t=now, end=written)
        # The flash goes with the beep's start: when its first sample is due.
        if stall_until is None and signal.beeps and signal.onset(next_beep) < due:
            onset = signal.onset(next_beep)
            if onset >= signal.resume:
                flasher.paint(True)
                white_until = onset + signal.beep_length
                _emit(event="flash", k=next_beep, t=time.monotonic())
            next_beep += 1
        if white_until is not None and due >= white_until:
            flasher.paint(False)
            white_until = None

        wake = now + CHUNK_SECONDS
        if signal.beeps:
            wake = min(wake, t0 + signal.onset(next_beep) / rate)
        if stall_until is not None:
            wake = min(wake, stall_until)
        ready, _, _ = select.select([sys.stdin], [], [], max(0.0, wake - time.monotonic()))
        if ready:
            line = sys.stdin.readline()
            if not line:
                break
            words = line.split()
            if words and words[0] == "stall":
                stall_from = time.monotonic()
                stall_until = stall_from + float(words[1])
                flasher.paint(False)
                white_until = None
    os.close(fifo)
    if desktop:
        desktop.close()


if __name__ == "__main__":
    _run(json.loads(sys.argv[1]))
