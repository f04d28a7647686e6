#include "screen_pick.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <cstdio>

#include "log.h"

ScreenPick::ScreenPick(Display *display, const char *subject, unsigned pointer_events, int pointer_mode)
    : display_(display), root_(RootWindow(display, DefaultScreen(display))),
      cursor_(XCreateFontCursor(display, XC_crosshair)), events_(static_cast<long>(pointer_events) | KeyPressMask)
{
    XDefineCursor(display_, root_, cursor_);
    if (XGrabPointer(display_, root_, False, pointer_events, pointer_mode, GrabModeAsync, None, cursor_, CurrentTime) !=
        GrabSuccess) {
        log_fixed(LogLevel::error, "Could not grab pointer for %s selection\n", subject);
        state_ = PickState::pointer_held;
        return;
    }
    pointer_grabbed_ = true;
    // Key events then come to the root window of this connection, and no
    // other client sees the Escape that ends the pick.
    keyboard_grabbed_ = XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (!keyboard_grabbed_)
        log_message(LogLevel::warning, "pick", "Could not grab the keyboard: Escape does not cancel the %s pick\n",
                    subject);
}

ScreenPick::~ScreenPick()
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

PickState ScreenPick::take_events()
{
    XEvent event;
    while (state_ == PickState::waiting && XCheckWindowEvent(display_, root_, events_, &event))
        take_any(event);
    return state_;
}

PickState ScreenPick::wait()
{
    XEvent event;
    while (state_ == PickState::waiting) {
        XWindowEvent(display_, root_, events_, &event);
        take_any(event);
    }
    return state_;
}

void ScreenPick::take_any(XEvent &event)
{
    if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape)
        state_ = PickState::cancelled;
    else
        take(event);
}
