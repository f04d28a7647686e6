/*
 * Turns XInput 2 raw events into click rings and key labels blended straight into the frame's
 * pixels. Each draw() first empties the connection's queue of these events into two lists of timed
 * presses, then draws what the lists show at the grab's time. Modifier keys make no label of their
 * own but are remembered for the next key's. Label text is rendered by the X server and kept as
 * masks, so a repeated label needs no new round trip. The connection must stay open until the
 * destructor has run.
 */
#include "input_overlay.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>

#include "log.h"

namespace {

// A label's font: bold enough to read in a scaled-down video; the server's
// own "fixed" where that one is missing.
constexpr const char *kLabelFonts[] = {"-misc-fixed-bold-r-normal--13-*-*-*-c-*-iso8859-1", "fixed"};
// Labels shown at once, the newest last.
constexpr size_t kMostLabels = 6;
// Beyond this many texts the masks are made afresh.
constexpr size_t kMostMasks = 64;
// The server's clock and ours agree within this much, or are not the same clock.
constexpr int64_t kSameClockMs = 10000;

struct Colour {
    unsigned char red, green, blue;
};
// Left, middle and right, apart from each other and from most screens.
constexpr Colour kButtonColours[] = {{255, 210, 0}, {0, 220, 120}, {0, 150, 255}};

// Once for the process, however many recordings start.
void say_input_missing_once()
{
    static std::once_flag said;
    std::call_once(said, [] {
        log_message(LogLevel::warning, "recorder",
                    "The X server has no XInput 2: clicks and keys are not shown in the recording\n");
    });
}

// The server stamps events in milliseconds of its monotonic clock, cut to
// 32 bits; on a server elsewhere the event counts as coming now.
int64_t event_time_ns(Time server_ms, int64_t now_ns)
{
    // Both clocks are cut to 32 bits and subtracted as such, so the difference survives the wrap
    // after about 49.7 days: a stamp of 4294967290 against a now of 4 gives an age of 10 ms. A
    // negative age, an event slightly ahead of now, is kept too.
    const auto now_ms = static_cast<uint32_t>(now_ns / 1000000);
    const auto age_ms = static_cast<int32_t>(now_ms - static_cast<uint32_t>(server_ms));
    if (age_ms < -kSameClockMs || age_ms > kSameClockMs)
        return now_ns;
    return now_ns - static_cast<int64_t>(age_ms) * 1000000;
}

// Marks grow with the frame, so that they read the same in any size.
int mark_scale(const FrameArea &area)
{
    // Whole steps only: 1080 rows give 2, 2160 give 5, and anything under 800 gives 1.
    return std::max(1, (area.bottom - area.top) / 400);
}

unsigned char mix(unsigned char over, unsigned char under, double opacity)
{
    // The opacity must lie in 0 to 1 for the result to fit a byte: 255 over 55 at 0.5 gives 155.
    return static_cast<unsigned char>(std::lround(over * opacity + under * (1.0 - opacity)));
}

void blend_pixel(const FrameArea &area, int x, int y, Colour colour, double opacity)
{
    // Rings and labels are drawn without clipping of their own, so this test is what keeps them
    // inside the pixel buffer.
    if (x < area.left || x >= area.right || y < area.top || y >= area.bottom)
        return;
    unsigned char *pixel =
        area.pixels + static_cast<size_t>(y) * area.stride + static_cast<size_t>(x) * area.layout.bytes_per_pixel;
    pixel[area.layout.red] = mix(colour.red, pixel[area.layout.red], opacity);
    pixel[area.layout.green] = mix(colour.green, pixel[area.layout.green], opacity);
    pixel[area.layout.blue] = mix(colour.blue, pixel[area.layout.blue], opacity);
}

// A ring that widens as it fades.
void draw_ring(const FrameArea &area, int cx, int cy, int scale, Colour colour, double opacity)
{
    // The radius grows from 12 to 20 times the scale as the opacity falls. At scale 2 and opacity
    // 0.5 it is 32 with a half width of 3, so pixels 29 to 35 away from the centre are coloured.
    const double radius = (12.0 + 8.0 * (1.0 - opacity)) * scale, half_width = 1.5 * scale;
    const int reach = static_cast<int>(std::ceil(radius + half_width));
    for (int y = cy - reach; y <= cy + reach; ++y)
        for (int x = cx - reach; x <= cx + reach; ++x) {
            const double distance = std::hypot(x - cx, y - cy);
            if (std::fabs(distance - radius) <= half_width)
                blend_pixel(area, x, y, colour, opacity);
        }
}

// The font's Latin-1 for the labels' UTF-8 (their only other letter is "×").
std::string latin1(const std::string &utf8)
{
    std::string out;
    // Lead byte 0xc2 or 0xc3 means a two-byte letter, and the extra ++i consumes its second byte.
    // "×" is 0xc3 0x97, and 0x97 + 0x40 = 0xd7, its Latin-1 code.
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == 0xc3 && i + 1 < utf8.size()) {
            out += static_cast<char>(static_cast<unsigned char>(utf8[++i]) + 0x40);
        } else if (byte == 0xc2 && i + 1 < utf8.size()) {
            out += utf8[++i];
        } else {
            out += utf8[i];
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<InputOverlay> InputOverlay::create(Display *display, Window root, bool clicks, bool keys)
{
    // The versions go in as what this client asks for, 2.2, and the server overwrites them with
    // its answer.
    int opcode, event, error, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        say_input_missing_once();
        return nullptr;
    }
    // The constructor is private, which rules out make_unique. A failed allocation gives null as
    // well, which the caller already handles.
    return std::unique_ptr<InputOverlay>(new (std::nothrow) InputOverlay(display, root, opcode, clicks, keys));
}

InputOverlay::InputOverlay(Display *display, Window root, int opcode, bool clicks, bool keys)
    : display_(display), root_(root), xcb_(XGetXCBConnection(display)), opcode_(opcode), clicks_(clicks), keys_(keys)
{
    // Raw events are delivered only to a selection on the root window. Unwanted kinds stay
    // unselected, so with clicks alone no key ever arrives. The first font that loads is kept; if
    // none does, font_ stays null and no labels are drawn.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (clicks_)
        XISetMask(bits, XI_RawButtonPress);
    if (keys_) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        for (const char *name : kLabelFonts)
            if ((font_ = XLoadQueryFont(display_, name)))
                break;
    }
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, root_, &mask, 1);
}

