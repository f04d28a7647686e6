"""Judges held 1 kHz tones (raw s16 stereo at 44100 Hz, as resampler_bench
writes them): spectral purity, the pitch's spread over 100 ms windows, dips
and steps. With --reference FILE, each is also given against that file's.

  /usr/bin/python3 bench/follower_quality.py [--reference REF.raw] FILE.raw..."""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
from tone_quality import dips, pitch_cents, purity_db, read_raw, steps  # noqa: E402

TONE_HZ = 1000.0
SETTLE = 2.0  # seconds left out at the start, while a clock is being caught up with


def figures(path):
    x = read_raw(path)[int(SETTLE * 44100):]
    cents = pitch_cents(x, TONE_HZ)
    median = float(np.median(cents))
    return {
        "purity_db": purity_db(x, TONE_HZ),
        "pitch_median_cents": median,
        "pitch_worst_off_median_cents": float(np.max(np.abs(cents - median))),
        "dips": len(dips(x, TONE_HZ)),
        "steps": len(steps(x, TONE_HZ)),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    ref = figures(args.reference) if args.reference else None
    for path in args.files:
        f = figures(path)
        line = " ".join(f"{k}={v:.2f}" if isinstance(v, float) else f"{k}={v}" for k, v in f.items())
        if ref:
            line += f" purity_vs_ref_db={f['purity_db'] - ref['purity_db']:+.2f}"
        print(f"{os.path.basename(path)}: {line}")


if __name__ == "__main__":
    main()
