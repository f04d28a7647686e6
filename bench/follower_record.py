"""The clock follower through the real program: a 1 kHz tone at -6 dBFS plays
into the null sink without a break, the program records it as PCM through
the chosen Audio Input, and parec records the sink's monitor beside it (on
the sink's own clock) as the reference. Prints the tone's spectral purity,
its pitch against the reference's, dips and steps, and the A/V length.

  tests/support/with-servers --xvfb=1280x720x24 --pipe-source --dbus -- \\
      /usr/bin/python3 bench/follower_record.py build/vireskal 60 "Desktop sound"

Under --pipe-source, a fourth argument feeds the microphone (the pipe
source) with silence at that pace against CLOCK_MONOTONIC (1.005: a clock
0.5% fast), so that "Microphone and desktop" mixes the tone with an input
that follows a clock of its own.
"""

import contextlib
import os
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ui"))

from beep_source import BeepSource  # noqa: E402
from scene import Scene  # noqa: E402
from test_recording_support import (SAMPLE_RATE, SAVE_TITLE, Recording, answer_save, decoded_audio,  # noqa: E402
                                    dialog_gone, recordings_dir, run)
from tone_quality import dips, pitch_cents, purity_db, read_raw, steps  # noqa: E402
from vireskal_ui import Program, wait_for  # noqa: E402

TONE_HZ = 1000.0
SKIP = 2.0  # seconds left out at either end


def figures(x):
    cents = pitch_cents(x, TONE_HZ)
    return purity_db(x, TONE_HZ), cents, len(dips(x, TONE_HZ)), len(steps(x, TONE_HZ))


def main():
    binary, seconds, choice = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    mic_speed = float(sys.argv[4]) if len(sys.argv) > 4 else None
    os.environ["VIRESKAL_BINARY"] = os.path.abspath(binary)
    tmp = os.environ["TEST_TMPDIR"]
    tone = os.path.join(tmp, "tone.wav")
    run(["sox", "-n", "-r", str(SAMPLE_RATE), "-c", "2", "-b", "16", "-t", "wav", tone, "synth",
         str(seconds + 30), "sine", str(TONE_HZ), "vol", "0.5"])
    silent_mic = BeepSource((1200, 660, 20, 20), beeps=False, background=(TONE_HZ, 0.0), speed=mic_speed) \
        if mic_speed else contextlib.nullcontext()
    with Scene().fill((40, 40, 40)).show(), silent_mic, Program() as prog:
        prog.frame()
        prog.select_item(prog.combo_right_of("Audio Codec:"), "PCM")
        prog.select_item(prog.combo_right_of("Audio Input:"), choice)
        player = subprocess.Popen(["paplay", "--device=rec", "--latency-msec=20", tone])
        time.sleep(4)
        reference_path = os.path.join(tmp, "reference.raw")
        with open(reference_path, "wb") as out:
            parec = subprocess.Popen(["parec", "--device=rec.monitor", "--latency-msec=20", "--format=s16le",
                                      "--rate=44100", "--channels=2", "--raw"], stdout=out)
            recording = Recording(prog).start()
            time.sleep(seconds)
            dialog = recording.stop()
            parec.terminate()
            parec.wait()
        answer_save(prog, dialog, "Save", "follow.mov")
        wait_for(lambda: dialog_gone(prog), 10, "the save dialog to close")
        player.terminate()
        player.wait()
        corrections = [line for line in prog.stderr().splitlines() if "Sound kept" in line]
    path = os.path.join(recordings_dir(), "follow.mov")
    cut = slice(int(SKIP * SAMPLE_RATE), -int(SKIP * SAMPLE_RATE))
    recorded = figures(np.array(decoded_audio(path))[cut])
    reference = figures(read_raw(reference_path)[cut])
    offset = recorded[1][:len(reference[1])] - np.median(reference[1])
    print(f"{choice}, {seconds:.0f} s: purity {recorded[0]:.1f} dB (reference {reference[0]:.1f}), "
          f"pitch against the reference's median: {np.median(offset):+.2f} cents, "
          f"worst window {np.max(np.abs(offset - np.median(offset))):.2f} from that, "
          f"share of 100 ms windows over 1 cent off {np.mean(np.abs(offset - np.median(offset)) > 1):.3f}; "
          f"dips {recorded[2]} (reference {reference[2]}), steps {recorded[3]} (reference {reference[3]})")
    for line in corrections:
        print(line)


if __name__ == "__main__":
    main()
