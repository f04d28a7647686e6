#include "region_pick.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr unsigned kDragEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

// The smallest side a recording can have: its size is made even.
constexpr int kMinimumSide = 2;

// Thick enough to be seen on any content, thin enough to hide little of it.
constexpr int kOutlineWidth = 2;

// A red that stands out from most desktops, or white where no colour can be had.
unsigned long outline_pixel(Display *display)
{
    int screen = DefaultScreen(display);
    XColor colour{};
    colour.red = 0xffff;
    colour.green = 0x3000;
    colour.blue = 0x3000;
    if (XAllocColor(display, DefaultColormap(display, screen), &colour))
        return colour.pixel;
    return WhitePixel(display, screen);
}

}  // namespace

RegionOutline::RegionOutline(Display *display, Window root) : display_(display)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = outline_pixel(display);
    for (Window &side : sides_) {
        side = XCreateWindow(display_, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attributes);
    }
}

RegionOutline::~RegionOutline()
{
    for (Window side : sides_)
        XDestroyWindow(display_, side);
    // The recording's first grab must not find the outline on the screen.
    XSync(display_, False);
}

void RegionOutline::show(const ScreenArea &r)
{
    const int w = kOutlineWidth;
    const XRectangle sides[] = {
        {static_cast<short>(r.x - w), static_cast<short>(r.y - w), static_cast<unsigned short>(r.width + 2 * w),
         static_cast<unsigned short>(w)},
        {static_cast<short>(r.x - w), static_cast<short>(r.y + r.height), static_cast<unsigned short>(r.width + 2 * w),
         static_cast<unsigned short>(w)},
        {static_cast<short>(r.x - w), static_cast<short>(r.y), static_cast<unsigned short>(w),
         static_cast<unsigned short>(std::max(r.height, 1))},
        {static_cast<short>(r.x + r.width), static_cast<short>(r.y), static_cast<unsigned short>(w),
         static_cast<unsigned short>(std::max(r.height, 1))},
    };
    for (size_t i = 0; i < sides_.size(); ++i)
        XMoveResizeWindow(display_, sides_[i], sides[i].x, sides[i].y, sides[i].width, sides[i].height);
    if (!shown_) {
        for (Window side : sides_)
            XMapRaised(display_, side);
        shown_ = true;
    }
    XFlush(display_);
}

void RegionOutline::hide()
{
    if (!shown_)
        return;
    for (Window side : sides_)
        XUnmapWindow(display_, side);
    shown_ = false;
    XFlush(display_);
}

RegionPick::RegionPick(Display *display)
    : ScreenPick(display, "region", kDragEvents, GrabModeAsync), outline_(display, root())
{
    XFlush(display);
}

// The rectangle between the press and (x, y), on the screen.
ScreenArea RegionPick::dragged_to(int x, int y) const
{
    Display *display = this->display();
    int screen = DefaultScreen(display);
    int left = std::clamp(std::min(anchor_x_, x), 0, DisplayWidth(display, screen));
    int top = std::clamp(std::min(anchor_y_, y), 0, DisplayHeight(display, screen));
    int right = std::clamp(std::max(anchor_x_, x), 0, DisplayWidth(display, screen));
    int bottom = std::clamp(std::max(anchor_y_, y), 0, DisplayHeight(display, screen));
    return {left, top, right - left, bottom - top};
}

// A release where the drag began (a click), or one that leaves a rectangle too
// thin to record, picks nothing: the user may drag again.
void RegionPick::take(XEvent &event)
{
    if (event.type == ButtonPress && button_ == 0) {
        button_ = event.xbutton.button;
        anchor_x_ = event.xbutton.x_root;
        anchor_y_ = event.xbutton.y_root;
        return;
    }
    if (button_ == 0)
        return;
    if (event.type == MotionNotify) {
        // Only the latest position matters; older ones still queued are skipped.
        while (XCheckTypedWindowEvent(display(), root(), MotionNotify, &event)) {
        }
        ScreenArea dragged = dragged_to(event.xmotion.x_root, event.xmotion.y_root);
        if (dragged.width > 0 && dragged.height > 0)
            outline_.show(dragged);
        else
            outline_.hide();
        return;
    }
    if (event.type == ButtonRelease && event.xbutton.button == button_) {
        button_ = 0;
        outline_.hide();
        ScreenArea dragged = dragged_to(event.xbutton.x_root, event.xbutton.y_root);
        if (dragged.width >= kMinimumSide && dragged.height >= kMinimumSide) {
            region_ = dragged;
            decide(PickState::picked);
        }
    }
}
