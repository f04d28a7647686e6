#pragma once

#include <X11/Xlib.h>

#include <array>

#include "screen_pick.h"

// Choosing the area to record by dragging a rectangle over the screen with
// the mouse (a ScreenPick): the rectangle is outlined while the button is
// held, and the one from the press to the release is reported when the
// button comes up.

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

// One pick. The outline is off the screen, and so are the crosshair and the
// grabs, once it has been destroyed.
class RegionPick : public ScreenPick {
public:
    explicit RegionPick(Display *display);

    // The dragged rectangle, once picked: at least 2 x 2 pixels, on the screen.
    const ScreenArea &region() const { return region_; }

private:
    void take(XEvent &event) override;
    ScreenArea dragged_to(int x, int y) const;

    RegionOutline outline_;
    unsigned button_ = 0;  // the button held for the drag; 0 before the press
    int anchor_x_ = 0, anchor_y_ = 0;
    ScreenArea region_;
};
