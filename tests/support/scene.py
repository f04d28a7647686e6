"""Windows of known colours, and moving content, on the test's X display.

A Scene is a small X client of its own, run as a child process, so that its
windows stay on the screen and keep moving while the test drives the program:

    from scene import Scene

    with Scene() as scene:
        scene.fill((40, 40, 40))                       # the whole screen, lowest
        scene.window("red", 1000, 100, 201, 151, (255, 0, 0))
        scene.movers(count=6)                          # bars crossing the screen
        scene.show()                                   # maps all, waits until drawn
        red = scene.window_id("red")

Windows stack in the order they were added (later ones on top); windows
mapped afterwards by other clients, such as the program's own, go above them.
No window manager runs on the test servers, so every window lands exactly
where it was asked. Needs python3-xlib.
"""

import json
import os
import select
import subprocess
import sys
import time

MOVER_RATE = 30.0   # redraws per second of the moving content


class Scene:
    def __init__(self):
        self._layout = []
        self._process = None
        self.ids = {}

    def fill(self, colour, name="background"):
        """A window covering the whole screen, in one colour."""
        self._layout.append({"kind": "fill", "name": name, "colour": list(colour)})
        return self

    def window(self, name, x, y, width, height, colour):
        """A plain window of one colour at (x, y) in root coordinates."""
        self._layout.append({"kind": "window", "name": name, "x": x, "y": y, "width": width,
                           "height": height, "colour": list(colour)})
        return self

    def movers(self, count=6, name="movers", x=0, y=0, width=None, height=None):
        """A window (the whole screen unless a size is given) across which
        `count` coloured bars travel at different speeds, redrawn MOVER_RATE
        times a second: content that changes in every frame."""
        self._layout.append({"kind": "movers", "name": name, "count": count, "x": x, "y": y,
                           "width": width, "height": height})
        return self

    def show(self, timeout=20.0):
        """Start the client, map every window, and return once all are on the
        screen; afterwards window_id() knows their X ids."""
        self._process = subprocess.Popen([sys.executable, os.path.abspath(__file__), json.dumps(self._layout)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self._process.stdout], [], [], timeout)
        line = self._process.stdout.readline() if ready else ""
        if not line:
            self.close()
            raise AssertionError("the scene's X client did not start (is python3-xlib installed?)")
        self.ids = json.loads(line)
        return self

    def window_id(self, name):
        return self.ids[name]

    def close(self):
        """Remove every window: the client ends when its standard input closes."""
        if self._process is None:
            return
        try:
            self._process.stdin.close()
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()
        self._process = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# --- the X client, run in the child process -------------------------------------


def _pixel(colour):
    red, green, blue = colour
    return (red << 16) | (green << 8) | blue


class _Movers:
    """Bars of different colours, each moving sideways at its own speed and
    bouncing off the edges; the background is redrawn under each old place."""

    BACKGROUND = (20, 20, 60)
    COLOURS = [(230, 60, 60), (60, 230, 60), (60, 60, 230), (230, 230, 60), (60, 230, 230), (230, 60, 230)]

    def __init__(self, window, width, height, count):
        self.window = window
        self.width, self.height = width, height
        self.clear_gc = window.create_gc(foreground=_pixel(self.BACKGROUND))
        self.gcs = [window.create_gc(foreground=_pixel(self.COLOURS[i % len(self.COLOURS)]))
                    for i in range(count)]
        band = max(1, height // max(count, 1))
        self.bar_width = max(8, width // 12)
        self.bars = [{"y": i * band, "height": band, "x": (i * 97) % max(1, width - self.bar_width),
                      "speed": 6 + 5 * i} for i in range(count)]

    def step(self):
        for bar, gc in zip(self.bars, self.gcs):
            self.window.fill_rectangle(self.clear_gc, bar["x"], bar["y"], self.bar_width, bar["height"])
            bar["x"] += bar["speed"]
            if bar["x"] < 0 or bar["x"] + self.bar_width > self.width:
                bar["speed"] = -bar["speed"]
                bar["x"] = min(max(bar["x"], 0), self.width - self.bar_width)
            self.window.fill_rectangle(gc, bar["x"], bar["y"], self.bar_width, bar["height"])


def _run_client(layout):
    from Xlib import X, display as xdisplay

    display = xdisplay.Display()
    screen = display.screen()
    root = screen.root
    ids, movers = {}, []
    windows = []
    for item in layout:
        if item["kind"] == "fill":
            geometry = (0, 0, screen.width_in_pixels, screen.height_in_pixels)
        else:
            geometry = (item["x"], item["y"], item.get("width") or screen.width_in_pixels - item["x"],
                        item.get("height") or screen.height_in_pixels - item["y"])
        colour = item.get("colour", _Movers.BACKGROUND)
        window = root.create_window(*geometry, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                    background_pixel=_pixel(colour), override_redirect=True,
                                    event_mask=X.ExposureMask)
        window.set_wm_name(item["name"])
        windows.append(window)
        ids[item["name"]] = window.id
        if item["kind"] == "movers":
            movers.append(_Movers(window, geometry[2], geometry[3], item["count"]))
    for window in windows:
        window.map()
    display.sync()
    # Wait for the server to have drawn every window: a round trip after the
    # maps, then one for each window's attributes showing it viewable.
    for window in windows:
        while window.get_attributes().map_state != X.IsViewable:
            time.sleep(0.01)
    for mover in movers:
        mover.step()
    display.sync()
    print(json.dumps(ids), flush=True)

    period = 1.0 / MOVER_RATE
    next_tick = time.monotonic()
    while True:
        while display.pending_events():
            display.next_event()
        next_tick += period
        wait = max(0.0, next_tick - time.monotonic())
        ready, _, _ = select.select([sys.stdin], [], [], wait)
        if ready and not sys.stdin.read(1):
            break
        if movers:
            for mover in movers:
                mover.step()
            display.flush()
    display.close()


if __name__ == "__main__":
    _run_client(json.loads(sys.argv[1]))
