"""What a user gets from a recording of heavy moving content, Vireskal side
by side with the peers ffmpeg (x11grab) and GStreamer (ximagesrc), all three
recording sound too and encoding with libx264 at the same bit rate, GOP and
B-frames (400 kb/s, 12, 2; each peer at libx264's default speed, medium).
For 1080p60 and 4K30, all three encode at 1200 kb/s (the program's High), so
that the counter below can be read back, and a fourth recorder,
ffmpeg grabbing without encoding, shows what the X server and the scene hand
out on the same cores in the same run.

The content (bench/moving_scene) moves everywhere in every picture, repainted
at twice the recording's frame rate, with the repaint's number painted into
its corner. Each recording is read back from the decoded file:

  frames   real distinct pictures in the file over the pictures the content's
           span should hold (a picture held twice counts once)
  length   the file's length over the wall-clock time recorded (a recorder
           that falls behind and drops its tail gets less)
  CPU      CPU seconds per second recorded
  RSS      peak resident memory
  SSIM     luma SSIM of sampled pictures against the content itself

Each run's line also says where the pictures were lost ("lost": second of
the content's span, then the pictures missing in it).

Every process is pinned: the X and sound servers, the scene and this script
to the server cores, each recorder to the set-up's cores (a busy loop of
ours on the first of them where the set-up says so), chosen among --cores as
the quietest at each run. Each set-up runs --runs times (three by default,
the tools taking turns at going first); the table gives medians, and the
program exits with 1 when a target is missed.

    /usr/bin/python3 bench/record_bench.py build/vireskal [--cores 2-14]
        [--seconds 20] [--runs 3] [--only TEXT] [--long]

It starts its own servers (tests/support/with-servers) on a 3840x2160 screen.
--long adds the stop of a 10-minute recording.
"""

import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "tests", "ui")]

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SCREEN = (3840, 2160)
COUNTER_CELL, COUNTER_BITS = 40, 16
SSIM_SAMPLES = 8
SERVER_CORES = 3
PEERS = ("ffmpeg", "gstreamer")


@dataclass
class Setup:
    name: str
    width: int
    height: int
    fps: int
    cores: int
    busy: bool = False
    preset: str = None          # the capture-resolution choice; None: the whole screen
    content: str = "moving"     # or "text": still lines of text
    quality: str = "Medium"     # the program's Encoding Quality; the peers get its bit rate
    tools: tuple = ("ours",) + PEERS
    seconds: float = None       # None: --seconds
    # (figure, bound): frames >= bound; cpu_ratio <= bound (against ffmpeg);
    # rss <= bound MB; stop <= bound s; ssim_gap >= -bound (ours - ffmpeg)
    targets: list = field(default_factory=list)


BIT_RATES = {"Medium": 400, "High": 1200}  # kb/s
# Where the frames of a big picture are the point, every recorder encodes at
# High: at 400 kb/s libx264 leaves the counter of such pictures unreadable,
# or repeats whole pictures, even from a source that holds every one.
FRAMES_QUALITY = "High"
# The grab-only reference: what the X server and the scene hand to a grabber
# that does nothing else, on the same cores in the same run.
GRAB_ONLY = "grab only"

