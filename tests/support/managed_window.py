"""One ordinary application window, for a window manager to manage: framed,
minimized and restored, closed by its client or lost with it.

A ManagedWindow is an X client of its own, run as a child process, so that a
test can close its window or kill the whole client while the program records
it:

    from managed_window import ManagedWindow

    with ManagedWindow(700, 100, 320, 240, (255, 0, 0)) as window:
        window.paint((0, 0, 255))     # the whole window in another colour
        window.destroy()              # the client closes its window, and stays
        window.kill()                 # or the client dies (SIGKILL)

The window asks to be placed where it is told (a user-given position), which
the window manager honours. Needs python3-xlib.
"""

import json
import select
import signal
import subprocess
import sys


class ManagedWindow:
    def __init__(self, x, y, width, height, colour, title="managed"):
        self._args = json.dumps({"x": x, "y": y, "width": width, "height": height, "colour": list(colour),
                                 "title": title})
        self._process = None
        self.id = None

    def show(self, timeout=20.0):
        """Start the client and return once the window is mapped and painted."""
        self._process = subprocess.Popen([sys.executable, __file__, self._args], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        self.id = int(self._answer(timeout, "map the window"))
        return self

    def paint(self, colour, timeout=10.0):
        self._command(f"paint {colour[0]} {colour[1]} {colour[2]}", timeout)

    def destroy(self, timeout=10.0):
        """The client destroys its window and stays connected."""
        self._command("destroy", timeout)

    def kill(self):
        """The client dies at once; the X server destroys its window."""
        self._process.send_signal(signal.SIGKILL)
        self._process.wait()

    def _command(self, line, timeout):
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()
        self._answer(timeout, line)

    def _answer(self, timeout, what):
        ready, _, _ = select.select([self._process.stdout], [], [], timeout)
        line = self._process.stdout.readline() if ready else ""
        if not line:
            self.close()
            raise AssertionError(f"the window's X client did not {what} (is python3-xlib installed?)")
        return line.strip()

    def close(self):
        if self._process is None:
            return
        try:
            self._process.stdin.close()
            self._process.wait(timeout=10)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()
        self._process = None

    def __enter__(self):
        return self.show()

    def __exit__(self, *exc):
        self.close()
        return False


# --- the X client, run in the child process -------------------------------------


def _run_client(layout):
    from Xlib import X, Xutil, display as xdisplay

    display = xdisplay.Display()
    screen = display.screen()

    def pixel(colour):
        return (colour[0] << 16) | (colour[1] << 8) | colour[2]

    window = screen.root.create_window(layout["x"], layout["y"], layout["width"], layout["height"], 0,
                                       screen.root_depth,
                                       X.InputOutput, X.CopyFromParent, background_pixel=pixel(layout["colour"]),
                                       event_mask=X.ExposureMask | X.StructureNotifyMask)
    window.set_wm_name(layout["title"])
    window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=layout["x"], y=layout["y"],
                               width=layout["width"], height=layout["height"])
    window.map()
    display.sync()
    while window.get_attributes().map_state != X.IsViewable:
        display.next_event()
    window.clear_area()
    display.sync()
    print(window.id, flush=True)
    while True:
        ready, _, _ = select.select([sys.stdin, display], [], [])
        while display.pending_events():
            display.next_event()
        if sys.stdin not in ready:
            continue
        line = sys.stdin.readline()
        if not line:
            break
        words = line.split()
        if words[0] == "paint":
            window.change_attributes(background_pixel=pixel([int(w) for w in words[1:4]]))
            window.clear_area()
        elif words[0] == "destroy":
            window.destroy()
        display.sync()
        print("done", flush=True)
    display.close()


if __name__ == "__main__":
    _run_client(json.loads(sys.argv[1]))
