"""Sound against picture in a recording of beep_source.py's flashes and beeps.

    from av_sync import analyse

    report = analyse(path, FLASH, source.flashes(), recording.started, fps=30)
    report.pairs            # one Pair per flash seen in the video
    report.estimate         # mean offset + half a frame period, in seconds
    report.audio_length, report.video_length, report.silences

A pair's offset is the beep's onset in the decoded sound minus the time of the
first frame that shows its flash white: positive when the sound comes after its
picture. A flash shows in the first frame grabbed after it, up to one frame
period late, so each offset lies up to a period below the true one, and the mean
plus half a period estimates the true offset. Each flash is matched to its own
beep by the beep's frequency (beep k has BEEP_FREQUENCIES[k % 8]), so sound
moved by up to four periods is still paired correctly.
"""

import array
import json
import math
import subprocess
from dataclasses import dataclass, field

from beep_source import BACKGROUND_AMPLITUDE, BEEP_AMPLITUDE, BEEP_FREQUENCIES, PERIOD, RATE

# The onset: the first sample above half of the beep's amplitude after a
# stretch without any (the quiet tone between beeps stays far below it).
ONSET_LEVEL = BEEP_AMPLITUDE / 2
QUIET_BEFORE_ONSET = 0.05
ENVELOPE_SECONDS = 0.001
# Silence: 5 ms windows far below the source's quiet tone, for at least 20 ms.
SILENCE_WINDOW = 0.005
SILENCE_LEVEL = BACKGROUND_AMPLITUDE / 10
SHORTEST_SILENCE = 0.02
# The longest frame the program's sound encoders write (AAC's 1024 samples):
# the picture is held until the last one ends, and the part of it past the
# recorded sound is the encoder's padding, silence by design.
LAST_FRAME = 1024 / 44100
WHITE_LEVEL = 128


@dataclass
class Pair:
    k: int            # the beep's index at the source
    flash: float      # time in the video of the first frame showing the flash
    beep: float       # time in the sound of the beep's onset
    offset: float     # beep - flash


@dataclass
class Report:
    frame_period: float
    pairs: list = field(default_factory=list)
    audio_length: float = 0.0     # as the container gives each stream's duration
    video_length: float = 0.0
    decoded_audio: float = 0.0    # seconds of sound a decoder gives out
    silences: list = field(default_factory=list)   # (start, end) in track seconds
    unmatched: list = field(default_factory=list)  # flash times without a beep

    @property
    def estimate(self):
        if not self.pairs:
            return math.nan
        return sum(p.offset for p in self.pairs) / len(self.pairs) + self.frame_period / 2

    def estimates(self):
        """Each pair's offset plus half a frame period: its own estimate."""
        return [p.offset + self.frame_period / 2 for p in self.pairs]

    def summary(self):
        offsets = [round(p.offset * 1000, 1) for p in self.pairs]
        return (f"pairs {len(self.pairs)}, offsets ms {offsets}, estimate {self.estimate * 1000:.1f} ms, "
                f"audio {self.audio_length:.3f} s, video {self.video_length:.3f} s, "
                f"silences {[(round(a, 3), round(b, 3)) for a, b in self.silences]}")


def _run(args):
    return subprocess.run(args, capture_output=True, check=True).stdout


def _stream_facts(path, track=0):
    """(start, duration) of the video stream and of the audio stream numbered `track`."""
    info = json.loads(_run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path]))
    facts = {}
    audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
    for s in [s for s in info["streams"] if s["codec_type"] == "video"] + audio[track:track + 1]:
        facts[s["codec_type"]] = (float(s.get("start_time", 0.0)), float(s.get("duration", 0.0)))
    return facts


def _flash_frames(path, rect):
    """(time, white) of every decoded frame, judged by the mean luma inside `rect`."""
    x, y, width, height = rect
    graph = f"movie={path},crop={width}:{height}:{x}:{y},signalstats"
    out = _run(["ffprobe", "-v", "error", "-f", "lavfi", "-i", graph, "-show_entries",
                "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"]).decode()
    frames = []
    for line in out.split():
        when, luma = line.split(",")[:2]
        frames.append((float(when), float(luma) > WHITE_LEVEL))
    return frames


def flash_onsets(path, rect):
    """The times of the frames where the flash turns white. A first frame
    that is white already shows a flash begun before the recording, whose
    onset the file does not hold."""
    frames = _flash_frames(path, rect)
    return [t for (_, before), (t, white) in zip(frames, frames[1:]) if white and not before]