SETUPS = [
    Setup("1080p30, 2 cores", 1920, 1080, 30, 2, preset="1080p",
          targets=[("cpu_ratio", 0.6), ("ssim_gap", 0.02)]),
    Setup("1080p30, 2 cores, one busy", 1920, 1080, 30, 2, busy=True, preset="1080p", targets=[("frames", 0.97)]),
    Setup("720p60, 2 cores", 1280, 720, 60, 2, preset="720p"),
    Setup("1080p60, 4 cores", 1920, 1080, 60, 4, preset="1080p", quality=FRAMES_QUALITY,
          tools=("ours",) + PEERS + (GRAB_ONLY,), targets=[("frames", 0.99)]),
    Setup("4K30, 4 cores", 3840, 2160, 30, 4, quality=FRAMES_QUALITY, tools=("ours",) + PEERS + (GRAB_ONLY,),
          targets=[("frames", 0.99), ("rss", 800)]),
    Setup("static text 1080p30, 2 cores", 1920, 1080, 30, 2, preset="1080p", content="text", seconds=6,
          targets=[("ssim_gap", 0.005)]),
    Setup("stop after 10 s, 1080p30, 2 cores", 1920, 1080, 30, 2, preset="1080p", tools=("ours",), seconds=10,
          targets=[("stop", 0.5)]),
]
LONG_SETUP = Setup("stop after 10 min, 1080p30, 2 cores", 1920, 1080, 30, 2, preset="1080p", tools=("ours",),
                   seconds=600, targets=[("stop", 1.0)])


def parse_cores(text):
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores += range(int(first), int(last or first) + 1)
    return cores


def core_list(cores):
    return ",".join(map(str, cores))


# --- processes ---------------------------------------------------------------------------


def pinned(command, cores):
    return ["taskset", "-c", core_list(cores), *command]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def idle_ticks():
    idle = {}
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name.startswith("cpu") and name != "cpu":
                idle[int(name[3:])] = int(values[3]) + int(values[4])
    return idle


def quietest(count, allowed):
    before = idle_ticks()
    time.sleep(1)
    after = idle_ticks()
    return sorted(sorted(allowed, key=lambda core: before[core] - after[core])[:count])


class Child:
    """A process of ours for as long as the block runs."""

    def __init__(self, command, **kwargs):
        self.command, self.kwargs, self.process = command, kwargs, None

    def __enter__(self):
        if self.command:
            self.process = subprocess.Popen(self.command, **self.kwargs)
        return self

    def __exit__(self, *exc):
        if self.process:
            if self.process.stdin:
                self.process.stdin.close()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return False


def scene(setup, workdir):
    """The scene, shown until the block ends."""
    binary = os.path.join(workdir, "moving_scene")
    if setup.content == "text":
        command = [binary, "--text", str(setup.width), str(setup.height)]
    else:
        command = [binary, str(setup.width), str(setup.height), str(2 * setup.fps)]
    child = Child(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    child.__enter__()
    if child.process.stdout.readline().strip() != "ready":
        raise SystemExit("the scene did not start")
    return child


# --- reading a recording back -----------------------------------------------------------


def run(command):
    return subprocess.run(command, capture_output=True, check=True).stdout


def probe_duration(path):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "format=duration", "-of",
               "csv=p=0", path])
    return float(out.strip() or 0)


def counters(path):
    """The repaint number of every decoded picture (None where it cannot be read)."""
    width = COUNTER_CELL * COUNTER_BITS
    raw = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
               f"crop={width}:{2 * COUNTER_CELL}:0:0,scale={COUNTER_BITS}:2:flags=area", "-f", "rawvideo",
               "-pix_fmt", "gray", "-"])
    out = []
    for at in range(0, len(raw) - 2 * COUNTER_BITS + 1, 2 * COUNTER_BITS):
        bits, complement = raw[at:at + COUNTER_BITS], raw[at + COUNTER_BITS:at + 2 * COUNTER_BITS]
        if all((a > 128) != (b > 128) for a, b in zip(bits, complement)):
            out.append(int("".join("1" if a > 128 else "0" for a in bits), 2))
        else:
            out.append(None)
    return out


def kept_share(numbers, fps, rate):
    """Distinct pictures over those the content's span should hold."""
    valid = [n for n in numbers if n is not None]
    if len(valid) < 2:
        return 0.0
    span = (max(valid) - min(valid)) / rate
    return len(set(valid)) / (span * fps + 1)


