// Pointer shapes of the tests' own and what a frame must show under them: the
// rule for blending a premultiplied ARGB pixel, spelled out independently of
// the recorder's arithmetic, and a frame with a shape placed by its hot spot.
#pragma once

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace pointer_test {

using Rgb = std::array<unsigned char, 3>;

// A pointer shape: premultiplied ARGB values, row by row.
struct Shape {
    int width, height, hot_x, hot_y;
    std::vector<uint32_t> argb;

    uint32_t at(int column, int row) const { return argb[static_cast<size_t>(row) * width + column]; }
};

constexpr uint32_t kOpaqueRed = 0xFFFF0000;
constexpr uint32_t kOpaqueBlue = 0xFF0000FF;
constexpr uint32_t kOpaqueGreen = 0xFF00FF00;
constexpr uint32_t kHalfWhite = 0x80808080;  // white at alpha 128, premultiplied
constexpr uint32_t kClear = 0;

// 32 x 32, hot spot (4, 6): a red band, a half-transparent white band, then
// blue on the left and nothing on the right, so that every kind of pixel and
// the shape's orientation show in a frame.
inline Shape banded_shape()
{
    Shape shape{32, 32, 4, 6, {}};
    for (int row = 0; row < 32; ++row)
        for (int column = 0; column < 32; ++column)
            shape.argb.push_back(row < 10 ? kOpaqueRed : row < 20 ? kHalfWhite : column < 16 ? kOpaqueBlue : kClear);
    return shape;
}

// A second shape to change to: a green square with its hot spot in the middle.
inline Shape square_shape()
{
    return {20, 20, 10, 10, std::vector<uint32_t>(400, kOpaqueGreen)};
}

// out = colour + under * (255 - alpha) / 255, rounded to nearest (a quotient
// of 255 never lies half way), saturated.
inline unsigned char blend_reference(unsigned colour, unsigned alpha, unsigned under)
{
    unsigned scaled = (2 * under * (255 - alpha) + 255) / 510;
    return static_cast<unsigned char>(std::min(255u, colour + scaled));
}

inline Rgb blend_reference(Rgb under, uint32_t argb)
{
    unsigned alpha = argb >> 24;
    return {blend_reference(argb >> 16 & 0xFF, alpha, under[0]), blend_reference(argb >> 8 & 0xFF, alpha, under[1]),
            blend_reference(argb & 0xFF, alpha, under[2])};
}

// An RGB24 frame of width x height as it must look with the shape's hot spot
// at (x, y) of the frame.
inline std::vector<unsigned char> with_shape(std::vector<unsigned char> frame, int width, int height,
                                             const Shape &shape, int x, int y)
{
    for (int row = 0; row < shape.height; ++row)
        for (int column = 0; column < shape.width; ++column) {
            int frame_x = x - shape.hot_x + column, frame_y = y - shape.hot_y + row;
            if (frame_x < 0 || frame_y < 0 || frame_x >= width || frame_y >= height)
                continue;
            unsigned char *p = frame.data() + (static_cast<size_t>(frame_y) * width + frame_x) * 3;
            Rgb out = blend_reference({p[0], p[1], p[2]}, shape.at(column, row));
            std::copy(out.begin(), out.end(), p);
        }
    return frame;
}

// An X cursor of the shape; the caller frees it with XFreeCursor.
inline Cursor load_cursor(Display *display, const Shape &shape)
{
    XcursorImage *image = XcursorImageCreate(shape.width, shape.height);
    image->xhot = static_cast<XcursorDim>(shape.hot_x);
    image->yhot = static_cast<XcursorDim>(shape.hot_y);
    std::copy(shape.argb.begin(), shape.argb.end(), image->pixels);
    Cursor cursor = XcursorImageLoadCursor(display, image);
    XcursorImageDestroy(image);
    return cursor;
}

}  // namespace pointer_test
