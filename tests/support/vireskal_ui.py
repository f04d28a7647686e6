"""Drive the real Vireskal program as a user and a screen reader would.

The test scripts run under tests/support/with-servers with a private X server
and a private session bus (--xvfb or --xorg-dummy, and --dbus), so the program
started here registers with that bus's accessibility registry and every widget
can be found through AT-SPI by its role and name.

Typical use:

    from vireskal_ui import Program, wait_for

    with Program(["-d"]) as prog:
        record = prog.toggle("Start Recording")
        prog.click(record)
        wait_for(lambda: prog.find("toggle button", "Stop Recording", timeout=0))
        status = prog.stop()          # closes the window like a window manager
    assert status == 0, prog.stderr()

A script ends with `vireskal_ui.main()` in place of unittest.main().

Conventions: every function that waits takes a timeout in seconds and raises
AssertionError with a description of what it waited for when time runs out,
so a failing test says what it expected. Roles are AT-SPI role names as
pyatspi reports them ("toggle button", "combo box", "spin button", "label",
"push button", "text", "dialog", "frame", "icon").
"""

import ctypes
import ctypes.util
import faulthandler
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi

DEFAULT_TIMEOUT = 30.0
POLL_INTERVAL = 0.05
WINDOW_TITLE = "Vireskal"
# While a recording runs the title tells its state before the name ("Recording
# 0:12 — Vireskal"); no other window of the program ends with the name.
CONTROL_TITLE_SUFFIX = " — " + WINDOW_TITLE


def is_control_title(title):
    """Whether a window title is the control window's, in any state."""
    return title == WINDOW_TITLE or title.endswith(CONTROL_TITLE_SUFFIX)


def wait_for(condition, timeout=DEFAULT_TIMEOUT, what=None, interval=POLL_INTERVAL):
    """Poll `condition()` until it returns a true value and return that value.

    Exceptions raised by the condition count as "not yet" (an accessible may
    vanish or not exist yet while the program works). Raises AssertionError
    naming `what` (or the condition) when `timeout` seconds pass.
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # noqa: BLE001 - any failure means "not yet"
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise AssertionError(f"timed out after {timeout}s waiting for {what or condition}{detail}")
        time.sleep(interval)


class _ReportingResult(unittest.TextTestResult):
    """Prints each failure with its traceback the moment it happens, not only
    at the end: a script ended by a timeout keeps the reasons found before."""

    current = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        _ReportingResult.current = self

    def _report(self, flavour, test, err):
        self.stream.writeln(f"{flavour}: {self.getDescription(test)}")
        self.stream.writeln(self._exc_info_to_string(err, test))
        self.stream.flush()

    def addError(self, test, err):
        super().addError(test, err)
        self._report("ERROR", test, err)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._report("FAIL", test, err)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._report("FAIL" if issubclass(err[0], test.failureException) else "ERROR", subtest, err)

    def printErrors(self):
        # Each was printed in full when it happened: here only their list.
        self.stream.writeln()
        for flavour, errors in (("ERROR", self.errors), ("FAIL", self.failures)):
            for test, _ in errors:
                self.stream.writeln(f"{flavour}: {self.getDescription(test)}")


def _arm_deadline(timeout):
    """Fails the test under way, with the traceback of what it was waiting
    for, well before ctest's `timeout` ends the script, and runs no test after
    it. Should the script not get back to Python in time (stuck inside a
    library call), every thread's stack is printed just before the timeout
    and the script exits."""
    # with-servers starts its servers inside ctest's time, and the test's
    # clean-up (its program closed, waited for) needs time of its own.
    margin = min(max(12.0, 0.1 * timeout), 30.0)
    own = timeout - margin

    def out_of_time(signum, frame):
        if _ReportingResult.current:
            _ReportingResult.current.stop()
        raise AssertionError(f"the script's own deadline of {own:.0f} s passed "
                             f"(ctest ends it after {timeout:.0f} s): no test after this one runs")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.setitimer(signal.ITIMER_REAL, own)
    faulthandler.dump_traceback_later(timeout - 4, exit=True)


def main(failfast=False):
    """unittest.main() for a script that ctest runs: failures are printed as
    they happen, and the script fails with its reason before ctest's timeout,
    which the test's registration hands over in VIRESKAL_TEST_TIMEOUT.
    `failfast` stops at the first failure, for tests that build on each other."""
    timeout = float(os.environ.get("VIRESKAL_TEST_TIMEOUT", "0"))
    if timeout > 0:
        _arm_deadline(timeout)
    runner = unittest.TextTestRunner(verbosity=2, failfast=failfast, resultclass=_ReportingResult, stream=sys.stderr)
    unittest.main(module="__main__", testRunner=runner)


def fresh(accessible):
    """Drop pyatspi's cached name, states and children of `accessible`, so the
    next read asks the program itself."""
    try:
        accessible.clear_cache()
    except Exception:  # noqa: BLE001 - the object may be gone already
        pass
    return accessible


def states(accessible):
    """The set of AT-SPI state names of `accessible`, e.g. {"checked", "visible"}."""
    return {pyatspi.stateToString(s) for s in fresh(accessible).getState().getStates()}


def descendants(root, role=None, name=None):
    """Every descendant of `root` with the given role and exact name (None: any)."""
    def matches(acc):
        return (acc is not None and (role is None or acc.getRoleName() == role)
                and (name is None or acc.name == name))
    return pyatspi.findAllDescendants(fresh(root), matches)


class _X11:
    """The few Xlib calls the driver needs, through ctypes, so that tests need no
    Python X binding. Each call opens and closes a connection of its own."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    # XEvent is a union padded to 24 longs.
    Event = ctypes.c_long * 24

    CLIENT_MESSAGE = 33
    NO_EVENT_MASK = 0

    def __init__(self):
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def send_delete_window(self, window_id):
        """Ask a window to close as a window manager's close button does: a
        WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
        display = self.lib.XOpenDisplay(None)
        if not display:
            raise AssertionError("cannot open the X display " + os.environ.get("DISPLAY", "(unset)"))
        try:
            message = self.ClientMessage()
            message.type = self.CLIENT_MESSAGE
            message.window = window_id
            message.message_type = self.lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            message.format = 32
            message.data[0] = self.lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            message.data[1] = 0  # CurrentTime
            event = self.Event()
            ctypes.memmove(ctypes.addressof(event), ctypes.addressof(message), ctypes.sizeof(message))
            self.lib.XSendEvent(display, window_id, 0, self.NO_EVENT_MASK, ctypes.byref(event))
            self.lib.XSync(display, 0)
        finally:
            self.lib.XCloseDisplay(display)


def run(args, timeout=DEFAULT_TIMEOUT, check=True):
    """Run a helper command (xdotool, xwininfo, xrandr, import ...) and return
    its standard output as text."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise AssertionError(f"{args} exited with {done.returncode}: {done.stderr.strip()}")
    return done.stdout


