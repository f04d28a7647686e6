// Cost of one 1280x720 grab of a window's own pixels (through Composite)
// against the screen grab of the same rectangle, on the same content in one
// run: the window uncovered and covered by another, drawn on before every
// grab, and left unchanged (which costs no copy). The kinds take turns, so
// that all meet the same state of the machine.

#include "random_pixels.h"
#include "recorder.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kRounds = 300;

Window window_of_random_pixels(Display *display, int x, int y)
{
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, RootWindow(display, screen), x, y, kWidth, kHeight, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    fill_with_random_pixels(display, window, kWidth, kHeight, 7);
    return window;
}

// A small change in the window, as a blinking caret makes: the next grab
// must read the window again.
void touch(Display *display, Window window, int round)
{
    XSetForeground(display, DefaultGC(display, DefaultScreen(display)),
                   static_cast<unsigned long>(round) * 2654435761u);
    XFillRectangle(display, window, DefaultGC(display, DefaultScreen(display)), 10, 10, 8, 16);
    XSync(display, False);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double grab_ms(RecorderContext *ctx)
{
    PackedPicture picture;
    const auto start = std::chrono::steady_clock::now();
    if (!recorder_grab_picture(ctx, &picture)) {
        fputs("window_grab_bench: a grab failed\n", stderr);
        exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display || DisplayWidth(display, DefaultScreen(display)) < kWidth + 200) {
        fputs("window_grab_bench: needs an X display wider than 1480 pixels\n", stderr);
        return 1;
    }
    const Window window = window_of_random_pixels(display, 100, 100);
    RecorderContext *screen = recorder_init(0);
    RecorderContext *own = recorder_init(window);
    if (!screen || !own) {
        fputs("window_grab_bench: no recorder\n", stderr);
        return 1;
    }
    screen->x = screen->y = 100;
    screen->width = kWidth;
    screen->height = kHeight;
    screen->draw_pointer = own->draw_pointer = 0;
    recorder_start(screen);
    recorder_start(own);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x2040ff;
    const Window cover = XCreateWindow(display, DefaultRootWindow(display), 300, 200, 600, 400, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    std::vector<double> screen_times, uncovered, covered, unchanged;
    for (int round = 0; round < kRounds; ++round) {
        touch(display, window, round);
        screen_times.push_back(grab_ms(screen));
        touch(display, window, round);
        recorder_update_window_geometry(own);
        uncovered.push_back(grab_ms(own));
        recorder_update_window_geometry(own);
        unchanged.push_back(grab_ms(own));
        XMapRaised(display, cover);
        touch(display, window, round);
        recorder_update_window_geometry(own);
        covered.push_back(grab_ms(own));
        XUnmapWindow(display, cover);
        XSync(display, False);
    }
    const double base = median(screen_times);
    printf("screen grab, %dx%d:              median %.3f ms\n", kWidth, kHeight, base);
    printf("window's own pixels, uncovered:  median %.3f ms (%.2f of the screen grab)\n", median(uncovered),
           median(uncovered) / base);
    printf("window's own pixels, covered:    median %.3f ms (%.2f of the screen grab)\n", median(covered),
           median(covered) / base);
    printf("window unchanged since the last: median %.3f ms (%.2f of the screen grab)\n", median(unchanged),
           median(unchanged) / base);
    recorder_cleanup(own);
    recorder_cleanup(screen);
    XCloseDisplay(display);
    return 0;
}
