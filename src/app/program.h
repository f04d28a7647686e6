#pragma once

// The program once its command line has been read: GTK, the control window
// and its handlers, the termination signals, the main loop, and the teardown
// after the window has closed (a recording still running is finished and
// kept, the webcam worker is stopped, queued preview frames are released).

// Runs the program; GTK takes its own options from the arguments. Returns
// the exit status: 1 when the window cannot be built, else 0 once it has
// closed.
int run_program(int argc, char **argv);