InputOverlay::~InputOverlay()
{
    // An empty mask ends the selection; otherwise events would go on queueing on a connection that
    // lives on.
    XIEventMask mask{XIAllMasterDevices, 0, nullptr};
    XISelectEvents(display_, root_, &mask, 1);
    if (font_)
        XFreeFont(display_, font_);
}

// Costs a round trip for each click, through the xcb side of the same connection.
void InputOverlay::note_button(int button, int64_t time_ns)
{
    // Scrolling comes as buttons 4 to 7: not a click.
    if (button < 1 || button > 3)
        return;
    // The pointer does not move far within a frame, and the press itself
    // carries no position.
    xcb_query_pointer_reply_t *where = xcb_query_pointer_reply(xcb_, xcb_query_pointer(xcb_, root_), nullptr);
    if (!where)
        return;
    // On another screen the reply's coordinates do not refer to this root. The button kept here is
    // 1 to 3, which draw_rings relies on.
    if (where->same_screen)
        presses_.push_back({button, where->root_x, where->root_y, time_ns});
    free(where);
}

void InputOverlay::note_key(unsigned keycode, bool pressed, int64_t time_ns)
{
    unsigned modifier = 0;
    // Group 0, level 0 gives the key's unshifted symbol whatever is held, so Shift with the 1 key
    // reads "Shift+1" and not "Shift+!".
    const std::string name = key_name(XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0), &modifier);
    if (modifier) {
        // Releases matter for modifiers alone; another key's release falls through without effect.
        modifiers_ = pressed ? modifiers_ | modifier : modifiers_ & ~modifier;
        return;
    }
    if (pressed && !name.empty())
        key_presses_.push_back({key_label(modifiers_, name), time_ns});
}

void InputOverlay::note_raw_event(const XGenericEventCookie &cookie)
{
    // cookie.data is filled only between XGetEventData and XFreeEventData, so this must be called
    // between the two.
    const auto *raw = static_cast<const XIRawEvent *>(cookie.data);
    const int64_t time_ns = event_time_ns(raw->time, monotonic_now_ns());
    // Held keys repeat: the label shows the press.
    const bool repeat = raw->flags & XIKeyRepeat;
    if (cookie.evtype == XI_RawButtonPress)
        note_button(raw->detail, time_ns);
    else if ((cookie.evtype == XI_RawKeyPress && !repeat) || cookie.evtype == XI_RawKeyRelease)
        note_key(static_cast<unsigned>(raw->detail), cookie.evtype == XI_RawKeyPress, time_ns);
}

void InputOverlay::take_events(int64_t grab_ns)
{
    XEvent event;
    // Does not wait for events, and leaves other event types in the queue.
    while (XCheckTypedEvent(display_, GenericEvent, &event)) {
        XGenericEventCookie &cookie = event.xcookie;
        // Here no data was fetched, so there is none to free. Past this test each fetch needs its
        // XFreeEventData.
        if (cookie.extension != opcode_ || !XGetEventData(display_, &cookie))
            continue;
        note_raw_event(cookie);
        XFreeEventData(display_, &cookie);
    }
    // An event taken here may be later than the grab. It stays in the list, unseen, until a
    // frame's grab time reaches it.
    forget_before(presses_, key_presses_, grab_ns);
}

