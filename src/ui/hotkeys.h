#pragma once

#include <X11/Xlib.h>
#include <glib.h>

#include <memory>
#include <string>
#include <vector>

// Shortcuts that reach the program wherever the keyboard focus is. Each is
// grabbed on the root window, on an X connection of its own that the GLib
// main loop watches, under every combination of Caps Lock, Num Lock and
// Scroll Lock, so that a lit lock does not disable it. Main thread only.

struct Hotkey {
    const char *name;  // as the user reads it: "Ctrl+Alt+Shift+R"
    KeySym key;        // pressed together with Ctrl, Alt and Shift
    void (*action)();  // runs from the main loop when the key is released
};

class Hotkeys {
public:
    // Opens the connection and grabs every shortcut; null when no connection
    // opens (said on standard error). A shortcut that another client holds
    // already is left to it and listed in taken().
    static std::unique_ptr<Hotkeys> grab(std::vector<Hotkey> hotkeys);

    // Ungrabs everything and closes the connection.
    ~Hotkeys();
    Hotkeys(const Hotkeys &) = delete;
    Hotkeys &operator=(const Hotkeys &) = delete;

    // The names of the shortcuts that this program goes without.
    std::vector<std::string> taken() const;

private:
    struct Grabbed {
        Hotkey hotkey;
        KeyCode code = 0;    // 0: not held by this program
        bool taken = false;  // another client holds it
    };

    Hotkeys(Display *display, std::vector<Hotkey> hotkeys);
    void grab_all();
    void grab(Grabbed &grabbed);
    void take_events();
    void take(XEvent &event);
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

    Display *display_;
    Window root_;
    unsigned modifiers_ = 0;            // Ctrl, Alt and Shift on this keyboard
    std::vector<unsigned> locks_;       // every combination of the lock modifiers, none included
    std::vector<Grabbed> grabbed_;      // one per shortcut, in the order given
    const Grabbed *pressed_ = nullptr;  // the shortcut whose key is down
    guint watch_ = 0;                   // the main loop's watch of the connection
};

// The status line's word on shortcuts that other programs hold, such as
// "Ctrl+Alt+Shift+R is taken by another program: use the window's button";
// empty when none is.
std::string hotkeys_taken_message(const std::vector<std::string> &taken);
