"""How cleanly a held sine tone came through (numpy): its spectral purity,
its pitch in short windows, and the places where it breaks (a tick, a dip,
a step between samples). Shared by the sound tests and the follower's
benchmark, which judge a recording against a reference taken beside it."""

import numpy as np

SAMPLE_RATE = 44100
# Around the tone this much of the spectrum counts as the tone: the window's
# main lobe and the slow wander of a clock being followed.
TONE_BAND_HZ = 10.0
# Below this the spectrum is left out (DC, rumble, the start of a file).
LOW_CUT_HZ = 20.0
# The tone's envelope is judged in steps of this length ...
ENVELOPE_STEP = 0.001
# ... and a step below this share of the median envelope is a dip.
DIP_SHARE = 0.9


def _windows(x, length):
    count = len(x) // length
    return x[:count * length].reshape(count, length)


def purity_db(x, frequency, rate=SAMPLE_RATE):
    """Everything but the tone against the tone, in dB, over one-second
    windows (power-averaged): -87 for a clean 16-bit tone at -6 dBFS."""
    x = np.asarray(x, dtype=np.float64)
    frames = _windows(x, rate)
    if len(frames) == 0:
        raise ValueError("less than a second of sound")
    # Sidelobes far below a 16-bit tone's noise, so that a tone between two
    # bins leaks nothing outside its band.
    window = np.kaiser(rate, 20)
    spectrum = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2
    hz = np.fft.rfftfreq(rate, 1.0 / rate)
    peak = hz[np.argmax(spectrum.sum(axis=0))]
    tone = np.abs(hz - peak) <= TONE_BAND_HZ
    rest = (hz >= LOW_CUT_HZ) & ~tone
    return float(10 * np.log10(spectrum[:, rest].sum() / spectrum[:, tone].sum()))


def _demodulated(x, frequency, rate, step):
    """The tone's complex amplitude in steps of `step` samples: the phase
    tells its pitch, the magnitude its envelope."""
    x = np.asarray(x, dtype=np.float64)
    n = np.arange(len(x))
    z = x * np.exp(-2j * np.pi * frequency * n / rate)
    return _windows(z, step).mean(axis=1) * 2


def pitch_cents(x, frequency, rate=SAMPLE_RATE, window=0.1):
    """The tone's pitch in each `window` seconds, in cents from `frequency`."""
    # Five periods of a 1 kHz tone: the sum frequency cancels within each step.
    step = int(round(rate * 5 / frequency))
    z = _demodulated(x, frequency, rate, step)
    phase = np.unwrap(np.angle(z))
    per_window = max(int(round(window * rate / step)), 2)
    parts = _windows(phase, per_window)
    t = np.arange(per_window) * step / rate
    slopes = np.polyfit(t, parts.T, 1)[0]
    pitch = frequency + slopes / (2 * np.pi)
    return 1200 * np.log2(pitch / frequency)


def dips(x, frequency, rate=SAMPLE_RATE, skip=0.05):
    """Times, in seconds, of the envelope steps that fall below DIP_SHARE of
    the median (a cut faded out and in, a gap), leaving out `skip` seconds at
    either end."""
    step = int(round(rate * ENVELOPE_STEP))
    envelope = np.abs(_demodulated(x, frequency, rate, step))
    median = np.median(envelope)
    edge = int(skip / ENVELOPE_STEP)
    low = np.nonzero(envelope[edge:len(envelope) - edge] < DIP_SHARE * median)[0] + edge
    return [float(i * ENVELOPE_STEP) for i in low]


def steps(x, frequency, rate=SAMPLE_RATE, skip=0.05):
    """Times, in seconds, of jumps between neighbouring samples that the tone
    cannot make: a second difference well beyond a sine's of that pitch and
    of the tone's own amplitude."""
    x = np.asarray(x, dtype=np.float64)
    amplitude = np.sqrt(2) * np.sqrt(np.mean(x * x))
    limit = 3 * amplitude * (2 - 2 * np.cos(2 * np.pi * frequency / rate)) + 4.0 / 32768
    second = np.abs(np.diff(x, 2))
    edge = int(skip * rate)
    found = np.nonzero(second[edge:len(second) - edge] > limit)[0] + edge
    # One break shows in neighbouring samples: count it once.
    merged = [i for j, i in enumerate(found) if j == 0 or i - found[j - 1] > 2]
    return [float(i / rate) for i in merged]


def read_raw(path, channels=2):
    """Interleaved s16 samples of a raw file as floats, the first channel."""
    data = np.fromfile(path, dtype="<i2")
    return data[:len(data) // channels * channels].reshape(-1, channels)[:, 0] / 32768.0