def losses_by_second(numbers, fps, rate):
    """Where in the recording pictures were lost: "second:lost" for each
    second of the content's span that holds fewer distinct pictures than it
    should, and the count of pictures whose counter could not be read."""
    valid = [n for n in numbers if n is not None]
    if len(valid) < 2:
        return ""
    first, last = min(valid), max(valid)
    kept = collections.Counter((n - first) // rate for n in set(valid))
    out = []
    for second in range((last - first) // rate + 1):
        whole = min(rate, last - first + 1 - second * rate) * fps / rate
        lost = round(whole - kept[second])
        if lost > 0:
            out.append(f"{second}:{lost}")
    unreadable = len(numbers) - len(valid)
    return " ".join(out) + (f" unreadable {unreadable}" if unreadable else "")


def ssim_y(decoded, reference, width, height):
    """Mean luma SSIM of two raw files of equally many pictures (YUV 4:2:0 and
    BGRX), over the right half of the picture: the control window covers a
    part of the left half for all three recorders, and the content it hides
    is not what was recorded."""
    half = f"crop={width // 2}:{height}:{width // 2}:0"
    done = subprocess.run(
        ["ffmpeg", "-v", "info", "-nostats",
         "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{width}x{height}", "-i", decoded,
         "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", f"{width}x{height}", "-i", reference,
         "-lavfi", f"[0:v]{half}[d];[1:v]format=yuv420p,{half}[r];[d][r]ssim", "-f", "null", "-"],
        capture_output=True, text=True, check=True)
    for line in done.stderr.splitlines():
        if "SSIM Y:" in line:
            return float(line.split("SSIM Y:")[1].split()[0])
    raise SystemExit(f"no SSIM from ffmpeg: {done.stderr[-500:]}")


def sampled_ssim(path, setup, numbers, workdir, reference_still):
    """SSIM of SSIM_SAMPLES pictures spread over the middle of the file."""
    usable = [i for i, n in enumerate(numbers) if n is not None]
    if len(usable) < SSIM_SAMPLES:
        return 0.0
    middle = usable[len(usable) // 5:len(usable) * 4 // 5]
    picks = [middle[i * len(middle) // SSIM_SAMPLES] for i in range(SSIM_SAMPLES)]
    decoded = os.path.join(workdir, "decoded.yuv")
    select = "+".join(f"eq(n\\,{i})" for i in picks)
    run(["ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:v:0", "-vf", f"select='{select}'", "-vsync", "0",
         "-f", "rawvideo", "-pix_fmt", "yuv420p", decoded])
    reference = os.path.join(workdir, "reference.bgrx")
    with open(reference, "wb") as out:
        for i in picks:
            if reference_still:
                with open(reference_still, "rb") as still:
                    out.write(still.read())
            else:
                out.write(run([os.path.join(workdir, "moving_scene"), "--render", str(numbers[i]),
                               str(setup.width), str(setup.height)]))
    value = ssim_y(decoded, reference, setup.width, setup.height)
    os.remove(decoded)
    os.remove(reference)
    return value


def still_reference(setup, workdir):
    """The still screen itself, grabbed once, for the text set-up."""
    path = os.path.join(workdir, "still.bgrx")
    run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", f"{setup.width}x{setup.height}", "-i",
         os.environ["DISPLAY"], "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr0", path])
    return path


def read_back(path, setup, workdir, reference_still):
    numbers = counters(path) if setup.content == "moving" else []
    figures = {"duration": probe_duration(path)}
    if setup.content == "moving":
        figures["frames"] = kept_share(numbers, setup.fps, 2 * setup.fps)
        figures["lost"] = losses_by_second(numbers, setup.fps, 2 * setup.fps)
        first = next((n for n in numbers if n is not None), None)
        if first is not None:
            figures["first_picture"] = first / (2 * setup.fps)
    if any(t[0] == "ssim_gap" for t in setup.targets):
        if setup.content == "text":
            count = int(figures["duration"] * setup.fps)
            numbers = [0] * count
        figures["ssim"] = sampled_ssim(path, setup, numbers, workdir, reference_still)
    return figures


# --- the three recorders -------------------------------------------------------------------


def wait_for_file(path, timeout=30):
    deadline = time.monotonic() + timeout
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        if time.monotonic() > deadline:
            raise SystemExit(f"no output file {path}")
        time.sleep(0.01)


def run_peer(kind, setup, cores, seconds, workdir):
    path = os.path.join(workdir, f"{kind}.mp4")
    size = f"{setup.width}x{setup.height}"
    grab = ["-f", "x11grab", "-framerate", str(setup.fps), "-video_size", size, "-i", os.environ["DISPLAY"]]
    kbps = BIT_RATES[setup.quality]
    stop_with = "q"
    if kind == "ffmpeg":
        command = ["ffmpeg", "-nostats", "-loglevel", "error", "-y", *grab, "-f", "pulse", "-i", "default",
                   "-c:v", "libx264", "-b:v", f"{kbps}k", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", "-b:a", "64k", path]
    elif kind == GRAB_ONLY:
        # Only the counter's corner is kept, unencoded: the grabs are whole.
        path = os.path.join(workdir, "grab.nut")
        command = ["ffmpeg", "-nostats", "-loglevel", "error", "-y", *grab,
                   "-vf", f"crop={COUNTER_CELL * COUNTER_BITS}:{2 * COUNTER_CELL}:0:0", "-c:v", "rawvideo", path]
    else:
        command = ["gst-launch-1.0", "-q", "-e",
                   "ximagesrc", "use-damage=false", f"endx={setup.width - 1}", f"endy={setup.height - 1}", "!",
                   f"video/x-raw,framerate={setup.fps}/1", "!", "videoconvert", "!", "video/x-raw,format=I420", "!",
                   "x264enc", f"bitrate={kbps}", "key-int-max=12", "bframes=2", "!", "queue", "!",
                   "mp4mux", "name=mux", "!", "filesink", f"location={path}",
                   "pulsesrc", "!", "audioconvert", "!", "audioresample", "!", "avenc_aac", "bitrate=64000", "!",
                   "aacparse", "!", "queue", "!", "mux."]
        stop_with = None
    process = subprocess.Popen(pinned(command, cores), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    wait_for_file(path)
    started = time.monotonic()
    time.sleep(seconds)
    stopped = time.monotonic()
    if stop_with:
        process.stdin.write(stop_with.encode())
        process.stdin.close()
    else:
        process.send_signal(2)
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{kind} exited with {os.waitstatus_to_exitcode(status)}")
    return path, {"started": started, "stopped": stopped,
                  "cpu": (usage.ru_utime + usage.ru_stime) / (stopped - started), "rss": usage.ru_maxrss / 1024,
                  "stop": time.monotonic() - stopped}


class Ours:
    """The program, pinned to `cores`, its window up for the whole run: the
    peers record the same screen, with the window on it."""

    def __init__(self, binary, setup, cores):
        from vireskal_ui import Program
        self.setup = setup
        self.prog = Program(binary="/usr/bin/taskset", args=["-c", core_list(cores), binary, "--debug"])

    def __enter__(self):
        self.prog.__enter__()
        self.prog.frame()
        self.prog.set_spin_value(self.prog.find("spin button"), self.setup.fps)
        if self.setup.quality != "Medium":
            self.prog.select_item(self.prog.combo_right_of("Encoding Quality:"), self.setup.quality)
        if self.setup.preset:
            self.prog.select_item(self.prog.combo_right_of("Capture Resolution:"), self.setup.preset)
        return self

    def __exit__(self, *exc):
        status = self.prog.stop()
        self.prog.__exit__(*exc)
        if status != 0 and not exc[0]:
            raise SystemExit(f"Vireskal exited with {status}:\n{self.prog.stderr()}")
        return False

    def record(self, seconds, workdir):
        from test_recording_support import Recording, answer_save, dialog_gone, recordings_dir
        from vireskal_ui import wait_for
        prog = self.prog
        pid = prog.process.pid
        recording = Recording(prog)
        recording.start()
        cpu_before = cpu_seconds(pid)
        time.sleep(seconds)
        dialog = recording.stop()
        stop = time.monotonic() - recording.stopped
        cpu = cpu_seconds(pid) - cpu_before
        answer_save(prog, dialog, "Save", "bench.mp4")
        wait_for(lambda: dialog_gone(prog), 120, "the save dialog to close")
        path = os.path.join(workdir, "ours.mp4")
        shutil.move(os.path.join(recordings_dir(), "bench.mp4"), path)
        speed = [line.split("] ", 1)[-1] for line in prog.stderr().splitlines() if "x264 speed" in line]
        return path, {"started": recording.started, "stopped": recording.stopped, "cpu": cpu / recording.wall,
                      "rss": peak_rss_mb(pid), "stop": stop, "speed": speed[-8:]}


# --- set-ups ------------------------------------------------------------------------------


def run_setup(setup, args, tool_pool, workdir):
    runs = []
    seconds = setup.seconds or args.seconds
    for n in range(args.runs if setup.seconds != LONG_SETUP.seconds else 1):
        cores = quietest(setup.cores, tool_pool)
        busy = pinned([sys.executable, "-c", "while True: pass"], cores[:1]) if setup.busy else None
        order = list(setup.tools[n % len(setup.tools):] + setup.tools[:n % len(setup.tools)])
        result = {"cores": cores}
        content = scene(setup, workdir)
        scene_started = time.monotonic()
        try:
            recorded = {}
            with Ours(args.binary, setup, cores) as ours, Child(busy):
                reference = still_reference(setup, workdir) if setup.content == "text" else None
                for who in order:
                    if who == "ours":
                        recorded[who] = ours.record(seconds, workdir)
                    else:
                        recorded[who] = run_peer(who, setup, cores, seconds, workdir)
            for who, (path, figures) in recorded.items():
                figures.update(read_back(path, setup, workdir, reference))
                # The recording starts with its first picture where the
                # content tells when that was.
                started = figures["started"]
                if "first_picture" in figures:
                    started = scene_started + figures.pop("first_picture")
                figures["length"] = figures["duration"] / (figures.pop("stopped") - started)
                del figures["started"]
                result[who] = figures
                os.remove(path)
        finally:
            content.__exit__(None, None, None)
        runs.append(result)
        print(f"  {setup.name}, run {n + 1}, cores {core_list(cores)}: " +
              "; ".join(f"{who} " + ", ".join(f"{k} {v:.3f}" if isinstance(v, float) else f"{k} {v}"
                                              for k, v in result[who].items() if k != "duration")
                        for who in setup.tools), flush=True)
    return runs


def median(runs, who, key):
    values = [run[who][key] for run in runs if key in run.get(who, {})]
    return statistics.median(values) if values else None


def verdicts(setup, runs):
    out = []
    for figure, bound in setup.targets:
        if figure == "frames":
            value = median(runs, "ours", "frames")
            reference = median(runs, GRAB_ONLY, "frames")
            beside = f" (grab only {reference:.1%})" if reference is not None else ""
            out.append((f"frames {value:.1%} >= {bound:.0%}{beside}", value >= bound))
        elif figure == "cpu_ratio":
            value = statistics.median(run["ours"]["cpu"] / run["ffmpeg"]["cpu"] for run in runs)
            out.append((f"CPU {value:.2f} x ffmpeg's <= {bound}", value <= bound))
        elif figure == "rss":
            value = median(runs, "ours", "rss")
            out.append((f"peak RSS {value:.0f} MB <= {bound}", value <= bound))
        elif figure == "stop":
            value = median(runs, "ours", "stop")
            out.append((f"stop to dialog {value:.2f} s <= {bound}", value <= bound))
        elif figure == "ssim_gap":
            value = statistics.median(run["ours"]["ssim"] - run["ffmpeg"]["ssim"] for run in runs)
            out.append((f"SSIM {value:+.4f} against ffmpeg's >= -{bound}", value >= -bound))
    return out


def cell(value, form):
    return format(value, form) if value is not None else "-"


def report(results, args, tool_pool, server_cores):
    print(f"\nheavy moving content, {args.seconds:g} s, medians of {args.runs} runs; recorders on cores of "
          f"{core_list(tool_pool)}, servers and scene on {core_list(server_cores)}\n")
    print("| set-up | recorder | frames | length | CPU s/s | peak RSS MB | SSIM | stop to dialog s | targets |")
    print("|---|---|---|---|---|---|---|---|---|")
    met_all = True
    for setup, runs in results:
        checks = verdicts(setup, runs)
        met_all &= all(ok for _, ok in checks)
        for who in setup.tools:
            names = {"ours": "Vireskal", "ffmpeg": "ffmpeg x11grab", "gstreamer": "GStreamer ximagesrc",
                     GRAB_ONLY: "ffmpeg x11grab, grab only"}
            targets = "; ".join(t + ("" if ok else " **MISSED**") for t, ok in checks) if who == "ours" else ""
            print(f"| {setup.name if who == setup.tools[0] else ''} | {names[who]} | "
                  f"{cell(median(runs, who, 'frames'), '.1%')} | {cell(median(runs, who, 'length'), '.3f')} | "
                  f"{cell(median(runs, who, 'cpu'), '.2f')} | {cell(median(runs, who, 'rss'), '.0f')} | "
                  f"{cell(median(runs, who, 'ssim'), '.4f')} | "
                  f"{cell(median(runs, who, 'stop'), '.2f') if who == 'ours' else ''} | {targets} |")
    print("\ntargets met" if met_all else "\nTARGETS MISSED")
    return met_all


def chosen_setups(args):
    return [s for s in SETUPS + ([LONG_SETUP] if args.long else []) if not args.only or args.only in s.name]


def inside(args):
    from test_recording_support import Tone
    server_cores = sorted(os.sched_getaffinity(0))
    tool_pool = [c for c in args.cores if c not in server_cores]
    workdir = os.environ["TEST_TMPDIR"]
    shutil.copy(args.scene, os.path.join(workdir, "moving_scene"))
    results = []
    setups = chosen_setups(args)
    # As long as the recordings with some to spare; a tone of an hour takes
    # sox more than the 30 s it is given on a loaded machine.
    tone = sum(len(s.tools) * (s.seconds or args.seconds) + 20 for s in setups) * args.runs + 60
    with Tone(seconds=tone):
        for setup in setups:
            results.append((setup, run_setup(setup, args, tool_pool, workdir)))
    return 0 if report(results, args, tool_pool, server_cores) else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--cores", type=parse_cores, default=sorted(os.sched_getaffinity(0)))
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only")
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--scene", default=None, help="the moving_scene executable (default: beside the binary)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.scene = os.path.abspath(args.scene or os.path.join(os.path.dirname(args.binary), "bench", "moving_scene"))
    if args.inside:
        return inside(args)
    needed = SERVER_CORES + max((s.cores for s in chosen_setups(args)), default=0)
    if len(args.cores) < needed:
        raise SystemExit(f"needs {needed} cores at least, has {core_list(args.cores)}")
    server_cores = quietest(SERVER_CORES, args.cores)
    command = [os.path.join(ROOT, "tests", "support", "with-servers"), f"--xvfb={SCREEN[0]}x{SCREEN[1]}x24",
               "--pulse", "--dbus", "--", "/usr/bin/python3", os.path.abspath(__file__), "--inside",
               "--cores", core_list(args.cores), "--seconds", str(args.seconds), "--runs", str(args.runs),
               "--scene", args.scene, *(["--only", args.only] if args.only else []),
               *(["--long"] if args.long else []), args.binary]
    return subprocess.call(pinned(command, server_cores))


if __name__ == "__main__":
    sys.exit(main())
