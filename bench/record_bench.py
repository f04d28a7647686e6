"""Records moving content on a private Xvfb with Vireskal (driven through its
accessibility tree, as a user would, with PulseAudio playing a tone into the
capture device) and, in the same run, with the peer `ffmpeg -f x11grab` at
the same size, rate and encoder settings (libx264, 400 kb/s, GOP 12, 2
B-frames), in several set-ups:

  1080p30 on 2 cores      both pinned to the same two cores (taskset)
  1080p30 on 2 cores busy the same, with a busy loop of the benchmark's own
                          on one of the two cores
  720p60 on 2 cores
  1080p30 on all cores
  1080p60 on all cores

Each set-up runs three times (the peer first in one run, Vireskal first in
the next, and so on; the peer records while Vireskal's window waits on the
screen, so that both record the same picture) and prints, for both, the frames in the file against
the frame rate times its duration, CPU seconds per recorded second and peak
memory, with Vireskal's ratio to the peer; the table gives the medians of
the three runs (of the ratios, for the ratios) and the targets. With
--baseline, an earlier build of Vireskal records the 2-core set-up as well,
for its peak memory.

Run it inside the servers it needs (see bench/record.cmake):
    tests/support/with-servers --xvfb=1920x1080x24 --pulse --dbus -- \\
        /usr/bin/python3 bench/record_bench.py build/vireskal [SECONDS] [--runs N] \\
        [--only NAME] [--baseline OLD_BINARY]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests", "support"), os.path.join(HERE, "..", "tests", "ui")]

from scene import Scene  # noqa: E402
from test_recording_support import Recording, Tone, answer_save, dialog_gone, probe, stream  # noqa: E402
from vireskal_ui import Program, wait_for  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


@dataclass
class Setup:
    name: str
    width: int
    height: int
    fps: int
    cores: int            # pinned to this many cores; 0: all of them
    busy: bool = False    # a busy loop of ours on the first pinned core
    preset: str = None    # the capture-resolution choice, None: the whole screen
    # (figure, comparison, bound): "frames" >= bound; "cpu_ratio" <= bound;
    # "rss" <= bound (MB); "rss_baseline" <= the baseline's.
    targets: list = field(default_factory=list)


SETUPS = [
    Setup("1080p30 on 2 cores", 1920, 1080, 30, 2,
          targets=[("cpu_ratio", 0.85), ("frames", 0.99), ("rss_baseline", None)]),
    Setup("1080p30 on 2 cores, busy loop on one", 1920, 1080, 30, 2, busy=True, targets=[("frames", 0.97)]),
    Setup("720p60 on 2 cores", 1280, 720, 60, 2, preset="720p", targets=[("frames", 0.99)]),
    Setup("1080p30 on all cores", 1920, 1080, 30, 0, targets=[("rss", 400)]),
    Setup("1080p60 on all cores", 1920, 1080, 60, 0, targets=[("frames", 0.99)]),
]


# --- processes ------------------------------------------------------------------------


def cpu_seconds(pid):
    """User and system CPU time of a running process, all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def idle_times():
    """Idle ticks of every core."""
    idle = {}
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name.startswith("cpu") and name != "cpu":
                idle[int(name[3:])] = int(values[3]) + int(values[4])
    return idle


def quietest_cores(count, allowed):
    """The `count` cores of `allowed` that were idle most over the last second."""
    before = idle_times()
    time.sleep(1)
    after = idle_times()
    return sorted(sorted(allowed, key=lambda core: before[core] - after[core])[:count])


def pinned(command, cores):
    return ["taskset", "-c", ",".join(map(str, cores)), *command] if cores else command


class BusyLoop:
    """A process of ours that keeps one core busy while the block runs."""

    def __init__(self, core):
        self.core = core
        self.process = None

    def __enter__(self):
        if self.core is not None:
            self.process = subprocess.Popen(pinned([sys.executable, "-c", "while True: pass"], [self.core]))
        return self

    def __exit__(self, *exc):
        if self.process:
            self.process.kill()
            self.process.wait()
        return False


