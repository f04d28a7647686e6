// Content for the grab benchmarks: a window filled with random pixels, so
// that every grab carries real content and nothing compresses it away.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <random>

inline void fill_with_random_pixels(Display *display, Window window, int width, int height, unsigned seed)
{
    const int screen = DefaultScreen(display);
    XImage *image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                                 nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    image->data = static_cast<char *>(malloc(static_cast<size_t>(image->bytes_per_line) * height));
    std::mt19937 random(seed);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            XPutPixel(image, column, row, random());
    XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(image);
    XSync(display, False);
}
