/*
 * Picks a window by a single button press. The constructor lets one press through the frozen
 * pointer, take receives it, and read_picked_geometry settles the pick as picked or window_gone.
 */
#include "window_pick.h"

#include <cstdio>

#include "log.h"

WindowPick::WindowPick(Display *display) : ScreenPick(display, "window", ButtonPressMask, GrabModeSync)
{
    if (state() == PickState::pointer_held)
        return;
    // The synchronous grab freezes the pointer; let exactly one press through.
    XAllowEvents(display, SyncPointer, CurrentTime);
    // Left in Xlib's buffer, the request would not reach the server and the pointer would stay
    // frozen.
    XFlush(display);
}

void WindowPick::take(XEvent &event)
{
    if (event.type == ButtonPress)
        read_picked_geometry(event.xbutton.subwindow != None ? event.xbutton.subwindow : root());
}

void WindowPick::read_picked_geometry(Window window)
{
    Window geometry_root;
    int x, y;
    unsigned width, height, border, depth;
    if (!XGetGeometry(display(), window, &geometry_root, &x, &y, &width, &height, &border, &depth)) {
        log_fixed(LogLevel::error, "Failed to get geometry of the selected window\n");
        decide(PickState::window_gone);
        return;
    }
    // Filled before the state changes, so that a pick in state picked has its window.
    picked_ = {window, x, y, static_cast<int>(width), static_cast<int>(height)};
    decide(PickState::picked);
}
