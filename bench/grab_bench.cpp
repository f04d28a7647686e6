// Time per 1920x1080 frame of the per-pixel reference grab (one XGetImage over
// the core protocol, then XGetPixel for every pixel) and of
// recorder_capture_frame without and with the mouse pointer, and of
// recorder_grab_picture as the screen worker grabs, measured on the
// same screen content in one run. The grabs without and with the pointer take
// turns, so that all meet the same state of the machine.

#include "grab_copies.h"
#include "pointer.h"
#include "random_pixels.h"
#include "recorder.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kReferenceFrames = 20;
constexpr int kRecorderFrames = 500;
// As large as the pointers of high-resolution desktops get: the blend's
// worst case.
constexpr int kPointerSize = 64;
constexpr int kBlends = 20000;

// A full-screen window of random pixels, so that the grabs carry real content.
Window show_random_screen(Display *display)
{
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, window);
    fill_with_random_pixels(display, window, kWidth, kHeight, 42);
    return window;
}

// A pointer shape with every kind of pixel: opaque, half transparent, clear.
Cursor make_cursor(Display *display, uint32_t opaque)
{
    XcursorImage *image = XcursorImageCreate(kPointerSize, kPointerSize);
    image->xhot = image->yhot = kPointerSize / 4;
    for (int i = 0; i < kPointerSize * kPointerSize; ++i) {
        int row = i / kPointerSize, column = i % kPointerSize;
        image->pixels[i] = column > row ? 0 : column + 4 > row ? 0x80808080 : opaque;
    }
    Cursor cursor = XcursorImageLoadCursor(display, image);
    XcursorImageDestroy(image);
    return cursor;
}

constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3;

// The reference: a malloc'd frame filled pixel by pixel through XGetPixel.
unsigned char *reference_grab(Display *display)
{
    XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    auto *frame = static_cast<unsigned char *>(malloc(kFrameBytes));
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            unsigned long pixel = XGetPixel(image, column, row);
            unsigned char *out = frame + (static_cast<size_t>(row) * kWidth + column) * 3;
            out[0] = static_cast<unsigned char>(pixel >> 16);
            out[1] = static_cast<unsigned char>(pixel >> 8);
            out[2] = static_cast<unsigned char>(pixel);
        }
    }
    XDestroyImage(image);
    return frame;
}

double time_ms(const std::function<void()> &grab)
{
    auto start = std::chrono::steady_clock::now();
    grab();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double mean, median;
};

Figures figures_of(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size()),
            times[times.size() / 2]};
}

// The blend on its own, over the middle of a 1920x1080 RGB24 frame.
double blend_microseconds()
{
    std::vector<unsigned long> argb(kPointerSize * kPointerSize);
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = i % kPointerSize > i / kPointerSize ? 0 : 0xFF204080;
    PointerImage image = pointer_image_from_argb(argb.data(), kPointerSize, kPointerSize, 0, 0);
    std::vector<unsigned char> frame(kFrameBytes, 0x55);
    FrameArea area{frame.data(), static_cast<size_t>(kWidth) * 3, kRgb24Layout, 0, 0, kWidth, kHeight};
    double ms = time_ms([&] {
        for (int i = 0; i < kBlends; ++i)
            pointer_blend(image, kWidth / 2 + i % 7, kHeight / 2, area);
    });
    return ms * 1000.0 / kBlends;
}

unsigned char *grab_frame(RecorderContext *recorder, int draw_pointer)
{
    recorder->draw_pointer = draw_pointer;
    return recorder_capture_frame(recorder, nullptr);
}