bool InputOverlay::draw_rings(const FrameArea &area, const PointerPlace &place, int64_t grab_ns)
{
    const std::vector<ShownRing> rings = rings_at(presses_, grab_ns);
    const int scale = mark_scale(area);
    for (const ShownRing &ring : rings) {
        // From root to frame coordinates: with origin 100, scale 0.5 and offset 10, a press at
        // root x 300 lands at 10 + 200 * 0.5 = 110.
        const int x =
            place.offset_x + static_cast<int>(std::lround((ring.press.root_x - place.origin_x) * place.scale));
        const int y =
            place.offset_y + static_cast<int>(std::lround((ring.press.root_y - place.origin_y) * place.scale));
        draw_ring(area, x, y, scale, kButtonColours[ring.press.button - 1], ring.opacity);
    }
    return !rings.empty();
}

// Needs font_, which draw_labels checks first. A text that cannot be rendered is kept as an empty
// mask, so it is not tried again for each frame and shows as a blank box.
const TextMask &InputOverlay::text_mask(const std::string &text)
{
    auto found = masks_.find(text);
    if (found != masks_.end())
        return found->second;
    if (masks_.size() >= kMostMasks)
        masks_.clear();
    TextMask &mask = masks_[text];
    const std::string shown = latin1(text);
    const int width = XTextWidth(font_, shown.data(), static_cast<int>(shown.size()));
    const int height = font_->ascent + font_->descent;
    if (width <= 0 || height <= 0)
        return mask;
    Pixmap pixmap = XCreatePixmap(display_, root_, static_cast<unsigned>(width), static_cast<unsigned>(height), 1);
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XSetFont(display_, gc, font_->fid);
    // A new pixmap's contents are undefined, so it is cleared before the text is drawn.
    XSetForeground(display_, gc, 0);
    XFillRectangle(display_, pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetForeground(display_, gc, 1);
    // The y given is the baseline: `ascent` rows above it and `descent` below fill the height
    // exactly.
    XDrawString(display_, pixmap, gc, 0, font_->ascent, shown.data(), static_cast<int>(shown.size()));
    XImage *image =
        XGetImage(display_, pixmap, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 1, XYPixmap);
    if (image) {
        mask.width = width;
        mask.height = height;
        mask.set.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                mask.set[static_cast<size_t>(y) * width + x] = XGetPixel(image, x, y) ? 1 : 0;
        XDestroyImage(image);
    }
    XFreeGC(display_, gc);
    XFreePixmap(display_, pixmap);
    return mask;
}

bool InputOverlay::draw_labels(const FrameArea &area, int64_t grab_ns)
{
    const ShownLabels labels = labels_at(key_presses_, grab_ns, kMostLabels);
    if (labels.texts.empty() || !font_)
        return false;
    const int scale = mark_scale(area), pad = 4 * scale, gap = 6 * scale;
    std::vector<const TextMask *> masks;
    int total = 0, box_height = 0;
    for (const std::string &text : labels.texts) {
        masks.push_back(&text_mask(text));
        // At scale 2 the padding is 8 and the gap 12, so masks 30 and 40 wide take 76 + 108 = 184
        // columns. The row then starts at (1920 - 184) / 2 = 868.
        total += masks.back()->width * scale + 2 * pad + (masks.size() > 1 ? gap : 0);
        box_height = std::max(box_height, masks.back()->height * scale + 2 * pad);
    }
    const int frame_width = area.right - area.left, frame_height = area.bottom - area.top;
    // Negative when the labels are wider than the frame; both ends are then cut off evenly.
    int x = area.left + (frame_width - total) / 2;
    const int y = area.bottom - frame_height / 24 - box_height;
    for (const TextMask *mask : masks) {
        const int box_width = mask->width * scale + 2 * pad;
        for (int row = 0; row < box_height; ++row)
            for (int column = 0; column < box_width; ++column) {
                const int mx = (column - pad) / scale, my = (row - pad) / scale;
                // The tests against pad are needed because division rounds toward zero: at scale
                // 2, column 7 gives (7 - 8) / 2 = 0 and would pass for the text's first column.
                // The bounds tests must come before the lookup in the mask.
                const bool text = column >= pad && row >= pad && mx < mask->width && my < mask->height &&
                                  mask->set[static_cast<size_t>(my) * mask->width + mx];
                blend_pixel(area, x + column, y + row, text ? Colour{255, 255, 255} : Colour{24, 24, 24},
                            text ? labels.opacity : 0.75 * labels.opacity);
            }
        x += box_width + gap;
    }
    return true;
}

bool InputOverlay::draw(const FrameArea &area, const PointerPlace &place, int64_t grab_ns)
{
    // First, so that a press made just before the grab shows in this very frame.
    take_events(grab_ns);
    bool drawn = clicks_ && draw_rings(area, place, grab_ns);
    // The labels stand left of the ||, so they are drawn even when a ring already was.
    drawn = (keys_ && draw_labels(area, grab_ns)) || drawn;
    return drawn;
}
