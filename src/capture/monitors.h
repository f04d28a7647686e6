#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

// Where things lie on the X screen: the default screen's size and its
// monitors. Each call reads the server's current state over an X connection
// of its own, closed before it returns; none uses the toolkit's connection.
// Main thread only, but for monitor_switched_on.

// A monitor: a connected output that a CRTC drives, in root-window coordinates.
struct Monitor {
    std::string name;
    bool has_geometry;  // the CRTC could be read; x, y, width and height hold its rectangle only then
    int x, y, width, height;
};

// Every monitor of the default screen, in the server's output order; empty
// when no display can be opened or the server has no XRandR.
std::vector<Monitor> list_monitors();

// 0 and the output's CRTC rectangle when a connected, switched-on output has
// exactly this name; -1 otherwise, with the four targets untouched.
int get_monitor_geometry(const char *name, int *x, int *y, int *width, int *height);

// Whether a connected output of this name is driven by a CRTC now, over the
// caller's connection, from the server's current configuration (no probe of
// the outputs, so that a recording can ask at every change). Any thread that
// owns `display`.
bool monitor_switched_on(Display *display, const char *name);

// The default screen's size in pixels; false, with both targets untouched,
// when no display can be opened.
bool read_screen_size(int *width, int *height);
