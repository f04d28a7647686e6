// Median time per 1920x1080 frame of the per-pixel reference grab (one
// XGetImage over the core protocol, then XGetPixel for every pixel) and of
// recorder_capture_frame, measured on the same screen content in one run.

#include "recorder.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kReferenceFrames = 20;
constexpr int kRecorderFrames = 200;

// A full-screen window of random pixels, so that the grabs carry real content.
Window show_random_screen(Display *display)
{
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, window);
    XImage *image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                                 nullptr, kWidth, kHeight, 32, 0);
    image->data = static_cast<char *>(malloc(static_cast<size_t>(image->bytes_per_line) * kHeight));
    std::mt19937 random(42);
    for (int row = 0; row < kHeight; ++row)
        for (int column = 0; column < kWidth; ++column)
            XPutPixel(image, column, row, random());
    XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0, kWidth, kHeight);
    XDestroyImage(image);
    XSync(display, False);
    return window;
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

double median_ms(int runs, const std::function<void()> &grab)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        grab();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
    show_random_screen(display);

    RecorderContext *recorder = recorder_init(0);
    if (!recorder)
        return 1;
    recorder->width = kWidth;
    recorder->height = kHeight;
    recorder_start(recorder);

    unsigned char *expected = reference_grab(display);
    unsigned char *first = recorder_capture_frame(recorder, nullptr);
    bool identical = first && memcmp(first, expected, kFrameBytes) == 0;
    free(first);
    free(expected);

    double reference = median_ms(kReferenceFrames, [&] { free(reference_grab(display)); });
    double project = median_ms(kRecorderFrames, [&] { free(recorder_capture_frame(recorder, nullptr)); });

    printf("reference, XGetImage + XGetPixel per pixel: %.2f ms per %dx%d frame (median of %d)\n", reference, kWidth,
           kHeight, kReferenceFrames);
    printf("recorder_capture_frame:                     %.2f ms per %dx%d frame (median of %d)\n", project, kWidth,
           kHeight, kRecorderFrames);
    printf("speed-up: %.1fx; frames identical: %s\n", reference / project, identical ? "yes" : "NO");

    recorder_cleanup(recorder);
    XCloseDisplay(display);
    return identical ? 0 : 1;
}
