#pragma once

#include <X11/Xlib.h>

// What every pick made with the mouse over the whole screen shares, whatever
// it picks: a crosshair on the root window, the pointer grabbed for the
// pick's events, and the keyboard grabbed so that Escape ends the pick and no
// other client sees it. It runs on an X connection that the caller lends it.

// What a pick has come to.
enum class PickState {
    waiting,       // not decided yet
    picked,        // the user chose; the pick tells what
    cancelled,     // Escape was pressed
    pointer_held,  // another client holds the pointer: the pick could not begin
};

// The crosshair and the grabs last as long as the object: they end, and reach
// the server, when it is destroyed.
class PickGrab {
public:
    // `subject` names the pick in the messages on standard error ("window",
    // "region"). `pointer_events` are the pointer events the pick takes;
    // `pointer_mode` GrabModeSync freezes the pointer until the pick lets
    // events through. A keyboard that cannot be grabbed only leaves Escape
    // without effect.
    PickGrab(Display *display, const char *subject, unsigned pointer_events, int pointer_mode);
    ~PickGrab();
    PickGrab(const PickGrab &) = delete;
    PickGrab &operator=(const PickGrab &) = delete;

    bool pointer_grabbed() const { return pointer_grabbed_; }
    Display *display() const { return display_; }
    Window root() const { return root_; }

    // The next of the pick's events on the root window: a pointer event it
    // grabbed for, or a key press. Without `wait`, false when none has come.
    bool next_event(XEvent *event, bool wait);

    static bool is_escape(XEvent &event);

private:
    Display *display_;
    Window root_;
    Cursor cursor_;
    long events_;
    bool pointer_grabbed_ = false;
    bool keyboard_grabbed_ = false;
};
