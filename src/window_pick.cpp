#include "window_pick.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <cstdio>

namespace {

constexpr long kPickEvents = ButtonPressMask | KeyPressMask;

bool is_escape(XKeyEvent &key)
{
    return XLookupKeysym(&key, 0) == XK_Escape;
}

}  // namespace

WindowPick::WindowPick(Display *display)
    : display_(display), root_(RootWindow(display, DefaultScreen(display))),
      cursor_(XCreateFontCursor(display, XC_crosshair))
{
    XDefineCursor(display_, root_, cursor_);
    if (XGrabPointer(display_, root_, False, ButtonPressMask, GrabModeSync, GrabModeAsync, None, cursor_,
                     CurrentTime) != GrabSuccess) {
        fprintf(stderr, "Could not grab pointer for window selection\n");
        state_ = PickState::pointer_held;
        return;
    }
    pointer_grabbed_ = true;
    // Key events then come to the root window of this connection, and no
    // other client sees the Escape that ends the pick.
    keyboard_grabbed_ = XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (!keyboard_grabbed_)
        fprintf(stderr, "Could not grab the keyboard: Escape does not cancel the window pick\n");
    // The synchronous grab freezes the pointer; let exactly one press through.
    XAllowEvents(display_, SyncPointer, CurrentTime);
    XFlush(display_);
}

WindowPick::~WindowPick()
{
    if (keyboard_grabbed_)
        XUngrabKeyboard(display_, CurrentTime);
    if (pointer_grabbed_)
        XUngrabPointer(display_, CurrentTime);
    XUndefineCursor(display_, root_);
    XFreeCursor(display_, cursor_);
    // The caller may keep the connection open for a while: the crosshair and
    // the grabs end now, not when it closes.
    XSync(display_, False);
}

PickState WindowPick::take_events()
{
    XEvent event;
    while (state_ == PickState::waiting && XCheckWindowEvent(display_, root_, kPickEvents, &event))
        take(event);
    return state_;
}

PickState WindowPick::wait()
{
    XEvent event;
    while (state_ == PickState::waiting) {
        XWindowEvent(display_, root_, kPickEvents, &event);
        take(event);
    }
    return state_;
}

void WindowPick::take(XEvent &event)
{
    if (event.type == KeyPress) {
        if (is_escape(event.xkey))
            state_ = PickState::cancelled;
        return;
    }
    if (event.type == ButtonPress)
        read_picked_geometry(event.xbutton.subwindow != None ? event.xbutton.subwindow : root_);
}

void WindowPick::read_picked_geometry(Window window)
{
    Window geometry_root;
    int x, y;
    unsigned width, height, border, depth;
    if (!XGetGeometry(display_, window, &geometry_root, &x, &y, &width, &height, &border, &depth)) {
        fprintf(stderr, "Failed to get geometry of the selected window\n");
        state_ = PickState::window_gone;
        return;
    }
    picked_ = {window, x, y, static_cast<int>(width), static_cast<int>(height)};
    state_ = PickState::picked;
}