void print_figures(const char *what, const Figures &figures)
{
    printf("%-46s mean %.3f ms, median %.3f ms per %dx%d frame (%d frames)\n", what, figures.mean, figures.median,
           kWidth, kHeight, kRecorderFrames);
}

}  // namespace

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "grab_bench: no X display\n");
        return 1;
    }
    if (DisplayWidth(display, DefaultScreen(display)) < kWidth ||
        DisplayHeight(display, DefaultScreen(display)) < kHeight) {
        fprintf(stderr, "grab_bench: the screen must be at least %dx%d\n", kWidth, kHeight);
        return 1;
    }
    Window screen = show_random_screen(display);
    Cursor shapes[2] = {make_cursor(display, 0xFFFFFFFF), make_cursor(display, 0xFF000000)};
    XDefineCursor(display, screen, shapes[0]);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, kWidth / 2, kHeight / 2);
    XSync(display, False);

    // One recorder for all grabs, the pointer switched on and off from one
    // grab to the next: the same connection, segment and tracking throughout.
    RecorderContext *recorder = recorder_init(0);
    if (!recorder)
        return 1;
    recorder->width = kWidth;
    recorder->height = kHeight;
    recorder_start(recorder);

    unsigned char *expected = reference_grab(display);
    unsigned char *drawn = grab_frame(recorder, 1);
    unsigned char *plain = grab_frame(recorder, 0);
    bool identical = plain && memcmp(plain, expected, kFrameBytes) == 0;
    bool pointer_drawn = plain && drawn && memcmp(plain, drawn, kFrameBytes) != 0;
    free(plain);
    free(drawn);
    free(expected);

    std::vector<double> reference_times;
    for (int i = 0; i < kReferenceFrames; ++i)
        reference_times.push_back(time_ms([&] { free(reference_grab(display)); }));
    double reference = figures_of(reference_times).median;
    // Each round: a grab without the pointer, one with an unchanged pointer,
    // and one right after the pointer changed its shape (which fetches it
    // anew). Every grab follows a round trip of the bench's own, so that
    // each meets an idle server.
    std::vector<double> without_times, with_times, new_shape_times, in_place_times;
    auto timed_grab = [&](int draw_pointer, std::vector<double> &times) {
        XSync(display, False);
        times.push_back(time_ms([&] { free(grab_frame(recorder, draw_pointer)); }));
    };
    for (int i = 0; i < kRecorderFrames; ++i) {
        // Half the rounds in the other order, so that neither grab always
        // comes first.
        if (i % 2 == 0) {
            timed_grab(0, without_times);
            timed_grab(1, with_times);
        } else {
            timed_grab(1, with_times);
            timed_grab(0, without_times);
        }
        XDefineCursor(display, screen, shapes[(i + 1) % 2]);
        timed_grab(1, new_shape_times);
        // As the screen worker grabs: the frame in place, the pointer drawn in.
        XSync(display, False);
        recorder->draw_pointer = 1;
        PackedPicture picture;
        in_place_times.push_back(time_ms([&] { recorder_grab_picture(recorder, &picture); }));
    }
    std::vector<double> differences;
    for (int i = 0; i < kRecorderFrames; ++i)
        differences.push_back(with_times[i] - without_times[i]);
    double blend_us = blend_microseconds();
    Figures without = figures_of(without_times), with = figures_of(with_times), new_shape = figures_of(new_shape_times);

    printf("reference, XGetImage + XGetPixel per pixel:    median %.3f ms per %dx%d frame (%d frames)\n", reference,
           kWidth, kHeight, kReferenceFrames);
    print_figures("recorder_capture_frame without the pointer:", without);
    print_figures("recorder_capture_frame with the pointer:", with);
    print_figures("with the pointer, a new shape every frame:", new_shape);
    print_figures("recorder_grab_picture (in place), the pointer:", figures_of(in_place_times));
    printf(
        "the pointer (%dx%d) adds: mean %+.3f ms per frame (%.3fx), median of the rounds' differences %+.3f ms; "
        "a new shape adds %+.3f ms\n",
        kPointerSize, kPointerSize, with.mean - without.mean, with.mean / without.mean, figures_of(differences).median,
        new_shape.mean - without.mean);
    printf("the blend alone: %.2f us per %dx%d pointer over an RGB24 frame (%d blends)\n", blend_us, kPointerSize,
           kPointerSize, kBlends);
    printf("speed-up against the reference: %.1fx; frames identical: %s; pointer drawn: %s\n",
           reference / without.median, identical ? "yes" : "NO", pointer_drawn ? "yes" : "NO");

    recorder_cleanup(recorder);
    XFreeCursor(display, shapes[0]);
    XFreeCursor(display, shapes[1]);
    XCloseDisplay(display);
    return identical && pointer_drawn ? 0 : 1;
}
