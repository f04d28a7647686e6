#include "pointer.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log.h"

namespace {

struct XFreeDeleter {
    void operator()(void *data) const { XFree(data); }
};
using CursorImagePtr = std::unique_ptr<XFixesCursorImage, XFreeDeleter>;

struct FreeDeleter {
    void operator()(void *data) const { free(data); }
};
using PointerReplyPtr = std::unique_ptr<xcb_query_pointer_reply_t, FreeDeleter>;

void say_pointer_missing_once()
{
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        log_message(LogLevel::warning, "pointer", "X Fixes extension missing: recording without the mouse pointer\n");
}

// colour + frame * (255 - alpha) / 255, the division rounded to nearest: for
// t < 65536, (t + 128 + ((t + 128) >> 8)) >> 8 equals t / 255 rounded. A
// colour larger than its alpha (a shape that is not truly premultiplied)
// would overflow; it saturates instead.
inline unsigned char blend_channel(unsigned colour, unsigned alpha, unsigned frame)
{
    unsigned t = frame * (255 - alpha) + 128;
    return static_cast<unsigned char>(std::min(255u, colour + ((t + (t >> 8)) >> 8)));
}

}  // namespace

PointerImage pointer_image_from_argb(const unsigned long *argb, int width, int height, int hot_x, int hot_y)
{
    PointerImage image{width, height, hot_x, hot_y, {}};
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    image.pixels.resize(count * 4);
    uint8_t *out = image.pixels.data();
    for (size_t i = 0; i < count; ++i, out += 4) {
        auto value = static_cast<uint32_t>(argb[i]);
        out[0] = static_cast<uint8_t>(value >> 16);
        out[1] = static_cast<uint8_t>(value >> 8);
        out[2] = static_cast<uint8_t>(value);
        out[3] = static_cast<uint8_t>(value >> 24);
    }
    return image;
}

bool pointer_blend(const PointerImage &image, int x, int y, const FrameArea &area)
{
    const int left = x - image.hot_x;
    const int top = y - image.hot_y;
    const int first_column = std::max(area.left - left, 0);
    const int end_column = std::min(area.right - left, image.width);
    const int first_row = std::max(area.top - top, 0);
    const int end_row = std::min(area.bottom - top, image.height);
    if (first_row >= end_row || first_column >= end_column)
        return false;
    // A copy: bytes written through the frame pointer could alias the caller's.
    const PixelLayout layout = area.layout;
    for (int row = first_row; row < end_row; ++row) {
        const uint8_t *in =
            image.pixels.data() + (static_cast<size_t>(row) * static_cast<size_t>(image.width) + first_column) * 4;
        unsigned char *out = area.pixels + static_cast<size_t>(top + row) * area.stride +
                             static_cast<size_t>(left + first_column) * layout.bytes_per_pixel;
        for (int column = first_column; column < end_column; ++column, in += 4, out += layout.bytes_per_pixel) {
            const unsigned red = in[0], green = in[1], blue = in[2], alpha = in[3];
            // Most of a pointer's square is clear, and most of the rest
            // opaque: neither needs the arithmetic.
            if ((red | green | blue | alpha) == 0)
                continue;
            if (alpha == 255) {
                out[layout.red] = static_cast<unsigned char>(red);
                out[layout.green] = static_cast<unsigned char>(green);
                out[layout.blue] = static_cast<unsigned char>(blue);
                continue;
            }
            out[layout.red] = blend_channel(red, alpha, out[layout.red]);
            out[layout.green] = blend_channel(green, alpha, out[layout.green]);
            out[layout.blue] = blend_channel(blue, alpha, out[layout.blue]);
        }
    }
    return true;
}

std::unique_ptr<PointerOverlay> PointerOverlay::create(Display *display, Window root)
{
    int event_base, error_base, major, minor;
    if (!XFixesQueryExtension(display, &event_base, &error_base) || !XFixesQueryVersion(display, &major, &minor) ||
        major < 1) {
        say_pointer_missing_once();
        return nullptr;
    }
    std::unique_ptr<PointerOverlay> overlay(new (std::nothrow)
                                                PointerOverlay(display, root, event_base + XFixesCursorNotify));
    if (overlay)
        XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
    return overlay;
}

PointerOverlay::PointerOverlay(Display *display, Window root, int cursor_notify)
    : display_(display), root_(root), xcb_(XGetXCBConnection(display)), cursor_notify_(cursor_notify)
{}

PointerOverlay::~PointerOverlay()
{
    drop_position();
    XFixesSelectCursorInput(display_, root_, 0);
}

void PointerOverlay::drop_position()
{
    if (asked_)
        xcb_discard_reply(xcb_, asked_sequence_);
    asked_ = false;
}

void PointerOverlay::ask_position()
{
    drop_position();
    // Left in the output buffer, the question goes out when Xlib takes the
    // connection back for the grab's request, and its answer arrives ahead of
    // the grab's reply: the position costs no round trip of its own.
    asked_sequence_ = xcb_query_pointer(xcb_, root_).sequence;
    asked_ = true;
}

void PointerOverlay::note_shape_changes()
{
    // Every shape change that happened before the grab was sent ahead of the
    // grab's reply, so it is already here. The last one counts: a shape that
    // came and went again needs no new image.
    XEvent event;
    while (XCheckTypedEvent(display_, cursor_notify_, &event)) {
        XFixesCursorNotifyEvent notify;
        memcpy(&notify, &event, sizeof notify);
        shape_stale_ = notify.cursor_serial != serial_;
    }
}

void PointerOverlay::skip_frame()
{
    drop_position();
    note_shape_changes();
}

void PointerOverlay::fetch_shape()
{
    CursorImagePtr cursor(XFixesGetCursorImage(display_));
    shape_stale_ = false;
    if (!cursor) {
        image_ = {};
        serial_ = 0;  // no shape has this number: the next change fetches again
        return;
    }
    image_ = pointer_image_from_argb(cursor->pixels, cursor->width, cursor->height, cursor->xhot, cursor->yhot);
    serial_ = cursor->cursor_serial;
}

bool PointerOverlay::draw(const FrameArea &area, const PointerPlace &place)
{
    if (!asked_)
        return false;
    asked_ = false;
    xcb_generic_error_t *error = nullptr;
    PointerReplyPtr where(xcb_query_pointer_reply(xcb_, xcb_query_pointer_cookie_t{asked_sequence_}, &error));
    free(error);
    note_shape_changes();
    if (shape_stale_)
        fetch_shape();
    // On another screen of the display the pointer is nowhere on this one.
    if (!where || !where->same_screen)
        return false;
    const int x = place.offset_x + static_cast<int>(std::lround((where->root_x - place.origin_x) * place.scale));
    const int y = place.offset_y + static_cast<int>(std::lround((where->root_y - place.origin_y) * place.scale));
    return pointer_blend(image_, x, y, area);
}
