#include "pick_grab.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <cstdio>

PickGrab::PickGrab(Display *display, const char *subject, unsigned pointer_events, int pointer_mode)
    : display_(display), root_(RootWindow(display, DefaultScreen(display))),
      cursor_(XCreateFontCursor(display, XC_crosshair)), events_(static_cast<long>(pointer_events) | KeyPressMask)
{
    XDefineCursor(display_, root_, cursor_);
    if (XGrabPointer(display_, root_, False, pointer_events, pointer_mode, GrabModeAsync, None, cursor_, CurrentTime) !=
        GrabSuccess) {
        fprintf(stderr, "Could not grab pointer for %s selection\n", subject);
        return;
    }
    pointer_grabbed_ = true;
    // Key events then come to the root window of this connection, and no
    // other client sees the Escape that ends the pick.
    keyboard_grabbed_ = XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (!keyboard_grabbed_)
        fprintf(stderr, "Could not grab the keyboard: Escape does not cancel the %s pick\n", subject);
}

PickGrab::~PickGrab()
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

bool PickGrab::next_event(XEvent *event, bool wait)
{
    if (wait) {
        XWindowEvent(display_, root_, events_, event);
        return true;
    }
    return XCheckWindowEvent(display_, root_, events_, event);
}

bool PickGrab::is_escape(XEvent &event)
{
    return event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape;
}