# --- one recording each ----------------------------------------------------------------


def file_figures(path):
    video = stream(probe(path), "video")
    return int(video["nb_read_packets"]), float(video["duration"])


def vireskal(binary, cores):
    """The program, pinned to `cores`; a context manager that starts it."""
    return Program(binary="/usr/bin/taskset" if cores else binary,
                   args=["-c", ",".join(map(str, cores)), binary] if cores else [])


def set_up_window(prog, setup):
    prog.frame()
    prog.set_spin_value(prog.find("spin button"), setup.fps)
    if setup.preset:
        prog.select_item(prog.combo_right_of("Capture Resolution:"), setup.preset)


def run_vireskal(prog, seconds):
    """One recording; the peak memory is the process's, which made no other."""
    recording = Recording(prog)
    cpu_before = cpu_seconds(prog.process.pid)
    recording.start()
    time.sleep(seconds)
    dialog = recording.stop()
    cpu = cpu_seconds(prog.process.pid) - cpu_before
    peak = peak_rss_mb(prog.process.pid)
    answer_save(prog, dialog, "Save", "bench.mp4")
    wait_for(lambda: dialog_gone(prog), 60, "the save dialog to close")
    path = os.path.join(os.path.dirname(recording.path), "bench.mp4")
    frames, duration = file_figures(path)
    os.remove(path)
    return {"frames": frames, "duration": duration, "wall": recording.wall, "cpu": cpu, "rss": peak}


def finish(prog):
    if prog.stop() != 0:
        raise SystemExit(f"Vireskal exited with {prog.exit_status}:\n{prog.stderr()}")


def run_peer(setup, cores, seconds, workdir):
    path = os.path.join(workdir, "peer.mp4")
    command = ["ffmpeg", "-nostats", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", str(setup.fps),
               "-video_size", f"{setup.width}x{setup.height}", "-i", os.environ["DISPLAY"], "-c:v", "libx264",
               "-b:v", "400k", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", path]
    process = subprocess.Popen(pinned(command, cores), stdin=subprocess.PIPE)
    # The wall clock of the recording starts when the file has its header.
    wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 30, "the peer's output file",
             interval=0.01)
    started = time.monotonic()
    time.sleep(seconds)
    stopped = time.monotonic()
    process.stdin.write(b"q")
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"the peer exited with {process.returncode}")
    frames, duration = file_figures(path)
    os.remove(path)
    return {"frames": frames, "duration": duration, "wall": stopped - started,
            "cpu": usage.ru_utime + usage.ru_stime, "rss": usage.ru_maxrss / 1024}


def figures(result, fps):
    return {
        "frames": result["frames"] / (fps * result["duration"]),
        "duration": result["duration"] / result["wall"],
        "cpu": result["cpu"] / result["duration"],
        "rss": result["rss"],
    }


# --- the set-ups -----------------------------------------------------------------------


def run_setup(setup, args, allowed_cores):
    runs = []
    for n in range(args.runs):
        cores = quietest_cores(setup.cores, allowed_cores) if setup.cores else []
        busy_core = cores[0] if setup.busy else None
        result = {"cores": cores, "load": os.getloadavg()[0]}
        # Both record the same picture: the peer records while Vireskal's
        # window waits on the screen.
        with vireskal(args.binary, cores) as prog, BusyLoop(busy_core):
            set_up_window(prog, setup)
            for who in (["peer", "ours"] if n % 2 == 0 else ["ours", "peer"]):
                if who == "peer":
                    result["peer"] = figures(run_peer(setup, cores, args.seconds, os.environ["TEST_TMPDIR"]),
                                             setup.fps)
                else:
                    result["ours"] = figures(run_vireskal(prog, args.seconds), setup.fps)
            finish(prog)
        if args.baseline and any(t[0] == "rss_baseline" for t in setup.targets):
            with vireskal(args.baseline, cores) as prog, BusyLoop(busy_core):
                set_up_window(prog, setup)
                result["baseline"] = figures(run_vireskal(prog, args.seconds), setup.fps)
                finish(prog)
        runs.append(result)
        print(f"  {setup.name}, run {n + 1}: cores {cores or 'all'}, load {result['load']:.1f}, "
              f"ours {result['ours']}, peer {result['peer']}"
              + (f", baseline {result['baseline']}" if "baseline" in result else ""), flush=True)
    return runs


