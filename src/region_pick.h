#pragma once

#include <X11/Xlib.h>

#include <array>

#include "pick_grab.h"

// Choosing the area to record by dragging a rectangle over the screen with
// the mouse: a crosshair, the rectangle outlined while the button is held,
// the rectangle from the press to the release reported when the button comes
// up, and Escape ending the pick with no area. It runs on an X connection that
// the caller lends it, either blocking until the pick is decided or fed from
// the caller's event loop when the connection has something to read.

// An area of the screen, in root coordinates.
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// The dragged rectangle drawn by the server itself, as four thin
// override-redirect windows just outside it: they stay whole over content that
// repaints under them, which lines drawn onto the root would not.
class RegionOutline {
public:
    RegionOutline(Display *display, Window root);
    ~RegionOutline();
    RegionOutline(const RegionOutline &) = delete;
    RegionOutline &operator=(const RegionOutline &) = delete;

    void show(const ScreenArea &region);
    void hide();

private:
    Display *display_;
    std::array<Window, 4> sides_{};
    bool shown_ = false;
};

// One pick. The crosshair, the grabs and the outline last as long as the
// object, and are off the screen once it has been destroyed.
class RegionPick {
public:
    // A pointer that cannot be grabbed decides the pick at once
    // (pointer_held); failures are reported on standard error.
    explicit RegionPick(Display *display);

    PickState state() const { return state_; }
    // The dragged rectangle, once picked: at least 2 x 2 pixels, on the screen.
    const ScreenArea &region() const { return region_; }

    // Takes the events that have arrived, without waiting for more.
    PickState take_events();

    // Waits until the pick is decided.
    PickState wait();

private:
    void take(XEvent &event);
    ScreenArea dragged_to(int x, int y) const;

    PickGrab grab_;
    RegionOutline outline_;
    unsigned button_ = 0;  // the button held for the drag; 0 before the press
    int anchor_x_ = 0, anchor_y_ = 0;
    ScreenArea region_;
    PickState state_ = PickState::waiting;
};
