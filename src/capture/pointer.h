// The mouse pointer drawn into grabbed frames. The X server never puts the
// pointer into the images it hands out, so the recorder draws it itself: the
// shape comes from the X Fixes extension, fetched only when it changes, and
// the position is asked for alongside each grab.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Where red, green and blue lie within one pixel of a frame.
struct PixelLayout {
    int bytes_per_pixel;
    int red, green, blue;  // byte offsets within a pixel
};

// The frames the recorder hands on.
inline constexpr PixelLayout kRgb24Layout{3, 0, 1, 2};
// A 32-bit TrueColor image in little-endian byte order, as shared memory holds it.
inline constexpr PixelLayout kBgrx32Layout{4, 2, 1, 0};

// The part of a frame that the pointer may be drawn on: the pixels outside it
// are never touched.
struct FrameArea {
    unsigned char *pixels;  // the frame's first byte, at column 0 of row 0
    size_t stride;          // bytes from one row to the next
    PixelLayout layout;
    int left, top;      // first column and row that may be drawn on
    int right, bottom;  // first column and row past them
};

// One pointer shape.
struct PointerImage {
    int width = 0, height = 0;
    int hot_x = 0, hot_y = 0;     // the pixel that lies at the pointer's position
    std::vector<uint8_t> pixels;  // width x height x 4 bytes: red, green, blue, alpha (colours premultiplied)
};

// X Fixes hands out one premultiplied ARGB value per pixel, in the low 32 bits
// of an unsigned long.
PointerImage pointer_image_from_argb(const unsigned long *argb, int width, int height, int hot_x, int hot_y);

// Blends the image over the area with its hot spot at column x, row y of the
// frame: out = colour + frame * (255 - alpha) / 255, rounded. Whether any of
// the image lay inside the area.
bool pointer_blend(const PointerImage &image, int x, int y, const FrameArea &area);

struct xcb_connection_t;

// Where a frame shows the root: a point (x, y) of the root lies at
// offset + (x - origin) * scale in the frame.
struct PointerPlace {
    int origin_x, origin_y;
    int offset_x = 0, offset_y = 0;
    double scale = 1.0;
};

// Follows the pointer on one X connection: its shape through the X Fixes
// cursor events, its position through a query sent before each grab whose
// answer travels back with the grab's own reply.
class PointerOverlay {
public:
    // Null when the server lacks X Fixes; then the process says once on
    // standard error that it records without the pointer.
    static std::unique_ptr<PointerOverlay> create(Display *display, Window root);
    ~PointerOverlay();
    PointerOverlay(const PointerOverlay &) = delete;
    PointerOverlay &operator=(const PointerOverlay &) = delete;

    // Asks where the pointer is. Call just before the request that grabs the
    // frame; an answer left over from a grab that failed is dropped.
    void ask_position();
    // Draws the pointer as the last question found it into the area, at its
    // place in a frame that shows the root as `place` says (the shape keeps
    // its size); whether it touched the area.
    bool draw(const FrameArea &area, const PointerPlace &place);
    // For a frame without the pointer: shape changes are only noted, so that
    // none pile up on the connection while the pointer is left out.
    void skip_frame();

private:
    PointerOverlay(Display *display, Window root, int cursor_notify);
    void drop_position();
    void note_shape_changes();
    void fetch_shape();

    Display *display_;
    Window root_;
    xcb_connection_t *xcb_;  // the same connection, for the question without a wait
    int cursor_notify_;      // event type of a shape change
    bool asked_ = false;     // a position question is in flight
    unsigned asked_sequence_ = 0;
    PointerImage image_;        // the shape, converted once
    unsigned long serial_ = 0;  // the server's number of that shape
    bool shape_stale_ = true;   // the shape has changed since it was fetched
};
