"""Sound against picture over a long recording through the real program:
beep_source.py beeps every 1.0125 s into the null sink (the desktop's sound,
right channel) and into the pipe source (the microphone, left channel) while
a window turns white at each beep, and the program records the chosen Audio
Input as PCM. Prints, for each minute, the mean offset of each input's beeps
against their flashes (positive: sound after its picture) and, with both
inputs in the track, how far apart the two copies of each beep lie (their
mean and spread: the largest less the smallest).

  tests/support/with-servers --xvfb=1280x720x24 --pipe-source --dbus -- \\
      /usr/bin/python3 bench/follower_sync.py build/vireskal 600 "Desktop sound"
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ui"))

from av_sync import analyse  # noqa: E402
from beep_source import BeepSource  # noqa: E402
from scene import Scene  # noqa: E402
from test_recording_support import Recording, answer_save, dialog_gone, recordings_dir  # noqa: E402
from vireskal_ui import Program, wait_for  # noqa: E402

FLASH = (1000, 160, 160, 160)
INSIDE = (1020, 180, 120, 120)
FPS = 30
MICROPHONE, DESKTOP = 0, 1
# A player connecting to the null sink moves its clock for a while.
PLAYER_SETTLES = 3.0
CHANNELS = {"Desktop sound": (DESKTOP,), "Microphone": (MICROPHONE,),
            "Microphone and desktop": (MICROPHONE, DESKTOP)}


def by_minute(timed):
    """[(seconds into the recording, value)] as the values of each minute."""
    minutes = {}
    for t, value in timed:
        minutes.setdefault(int(t // 60), []).append(value)
    return [minutes[m] for m in sorted(minutes)]


def main():
    binary, seconds, choice = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    os.environ["VIRESKAL_BINARY"] = os.path.abspath(binary)
    with Scene().fill((40, 40, 40)).show(), \
            BeepSource(FLASH, desktop="rec", mic_channels=(MICROPHONE,), desktop_channels=(DESKTOP,)) as source, \
            Program() as prog:
        prog.frame()
        prog.select_item(prog.combo_right_of("Audio Codec:"), "PCM")
        prog.select_item(prog.combo_right_of("Audio Input:"), choice)
        time.sleep(PLAYER_SETTLES)
        recording = Recording(prog).start()
        time.sleep(seconds)
        dialog = recording.stop()
        answer_save(prog, dialog, "Save", "sync.mov")
        wait_for(lambda: dialog_gone(prog), 30, "the save dialog to close")
        corrections = [line for line in prog.stderr().splitlines() if "Sound kept" in line]
        flashes = source.flashes()
    path = os.path.join(recordings_dir(), "sync.mov")
    reports = {}
    for channel in CHANNELS[choice]:
        report = analyse(path, INSIDE, flashes, recording.started, FPS, channel)
        reports[channel] = report
        name = "microphone" if channel == MICROPHONE else "desktop"
        estimates = [(p.flash, (p.offset + report.frame_period / 2) * 1000) for p in report.pairs]
        means = [sum(v) / len(v) for v in by_minute(estimates)]
        print(f"{choice}, {seconds:.0f} s, {name}: {len(report.pairs)} pairs, {len(report.unmatched)} flashes "
              f"without a beep, silences {len(report.silences)}; mean offset at each minute ms "
              f"{[round(m, 1) for m in means]}")
    if len(reports) == 2:
        desktop = {p.k: p.beep for p in reports[DESKTOP].pairs}
        both = [p for p in reports[MICROPHONE].pairs if p.k in desktop]
        apart = [(desktop[p.k] - p.beep) * 1000 for p in both]
        minutes = by_minute([(p.flash, gap) for p, gap in zip(both, apart)])
        print(f"copies, desktop less microphone: {len(apart)} beeps, mean {sum(apart) / len(apart):+.2f} ms, "
              f"spread {max(apart) - min(apart):.2f} ms; at each minute (mean, spread) "
              f"{[(round(sum(v) / len(v), 2), round(max(v) - min(v), 2)) for v in minutes]}")
    for line in corrections:
        print(line)


if __name__ == "__main__":
    main()