def median_of(runs, who, key):
    return statistics.median(run[who][key] for run in runs)


def median_ratio(runs, key):
    return statistics.median(run["ours"][key] / run["peer"][key] for run in runs if run["peer"][key])


def verdicts(setup, runs):
    """(text, met) for each target of the set-up."""
    out = []
    for figure, bound in setup.targets:
        if figure == "frames":
            value = median_of(runs, "ours", "frames")
            out.append((f"frames {value:.1%} >= {bound:.0%}", value >= bound))
        elif figure == "cpu_ratio":
            value = median_ratio(runs, "cpu")
            out.append((f"CPU {value:.2f} x peer <= {bound:.2f}", value <= bound))
        elif figure == "rss":
            value = median_of(runs, "ours", "rss")
            out.append((f"peak RSS {value:.0f} MB <= {bound} MB", value <= bound))
        elif figure == "rss_baseline" and all("baseline" in run for run in runs):
            value, before = median_of(runs, "ours", "rss"), median_of(runs, "baseline", "rss")
            out.append((f"peak RSS {value:.0f} MB <= before {before:.0f} MB", value <= before))
    return out


def report(results, args):
    print(f"\nVireskal against ffmpeg x11grab, {args.seconds:g} s each, median of {args.runs} runs, "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end\n")
    header = f"{'':38}{'frames':>8}{'peer':>8}{'CPU s/s':>9}{'peer':>6}{'ratio':>7}{'RSS MB':>8}{'peer':>6}" \
             f"{'ratio':>7}  targets"
    print(header)
    met_all = True
    for setup, runs in results:
        checks = verdicts(setup, runs)
        met_all &= all(ok for _, ok in checks)
        print(f"{setup.name:38}{median_of(runs, 'ours', 'frames'):>8.1%}{median_of(runs, 'peer', 'frames'):>8.1%}"
              f"{median_of(runs, 'ours', 'cpu'):>9.2f}{median_of(runs, 'peer', 'cpu'):>6.2f}"
              f"{median_ratio(runs, 'cpu'):>7.2f}{median_of(runs, 'ours', 'rss'):>8.0f}"
              f"{median_of(runs, 'peer', 'rss'):>6.0f}{median_ratio(runs, 'rss'):>7.2f}  "
              + "; ".join(text + ("" if ok else " MISSED") for text, ok in checks))
        if any("baseline" in run for run in runs):
            print(f"{'  the baseline build':38}{median_of(runs, 'baseline', 'frames'):>8.1%}{'':8}"
                  f"{median_of(runs, 'baseline', 'cpu'):>9.2f}{'':13}{median_of(runs, 'baseline', 'rss'):>8.0f}")
    print("\ntargets met" if met_all else "\nTARGETS MISSED")
    return met_all


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(HERE, "..", "build", "vireskal"))
    parser.add_argument("seconds", nargs="?", type=float, default=20.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", help="run only the set-ups whose name contains this")
    parser.add_argument("--baseline", help="an earlier build, recorded in the 2-core set-up for its memory")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.baseline = os.path.abspath(args.baseline) if args.baseline else None
    allowed = sorted(os.sched_getaffinity(0))
    setups = [s for s in SETUPS if not args.only or args.only in s.name]
    print(f"load average at the start: {os.getloadavg()[0]:.1f}", flush=True)
    results = []
    with Scene().movers(count=8).show(), Tone():
        # The first program in a fresh HOME builds the font cache, and that
        # would count in the first run's memory.
        with Program(binary=args.binary) as prog:
            prog.frame()
            finish(prog)
        for setup in setups:
            results.append((setup, run_setup(setup, args, allowed)))
    return 0 if report(results, args) else 1


if __name__ == "__main__":
    sys.exit(main())
