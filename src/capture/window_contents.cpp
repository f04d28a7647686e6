/*
 * Keeps one window redirected into an off-screen pixmap and tracks whether its contents have
 * changed. redirect checks both extensions before it asks for anything, then hands out the object
 * that owns the redirection and the damage. Each geometry refresh goes through follow, which names
 * or releases the pixmap, so pixmap() gives None until follow has seen the window viewable. Naming
 * a pixmap sets fresh_, and take_changes reports that just as it reports a damage event.
 */
#include "window_contents.h"

#include <X11/extensions/Xcomposite.h>

#include <new>

namespace {

bool has_composite_pixmaps(Display *display)
{
    // Any major version from 1 up passes whatever its minor: 1.0 is accepted, 0.1 is not.
    int event_base, error_base, major = 0, minor = 0;
    return XCompositeQueryExtension(display, &event_base, &error_base) &&
           XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
}

}  // namespace

std::unique_ptr<WindowContents> WindowContents::redirect(Display *display, Window window)
{
    int damage_event, damage_error;
    if (!has_composite_pixmaps(display) || !XDamageQueryExtension(display, &damage_event, &damage_error))
        return nullptr;
    // Automatic: the server goes on showing the window on the screen, and a
    // compositing manager's own redirection of it stays as it is.
    XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
    Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    // With nothrow a failed allocation comes back as null, so that the two requests already made
    // can be undone below.
    std::unique_ptr<WindowContents> contents(new (std::nothrow)
                                                 WindowContents(display, window, damage, damage_event + XDamageNotify));
    if (!contents) {
        XDamageDestroy(display, damage);
        XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
    }
    return contents;
}

WindowContents::WindowContents(Display *display, Window window, Damage damage, int damage_event)
    : display_(display), window_(window), damage_(damage), damage_event_(damage_event)
{}

WindowContents::~WindowContents()
{
    release_pixmap();
    XDamageDestroy(display_, damage_);
    XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
    XFlush(display_);
}

void WindowContents::release_pixmap()
{
    if (pixmap_ != None)
        XFreePixmap(display_, pixmap_);
    // None marks that nothing is held, so that a second release does not free the same pixmap
    // twice.
    pixmap_ = None;
}

void WindowContents::name_pixmap()
{
    release_pixmap();
    pixmap_ = XCompositeNameWindowPixmap(display_, window_);
    fresh_ = true;
}

void WindowContents::follow(const XWindowAttributes &attributes)
{
    const bool viewable = attributes.map_state == IsViewable;
    // The border is part of the pixmap: it holds the window from the outer
    // edge of its border.
    const int width = attributes.width + 2 * attributes.border_width;
    // An inside of 800 by 600 with a border of 2 gives 804 by 604.
    const int height = attributes.height + 2 * attributes.border_width;
    if (!viewable)
        release_pixmap();
    else if (pixmap_ == None || width != width_ || height != height_)
        name_pixmap();
    width_ = width;
    height_ = height;
    border_ = attributes.border_width;
}

bool WindowContents::take_changes()
{
    bool changed = fresh_;
    fresh_ = false;
    XEvent event;
    // Empties the queue of this window's damage events, so that one drawing is not reported again
    // by the next call.
    while (XCheckTypedWindowEvent(display_, window_, damage_event_, &event))
        changed = true;
    // At the NonEmpty level the server sends an event only when the damage goes from empty to
    // non-empty; without this step later drawing would go unreported.
    if (changed)
        XDamageSubtract(display_, damage_, None, None);
    return changed;
}

void WindowContents::forget_pixmap()
{
    release_pixmap();
}
