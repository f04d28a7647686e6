#pragma once

// What the tests and benchmarks ask of the grabber beyond what the program
// does: a grab as a packed RGB24 copy of its own, and a window pick that
// blocks until the user has picked. The program reads grabs in place and
// feeds its picks from the main loop.

#include <X11/Xlib.h>

#include "recorder.h"

// Grabs a frame as recorder_grab_picture does, into a malloc'ed RGB24 buffer
// of width x 3 bytes a row (its length in `*row_length` when given); null
// when the grab fails.
unsigned char *recorder_capture_frame(RecorderContext *ctx, int *row_length);

// Shows a crosshair and waits for the user to press a pointer button on the
// window to record (window_pick.h): writes that window's id, position and
// size; writes nothing when the pick fails or Escape ends it.
void recorder_select_window(Display *display, Window *window, int *x, int *y, int *width, int *height);
