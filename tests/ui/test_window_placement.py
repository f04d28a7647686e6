"""Where the real program puts its window on a multi-head screen: at the
primary monitor's origin plus (100, 100). No window manager runs, so the
position read back is the one the program asked for."""

import unittest

import vireskal_ui
from vireskal_ui import Program, run, wait_for, window_geometry

# Modes for the heads switched on below (DUMMY0 has its own from the start).
ADD_MODES = [["--addmode", "DUMMY1", "1280x1024"], ["--addmode", "DUMMY2", "1280x1024"]]

# Layout (xrandr arguments after a reset to DUMMY0 alone at the origin) ->
# expected top-left corner of the window.
LAYOUTS = [
    ("panel alone at the origin", [], (100, 100)),
    ("primary right of the panel, lower",
     [["--output", "DUMMY1", "--mode", "1280x1024", "--pos", "1920x56", "--primary"]], (2020, 156)),
    ("panel primary, but right of another monitor",
     [["--output", "DUMMY2", "--mode", "1280x1024", "--pos", "0x0"], ["--output", "DUMMY0", "--pos", "1280x0"]],
     (1380, 100)),
]


def xrandr(args):
    run(["xrandr", *args])


class Placement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for args in ADD_MODES:
            xrandr(args)

    def setUp(self):
        xrandr(["--output", "DUMMY1", "--off", "--output", "DUMMY2", "--off"])
        xrandr(["--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary"])

    def test_window_lands_at_primary_origin_plus_offset(self):
        for description, commands, corner in LAYOUTS:
            with self.subTest(description):
                self.setUp()
                for args in commands:
                    xrandr(args)
                # The dummy driver's server rebuilds the monitor list that GDK
                # reads only when someone asks for it.
                xrandr(["--listmonitors"])
                # No session bus here: keep GTK from looking for an accessibility bus.
                with Program(env={"NO_AT_BRIDGE": "1"}) as prog:
                    window = prog.window_id()
                    wait_for(lambda: window_geometry(window)[:2] == corner, 10,
                             f"the window at {corner}, last seen at {window_geometry(window)[:2]}")
                    self.assertEqual(window_geometry(window)[2:], (800, 600))
                    self.assertEqual(prog.stop(), 0, prog.stderr())
                    self.assertEqual(prog.stderr(), "")
                    self.assertEqual(prog.stdout(), "")


if __name__ == "__main__":
    vireskal_ui.main()
