#include "hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <utility>

#include "log.h"

namespace {

// Catches the protocol errors of one connection for as long as it lives, the
// length of a synchronous request; every other connection's errors go on to
// the handler installed before, which another thread (the screen worker's
// connection) may meet meanwhile.
class ErrorTrap {
public:
    explicit ErrorTrap(Display *display)
    {
        error_code_.store(0, std::memory_order_relaxed);
        trapped_.store(display, std::memory_order_release);
        previous_.store(XSetErrorHandler(on_error), std::memory_order_release);
    }
    ~ErrorTrap()
    {
        XSetErrorHandler(previous_.load(std::memory_order_acquire));
        trapped_.store(nullptr, std::memory_order_release);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // The last error met on the connection, or 0.
    int error_code() const { return error_code_.load(std::memory_order_relaxed); }

private:
    static int on_error(Display *display, XErrorEvent *event)
    {
        if (display == trapped_.load(std::memory_order_acquire)) {
            error_code_.store(event->error_code, std::memory_order_relaxed);
            return 0;
        }
        XErrorHandler previous = previous_.load(std::memory_order_acquire);
        return previous ? previous(display, event) : 0;
    }

    static inline std::atomic<Display *> trapped_{nullptr};
    static inline std::atomic<int> error_code_{0};
    static inline std::atomic<XErrorHandler> previous_{nullptr};
};

struct ModifierMapDeleter {
    void operator()(XModifierKeymap *map) const { XFreeModifiermap(map); }
};
using ModifierMapPtr = std::unique_ptr<XModifierKeymap, ModifierMapDeleter>;

// The modifier bit that the key of `symbol` sets on this keyboard, or 0 when
// no modifier carries it.
unsigned modifier_of(Display *display, const XModifierKeymap &map, KeySym symbol)
{
    KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0)
        return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int slot = 0; slot < map.max_keypermod; ++slot) {
            if (map.modifiermap[modifier * map.max_keypermod + slot] == code)
                return 1u << modifier;
        }
    }
    return 0;
}

// Every combination of the given lock bits, the empty one first.
std::vector<unsigned> combinations_of(std::vector<unsigned> locks)
{
    std::erase(locks, 0u);
    std::sort(locks.begin(), locks.end());
    locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
    std::vector<unsigned> combinations{0};
    for (unsigned lock : locks) {
        size_t count = combinations.size();
        for (size_t i = 0; i < count; ++i)
            combinations.push_back(combinations[i] | lock);
    }
    return combinations;
}

}  // namespace

std::unique_ptr<Hotkeys> Hotkeys::grab(std::vector<Hotkey> hotkeys)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        log_message(LogLevel::error, "shortcuts", "Could not open X display for the shortcuts\n");
        return nullptr;
    }
    std::unique_ptr<Hotkeys> grabbed(new (std::nothrow) Hotkeys(display, std::move(hotkeys)));
    if (!grabbed) {
        XCloseDisplay(display);
        return nullptr;
    }
    grabbed->grab_all();
    grabbed->watch_ = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, on_readable, grabbed.get());
    return grabbed;
}

Hotkeys::Hotkeys(Display *display, std::vector<Hotkey> hotkeys) : display_(display), root_(DefaultRootWindow(display))
{
    for (const Hotkey &hotkey : hotkeys)
        grabbed_.push_back({hotkey});
    // Without it a held key repeats as release and press pairs, and a held
    // shortcut would start and stop a recording over and over. A server
    // without the keyboard extension leaves that to the user's fingers.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
}

Hotkeys::~Hotkeys()
{
    if (watch_)
        g_source_remove(watch_);
    // Closing the connection releases its grabs.
    XCloseDisplay(display_);
}

std::vector<std::string> Hotkeys::taken() const
{
    std::vector<std::string> names;
    for (const Grabbed &grabbed : grabbed_) {
        if (grabbed.taken)
            names.emplace_back(grabbed.hotkey.name);
    }
    return names;
}

