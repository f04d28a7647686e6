// A window's own pixels, whatever covers it: through the Composite extension
// the window is kept in an off-screen pixmap of its own for as long as it is
// recorded, and the grabs read that pixmap instead of the screen. X Damage
// says when the window has drawn anything since the last grab, so that an
// unchanged window is not read again.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <memory>

class WindowContents {
public:
    // Null when the server lacks Composite (0.2 or later, for naming the
    // pixmap) or Damage; the caller then grabs the window's place on the
    // screen. The requests are not waited for: a caller that watches the
    // connection's errors syncs and drops the object on one.
    static std::unique_ptr<WindowContents> redirect(Display *display, Window window);
    // Ends the redirection; the server also ends it when the connection
    // closes, so a process that dies never leaves the window redirected.
    ~WindowContents();
    WindowContents(const WindowContents &) = delete;
    WindowContents &operator=(const WindowContents &) = delete;

    // Takes the window's state as a geometry refresh read it. The pixmap
    // that holds the window is named anew after the window was resized or
    // mapped again: the server makes it anew then.
    void follow(const XWindowAttributes &attributes);

    // The pixmap holding the window's contents at its current size, or
    // None while the window is not viewable.
    Drawable pixmap() const { return pixmap_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The width of the window's border, around its inside in the pixmap.
    int border() const { return border_; }

    // Whether the window drew anything since the last call (the first call
    // and one after a new pixmap say yes). The damage is taken away before
    // the caller grabs, so that what the window draws during the grab is
    // reported again.
    bool take_changes();

    // A grab from the pixmap failed: the window was unmapped or resized
    // before this object heard of it. The pixmap is named anew at the next
    // refresh that finds the window viewable.
    void forget_pixmap();

private:
    WindowContents(Display *display, Window window, Damage damage, int damage_event);
    void release_pixmap();
    void name_pixmap();

    Display *display_;
    Window window_;
    Damage damage_;
    int damage_event_;  // event type of a DamageNotify
    Pixmap pixmap_ = None;
    int width_ = 0, height_ = 0;
    int border_ = 0;
    bool fresh_ = true;  // nothing grabbed from this pixmap yet
};