def window_geometry(window_id):
    """(x, y, width, height) of an X window, its position in root coordinates."""
    fields = {}
    for line in run(["xwininfo", "-id", str(window_id)]).splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def screenshot(path):
    """Save the whole X screen as a PNG at `path`."""
    run(["import", "-window", "root", path])
    return path


class Program:
    """One run of the real program, found through AT-SPI.

    `args` are the command-line arguments; `env` holds extra environment
    variables (a value of None removes the variable). Standard output and
    standard error go to files in `workdir` (a fresh directory below
    TEST_TMPDIR unless given), readable at any time with stdout()/stderr().
    Use as a context manager: leaving the block stops a program that still
    runs (by closing its window, then by force).
    """

    def __init__(self, args=(), env=None, binary=None, workdir=None):
        self.binary = binary or os.environ["VIRESKAL_BINARY"]
        self.args = list(args)
        self.workdir = workdir or tempfile.mkdtemp(prefix="ui.", dir=os.environ.get("TEST_TMPDIR"))
        self.env = dict(os.environ)
        for key, value in (env or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.process = None
        self._app = None
        self._window_id = None
        self.exit_status = None

    # --- life cycle -----------------------------------------------------------

    def start(self):
        """Start the program; returns self without waiting for its window."""
        self._out = open(os.path.join(self.workdir, "stdout"), "wb")
        self._err = open(os.path.join(self.workdir, "stderr"), "wb")
        self.process = subprocess.Popen([self.binary, *self.args], stdin=subprocess.DEVNULL,
                                        stdout=self._out, stderr=self._err, env=self.env,
                                        cwd=self.workdir)
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if self.running():
            try:
                self.stop()
            except AssertionError:
                self.kill()
        self._close_files()
        return False

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Wait for the program to end by itself; returns its exit status."""
        try:
            self.exit_status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not exit within {timeout}s") from None
        self._close_files()
        return self.exit_status

    def stop(self, timeout=DEFAULT_TIMEOUT):
        """Close the control window as a window manager would and wait for the
        program to exit; returns its exit status (negative: killed by signal)."""
        if self.running():
            self.close_window()
        return self.wait(timeout)

    def kill(self):
        """End the program by force (last resort of a failed test)."""
        if self.running():
            self.process.kill()
            self.process.wait()
        self.exit_status = self.process.returncode
        self._close_files()

    def _close_files(self):
        for stream in (getattr(self, "_out", None), getattr(self, "_err", None)):
            if stream and not stream.closed:
                stream.close()

    def stdout(self):
        """Everything the program has written to standard output so far."""
        return self._read("stdout")

    def stderr(self):
        """Everything the program has written to standard error so far."""
        return self._read("stderr")

    def _read(self, name):
        with open(os.path.join(self.workdir, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def _assert_alive(self):
        if not self.running():
            raise AssertionError(f"the program exited with status {self.process.poll()}; "
                                 f"stderr:\n{self.stderr()}")

    # --- X windows --------------------------------------------------------------

    def window_ids(self, title=WINDOW_TITLE, timeout=DEFAULT_TIMEOUT):
        """X ids of the program's top-level windows with exactly this title
        (for WINDOW_TITLE: the control window's title in any state)."""
        # xdotool matches a regular expression; the control window's title is
        # matched by its end, which no other window of the program shares.
        pattern = f"{WINDOW_TITLE}$" if title == WINDOW_TITLE else f"^{title}$"

        def found():
            self._assert_alive()
            out = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                       "--name", pattern], check=False)
            return [int(w) for w in out.split()]
        return wait_for(found, timeout, f"an X window titled {title!r}")

    def window_id(self, timeout=DEFAULT_TIMEOUT):
        """X id of the control window, whose title ends in WINDOW_TITLE (it
        tells the recording's state before it)."""
        if self._window_id is None:
            self._window_id = self.window_ids(f"(.* )?{WINDOW_TITLE}", timeout)[0]
        return self._window_id

    def title(self):
        """The control window's title as the window manager reads it."""
        return run(["xdotool", "getwindowname", str(self.window_id())]).strip()

    def close_window(self, window_id=None):
        """Send WM_DELETE_WINDOW to a window (default: the control window)."""
        _X11().send_delete_window(window_id or self.window_id())

    def xdotool(self, *args):
        """Run xdotool with these arguments (keys and typing for dialogs that a
        nested main loop hides from AT-SPI)."""
        return run(["xdotool", *map(str, args)])

    # --- the accessibility tree ---------------------------------------------------

    def app(self, timeout=DEFAULT_TIMEOUT):
        """The program's AT-SPI application, matched by process id."""
        if self._app is None:
            def found():
                self._assert_alive()
                for app in pyatspi.Registry.getDesktop(0):
                    if app is not None and app.get_process_id() == self.process.pid:
                        return app
                return None
            self._app = wait_for(found, timeout, "the program's accessible application")
        return self._app

    def frame(self, title=WINDOW_TITLE, timeout=DEFAULT_TIMEOUT):
        """The accessible of a top-level window with this title (for
        WINDOW_TITLE: the control window, whatever state its title tells)."""
        if title != WINDOW_TITLE:
            return self.find("frame", title, timeout=timeout)

        def found():
            frames = [f for f in self.find_all("frame") if is_control_title(f.name)]
            return frames[0] if frames else None
        return wait_for(found, timeout, "the control window")

    def find_all(self, role=None, name=None, root=None):
        """Every accessible with this role and exact name below `root` (default:
        the application), in tree order."""
        return descendants(root or self.app(), role, name)

    def find(self, role, name=None, root=None, timeout=DEFAULT_TIMEOUT):
        """The first accessible with this role and name; waits until it appears.
        With timeout=0 it looks once and returns None when there is none."""
        def found():
            matches = self.find_all(role, name, root)
            return matches[0] if matches else None
        if timeout == 0:
            return found()
        return wait_for(found, timeout, f"a {role} named {name!r}")

    def toggle(self, label, timeout=DEFAULT_TIMEOUT):
        """The toggle button showing this label."""
        return self.find("toggle button", label, timeout=timeout)

    def toggle_labels(self):
        """Labels of all toggle buttons, in the order the window lays them out
        (row by row, left to right)."""
        buttons = self.find_all("toggle button")
        return [b.name for b in sorted(buttons, key=lambda b: (extents(b)[1], extents(b)[0]))]

    @staticmethod
    def is_pressed(accessible):
        """Whether a toggle button is pressed in."""
        return "checked" in states(accessible)

    @staticmethod
    def click(accessible):
        """Activate a button (or any widget's first action) as a screen reader does."""
        action = accessible.queryAction()
        if not action.doAction(0):
            raise AssertionError(f"action 0 of {accessible.getRoleName()} {accessible.name!r} failed")

    # --- lists (combo boxes) ----------------------------------------------------------

    def combos(self):
        """All combo boxes, ordered as they appear on screen (row by row)."""
        boxes = self.find_all("combo box")
        return sorted(boxes, key=lambda b: (extents(b)[1], extents(b)[0]))

    def combo_right_of(self, caption):
        """The combo box (or other control) to the right of the caption label
        with this text, in the same row."""
        label = self.find("label", caption)
        lx, ly, lw, lh = extents(label)
        row = [acc for acc in self.find_all() if acc.getRoleName() in ("combo box", "spin button")
               and abs((extents(acc)[1] + extents(acc)[3] / 2) - (ly + lh / 2)) < lh
               and extents(acc)[0] > lx]
        if not row:
            raise AssertionError(f"no control to the right of {caption!r}")
        return min(row, key=lambda acc: extents(acc)[0])

    @staticmethod
    def combo_items(combo):
        """Texts of a combo box's items, in list order."""
        fresh(combo)
        menu = combo.getChildAtIndex(0)
        return [fresh(item).name for item in fresh(menu)]

    @staticmethod
    def combo_selection(combo):
        """Text of the active item of a combo box, or None when none is active."""
        selection = fresh(combo).querySelection()
        if selection.nSelectedChildren == 0:
            return None
        return selection.getSelectedChild(0).name

    def open_list_items(self):
        """The items of the list that is open now, top to bottom, each once (the
        tree can reach an open menu by two paths); [] when no list is open."""
        items = {}
        for item in self.find_all("menu item"):
            if "showing" in states(item):
                items.setdefault(extents(item), item)
        return [items[box] for box in sorted(items, key=lambda box: (box[1], box[0]))]

    def select_item(self, combo, text, timeout=DEFAULT_TIMEOUT):
        """Make the item with this text the active one, and wait until it is."""
        items = self.combo_items(combo)
        if text not in items:
            raise AssertionError(f"{text!r} is not among the items {items}")
        combo.querySelection().selectChild(items.index(text))
        wait_for(lambda: self.combo_selection(combo) == text, timeout, f"{text!r} to be selected")

    # --- the spin button -------------------------------------------------------------------

    @staticmethod
    def spin_value(spin):
        """(value, minimum, maximum, step) of a spin button."""
        value = fresh(spin).queryValue()
        return (value.currentValue, value.minimumValue, value.maximumValue, value.minimumIncrement)

    @staticmethod
    def set_spin_value(spin, number):
        """Ask the spin button to take this value (it clamps to its bounds)."""
        fresh(spin).queryValue().currentValue = number

    # --- texts and dialogs ---------------------------------------------------------------

    @staticmethod
    def text_of(accessible):
        """The whole text of a label or entry, read from the program itself."""
        return fresh(accessible).queryText().getText(0, -1)

    def label_texts(self):
        """Texts of every label in the application, in tree order."""
        return [self.text_of(label) for label in self.find_all("label")]

    def dialog(self, title=None, timeout=DEFAULT_TIMEOUT):
        """A dialog window of the program (any title when None)."""
        return self.find("dialog", title, timeout=timeout)

    def entry(self, root=None, timeout=DEFAULT_TIMEOUT):
        """The first text entry below `root` (default: the application)."""
        return self.find("text", None, root=root, timeout=timeout)

    @staticmethod
    def set_text(entry, text):
        """Replace the whole text of an editable entry."""
        fresh(entry).queryEditableText().setTextContents(text)

    def button(self, name, root=None, timeout=DEFAULT_TIMEOUT):
        """A push button by its label (mnemonic underscores are not part of it)."""
        return self.find("push button", name, root=root, timeout=timeout)


def extents(accessible):
    """(x, y, width, height) of an accessible on the screen."""
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (box.x, box.y, box.width, box.height)
