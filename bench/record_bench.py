"""Records 1920x1080 at 30 frames per second on a private Xvfb with moving
content, first with Vireskal (driven through its accessibility tree, as a
user would, with PulseAudio playing a tone into the capture device), then
with the peer `ffmpeg -f x11grab` at the same size, rate and encoder
settings, and prints for both: frames in the file against 30 x its duration,
its duration against the wall clock, CPU seconds per recorded second and
peak memory, with the ratios and the targets.

Run it inside the servers it needs (see bench/record.cmake):
    tests/support/with-servers --xvfb=1920x1080x24 --pulse --dbus -- \\
        /usr/bin/python3 bench/record_bench.py build/vireskal [SECONDS]
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests", "support"), os.path.join(HERE, "..", "tests", "ui")]

from scene import Scene  # noqa: E402
from test_recording_support import Recording, Tone, answer_save, dialog_gone, probe, stream  # noqa: E402
from vireskal_ui import Program, wait_for  # noqa: E402

FPS = 30
SIZE = "1920x1080"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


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


def file_figures(path):
    info = probe(path)
    video = stream(info, "video")
    return int(video["nb_read_packets"]), float(video["duration"])


def run_vireskal(prog, seconds):
    recording = Recording(prog)
    cpu_before = cpu_seconds(prog.process.pid)
    recording.start()
    time.sleep(seconds)
    dialog = recording.stop()
    cpu = cpu_seconds(prog.process.pid) - cpu_before
    peak = peak_rss_mb(prog.process.pid)
    answer_save(prog, dialog, "Save", "bench.mp4")
    wait_for(lambda: dialog_gone(prog), 30, "the save dialog to close")
    frames, duration = file_figures(os.path.join(os.path.dirname(recording.path), "bench.mp4"))
    return {"frames": frames, "duration": duration, "wall": recording.wall, "cpu": cpu, "rss": peak}


def run_peer(seconds, workdir):
    path = os.path.join(workdir, "peer.mp4")
    command = ["ffmpeg", "-nostats", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", str(FPS),
               "-video_size", SIZE, "-i", os.environ["DISPLAY"], "-c:v", "libx264", "-b:v", "400k", "-g", "12",
               "-bf", "2", "-pix_fmt", "yuv420p", path]
    process = subprocess.Popen(command, stdin=subprocess.PIPE)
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
    return {"frames": frames, "duration": duration, "wall": stopped - started,
            "cpu": usage.ru_utime + usage.ru_stime, "rss": usage.ru_maxrss / 1024}


def figures(result):
    return {
        "frames": result["frames"] / (FPS * result["duration"]),
        "duration": result["duration"] / result["wall"],
        "cpu": result["cpu"] / result["duration"],
        "rss": result["rss"],
    }


def report(ours, peer, seconds):
    mine, theirs = figures(ours), figures(peer)
    print(f"\nRecording {SIZE} at {FPS} fps for {seconds:g} s on Xvfb with moving content "
          f"({os.cpu_count()} cores)\n")
    print(f"{'':34}{'Vireskal':>14}{'ffmpeg x11grab':>16}{'ratio':>8}  target")
    rows = [
        ("frames / (30 x file duration)", "frames", "{:.1%}", ">= 99% (Vireskal)"),
        ("file duration / wall clock", "duration", "{:.2%}", "within 1%"),
        ("CPU s per recorded s", "cpu", "{:.2f}", "<= peer"),
        ("peak RSS (MB)", "rss", "{:.0f}", ""),
    ]
    for label, key, fmt, target in rows:
        ratio = mine[key] / theirs[key] if theirs[key] else float("nan")
        print(f"{label:34}{fmt.format(mine[key]):>14}{fmt.format(theirs[key]):>16}{ratio:>8.2f}  {target}")
    print(f"\nraw: Vireskal {ours}\n     peer     {peer}")
    verdicts = [mine["frames"] >= 0.99, abs(mine["duration"] - 1) <= 0.01, mine["cpu"] <= theirs["cpu"]]
    print("targets met" if all(verdicts) else "TARGETS MISSED: " + ", ".join(
        name for name, ok in zip(("frames", "duration", "cpu"), verdicts) if not ok))
    return all(verdicts)


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vireskal"))
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    # Both record the same picture: the moving bars with the idle control
    # window on top of them; the peer records first, while the window waits.
    with Scene().movers(count=8).show(), Tone(), Program(binary=binary) as prog:
        prog.frame()
        peer = run_peer(seconds, os.environ["TEST_TMPDIR"])
        ours = run_vireskal(prog, seconds)
        if prog.stop() != 0:
            raise SystemExit(f"Vireskal exited with {prog.exit_status}:\n{prog.stderr()}")
    return 0 if report(ours, peer, seconds) else 1


if __name__ == "__main__":
    sys.exit(main())
