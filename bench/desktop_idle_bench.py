"""What the output's monitor kept open costs between recordings: the
program's CPU time over 30 s with the window open and nothing recorded,
with "Microphone" chosen (the monitor closed) and with "Desktop sound" (the
monitor open, its ring filling), while a tone plays into the null sink.

  tests/support/with-servers --xvfb=1280x720x24 --pulse --dbus -- \\
      /usr/bin/python3 bench/desktop_idle_bench.py build/vireskal
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from vireskal_ui import Program  # noqa: E402

MEASURED = 30.0


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    os.environ["VIRESKAL_BINARY"] = os.path.abspath(sys.argv[1])
    tone = os.path.join(os.environ["TEST_TMPDIR"], "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "wav", tone, "synth", "120", "sine",
                    "1000", "vol", "0.5"], check=True)
    player = subprocess.Popen(["paplay", "--device=rec", tone])
    try:
        with Program() as prog:
            prog.frame()
            for choice in ("Microphone", "Desktop sound"):
                prog.select_item(prog.combo_right_of("Audio Input:"), choice)
                time.sleep(2)
                before, start = cpu_seconds(prog.process.pid), time.monotonic()
                time.sleep(MEASURED)
                used = cpu_seconds(prog.process.pid) - before
                print(f"{choice}: {100 * used / (time.monotonic() - start):.2f}% of one core", flush=True)
    finally:
        player.terminate()
        player.wait()


if __name__ == "__main__":
    main()
