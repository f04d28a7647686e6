#pragma once

#include <X11/Xlib.h>

// Picking the window to record with the mouse: a crosshair over the whole
// screen, the pointer and the keyboard grabbed on the root window, the window
// under the first button press reported with its position and size, and
// Escape ending the pick with no window. It runs on an X connection that the
// caller lends it, either blocking until the pick is decided or fed from the
// caller's event loop when the connection has something to read.

// What a pick has come to.
enum class PickState {
    waiting,       // no press and no Escape yet
    picked,        // a window was pressed on; picked() tells which
    cancelled,     // Escape was pressed
    pointer_held,  // another client holds the pointer: the pick could not begin
    window_gone,   // the pressed window vanished before its geometry could be read
};

// The window under the press: the root's child there (under a reparenting
// window manager, the frame around the application's window), or the root
// itself over the bare desktop. Position relative to its parent, inside size.
struct PickedWindow {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// One pick. The crosshair and the grabs last as long as the object: they end,
// and reach the server, when it is destroyed, whatever the pick came to.
class WindowPick {
public:
    // Shows the crosshair and grabs the pointer and the keyboard. A pointer
    // that cannot be grabbed decides the pick at once (pointer_held); a
    // keyboard that cannot be grabbed only leaves Escape without effect.
    // Failures are reported on standard error.
    explicit WindowPick(Display *display);
    ~WindowPick();
    WindowPick(const WindowPick &) = delete;
    WindowPick &operator=(const WindowPick &) = delete;

    PickState state() const { return state_; }
    const PickedWindow &picked() const { return picked_; }

    // Takes the events that have arrived, without waiting for more.
    PickState take_events();

    // Waits until the pick is decided.
    PickState wait();

private:
    void take(XEvent &event);
    void read_picked_geometry(Window window);

    Display *display_;
    Window root_;
    Cursor cursor_;
    bool pointer_grabbed_ = false;
    bool keyboard_grabbed_ = false;
    PickState state_ = PickState::waiting;
    PickedWindow picked_;
};
