#pragma once

#include <X11/Xlib.h>

// What every pick made with the mouse over the whole screen shares, whatever
// it picks (a window, a region): a crosshair on the root window, the pointer
// grabbed for the pick's events, the keyboard grabbed so that Escape ends the
// pick and no other client sees it, and the feeding of events, either
// blocking until the pick is decided or from the caller's event loop when the
// connection has something to read. It runs on an X connection that the
// caller lends it.

// What a pick has come to.
enum class PickState {
    waiting,       // not decided yet
    picked,        // the user chose; the pick tells what
    cancelled,     // Escape was pressed
    pointer_held,  // another client holds the pointer: the pick could not begin
    window_gone,   // the pressed window vanished before its geometry could be read
};

// One pick. The crosshair and the grabs last as long as the object: they end,
// and reach the server, when it is destroyed, whatever the pick came to.
class ScreenPick {
public:
    virtual ~ScreenPick();
    ScreenPick(const ScreenPick &) = delete;
    ScreenPick &operator=(const ScreenPick &) = delete;

    PickState state() const { return state_; }

    // Takes the events that have arrived, without waiting for more.
    PickState take_events();

    // Waits until the pick is decided.
    PickState wait();

protected:
    // Shows the crosshair and grabs the pointer for `pointer_events` and the
    // keyboard. GrabModeSync as `pointer_mode` freezes the pointer until the
    // pick lets events through. A pointer that cannot be grabbed decides the
    // pick at once (pointer_held); a keyboard that cannot be grabbed only
    // leaves Escape without effect. `subject` names the pick in the messages
    // on standard error ("window", "region").
    ScreenPick(Display *display, const char *subject, unsigned pointer_events, int pointer_mode);

    // One of the pick's pointer events, or a key other than Escape.
    virtual void take(XEvent &event) = 0;

    Display *display() const { return display_; }
    Window root() const { return root_; }
    void decide(PickState state) { state_ = state; }

private:
    void take_any(XEvent &event);

    Display *display_;
    Window root_;
    Cursor cursor_;
    long events_;
    bool pointer_grabbed_ = false;
    bool keyboard_grabbed_ = false;
    PickState state_ = PickState::waiting;
};