// Also after the keyboard's mapping has changed: keys and modifier bits may
// have moved, so everything is given up and grabbed anew.
void Hotkeys::grab_all()
{
    XUngrabKey(display_, AnyKey, AnyModifier, root_);
    pressed_ = nullptr;
    ModifierMapPtr map(XGetModifierMapping(display_));
    unsigned alt = map ? modifier_of(display_, *map, XK_Alt_L) : 0;
    modifiers_ = ControlMask | ShiftMask | (alt ? alt : Mod1Mask);
    if (map) {
        locks_ = combinations_of(
            {LockMask, modifier_of(display_, *map, XK_Num_Lock), modifier_of(display_, *map, XK_Scroll_Lock)});
    } else {
        locks_ = combinations_of({LockMask});
    }
    // A lock that shares its bit with Ctrl, Alt or Shift would make a grab of
    // the shortcut itself.
    std::erase_if(locks_, [this](unsigned locks) { return (locks & modifiers_) != 0; });
    for (Grabbed &grabbed : grabbed_)
        grab(grabbed);
}

// The grab of every combination is one synchronous round trip, so that the
// BadAccess of a shortcut that another client holds is seen here.
void Hotkeys::grab(Grabbed &grabbed)
{
    grabbed.code = 0;
    grabbed.taken = false;
    KeyCode code = XKeysymToKeycode(display_, grabbed.hotkey.key);
    if (code == 0) {
        log_message(LogLevel::warning, "shortcuts", "No key gives %s on this keyboard\n", grabbed.hotkey.name);
        return;
    }
    ErrorTrap trap(display_);
    for (unsigned locks : locks_)
        XGrabKey(display_, code, modifiers_ | locks, root_, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    if (trap.error_code() == 0) {
        grabbed.code = code;
        return;
    }
    // Half a shortcut would work only with some locks lit: give up what was
    // had. (A release affects only this connection's own grabs.)
    for (unsigned locks : locks_)
        XUngrabKey(display_, code, modifiers_ | locks, root_);
    XSync(display_, False);
    grabbed.taken = trap.error_code() == BadAccess;
    if (grabbed.taken)
        log_message(LogLevel::warning, "shortcuts", "%s is taken by another program\n", grabbed.hotkey.name);
    else
        log_message(LogLevel::error, "shortcuts", "Could not grab %s (X error %d)\n", grabbed.hotkey.name,
                    trap.error_code());
}

gboolean Hotkeys::on_readable(gint, GIOCondition condition, gpointer self)
{
    auto *hotkeys = static_cast<Hotkeys *>(self);
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        hotkeys->watch_ = 0;
        return G_SOURCE_REMOVE;
    }
    hotkeys->take_events();
    return G_SOURCE_CONTINUE;
}

void Hotkeys::take_events()
{
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        take(event);
    }
}

// A shortcut acts when its key is released: by then the keyboard grab that
// its press set off has ended, so what it starts (a window pick, a region
// drag) can grab the keyboard in turn.
void Hotkeys::take(XEvent &event)
{
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request != MappingPointer)
            grab_all();
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease)
        return;
    auto match = std::find_if(grabbed_.begin(), grabbed_.end(), [&](const Grabbed &grabbed) {
        return grabbed.code != 0 && grabbed.code == event.xkey.keycode;
    });
    if (match == grabbed_.end())
        return;
    if (event.type == KeyPress) {
        pressed_ = &*match;
        return;
    }
    if (std::exchange(pressed_, nullptr) == &*match)
        match->hotkey.action();
}

std::string hotkeys_taken_message(const std::vector<std::string> &taken)
{
    if (taken.empty())
        return {};
    std::string names = taken.front();
    for (size_t i = 1; i < taken.size(); ++i)
        names += (i + 1 == taken.size() ? " and " : ", ") + taken[i];
    if (taken.size() == 1)
        return names + " is taken by another program: use the window's button";
    return names + " are taken by other programs: use the window's buttons";
}