def decoded_samples(path, channel=None, track=0):
    """The audio stream numbered `track` as mono floats (full scale 1.0) at
    RATE: the channels' mean, or the one channel numbered `channel`."""
    mono = ["-ac", "1"] if channel is None else ["-af", f"pan=mono|c0=c{channel}"]
    raw = _run(["ffmpeg", "-v", "error", "-i", path, "-map", f"0:a:{track}", *mono, "-ar", str(RATE),
                "-f", "s16le", "-"])
    samples = array.array("h")
    samples.frombytes(raw[:len(raw) // 2 * 2])
    return [s / 32768.0 for s in samples]


def _goertzel(samples, frequency):
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def beep_onsets(samples):
    """(seconds, beep class) of every beep onset in the sound."""
    window = int(ENVELOPE_SECONDS * RATE)
    quiet_needed = int(QUIET_BEFORE_ONSET / ENVELOPE_SECONDS)
    onsets, quiet = [], quiet_needed
    for start in range(0, len(samples) - window, window):
        loud = max(abs(x) for x in samples[start:start + window]) > ONSET_LEVEL
        if loud and quiet >= quiet_needed:
            first = next(i for i in range(start, start + window) if abs(samples[i]) > ONSET_LEVEL)
            tone = samples[first + int(0.002 * RATE):first + int(0.06 * RATE)]
            kind = max(range(len(BEEP_FREQUENCIES)), key=lambda c: _goertzel(tone, BEEP_FREQUENCIES[c]))
            onsets.append((first / RATE, kind))
        quiet = 0 if loud else quiet + 1
    return onsets


def silences(samples):
    """(start, end) in seconds of every stretch of at least SHORTEST_SILENCE
    whose 5 ms windows all stay below SILENCE_LEVEL."""
    window = int(SILENCE_WINDOW * RATE)
    found, begin = [], None
    for start in range(0, len(samples), window):
        chunk = samples[start:start + window]
        level = math.sqrt(sum(x * x for x in chunk) / len(chunk))
        if level < SILENCE_LEVEL:
            begin = start if begin is None else begin
        elif begin is not None:
            found.append((begin / RATE, start / RATE))
            begin = None
    if begin is not None:
        found.append((begin / RATE, len(samples) / RATE))
    return [(a, b) for a, b in found if b - a >= SHORTEST_SILENCE]


def analyse(path, rect, source_flashes, started, fps, channel=None, track=0):
    """The report of a recording. `rect` is the flash window's inside in the
    video's pixels, `source_flashes` the source's (k, CLOCK_MONOTONIC time) of
    every flash, `started` the CLOCK_MONOTONIC time near the recording's start
    (within a few tenths of a second), `fps` the recording's frame rate; the
    sound of one channel only with `channel`, of the audio stream numbered
    `track`."""
    facts = _stream_facts(path, track)
    audio_start, audio_length = facts.get("audio", (0.0, 0.0))
    _, video_length = facts.get("video", (0.0, 0.0))
    report = Report(frame_period=1.0 / fps, audio_length=audio_length, video_length=video_length)
    samples = decoded_samples(path, channel, track)
    report.decoded_audio = len(samples) / RATE
    # A decoder gives the padding of the last encoded frame too: it is no part
    # of the track. Nor is what an encoder's last frame holds past the
    # picture's end (the lengths' own checks judge that): silences are looked
    # for where there is a picture.
    if audio_length > 0:
        end = audio_length if video_length <= 0 else min(audio_length, video_length - audio_start)
        samples = samples[:int(round(end * RATE))]
    found = silences(samples)
    # Measured in whole windows, from the fade at the end of the sound on.
    if found and found[-1][1] >= len(samples) / RATE:
        if found[-1][1] - found[-1][0] <= LAST_FRAME + 2 * SILENCE_WINDOW:
            found.pop()
    report.silences = [(a + audio_start, b + audio_start) for a, b in found]
    beeps = [(t + audio_start, kind) for t, kind in beep_onsets(samples)]
    for flash in flash_onsets(path, rect):
        k, _ = min(source_flashes, key=lambda f: abs(f[1] - (started + flash)))
        kind = k % len(BEEP_FREQUENCIES)
        own = [t for t, c in beeps if c == kind and abs(t - flash) < len(BEEP_FREQUENCIES) / 2 * PERIOD]
        if not own:
            report.unmatched.append(flash)
            continue
        beep = min(own, key=lambda t: abs(t - flash))
        report.pairs.append(Pair(k, flash, beep, beep - flash))
    return report
