#pragma once

#include <X11/Xlib.h>

#include "screen_pick.h"

// Picking the window to record with the mouse (a ScreenPick): the window under
// the first button press is reported with its position and size.

// The window under the press: the root's child there (under a reparenting
// window manager, the frame around the application's window), or the root
// itself over the bare desktop. Position relative to its parent, inside size.
struct PickedWindow {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

class WindowPick : public ScreenPick {
public:
    explicit WindowPick(Display *display);

    const PickedWindow &picked() const { return picked_; }

private:
    void take(XEvent &event) override;
    void read_picked_geometry(Window window);

    PickedWindow picked_;
};
