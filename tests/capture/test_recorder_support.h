// Screen content of the recorder tests' own: a connection of the test's, plain
// windows of known pixel values at known places, and the per-pixel rule that
// turns a pixel value into the bytes the recorder must produce.
#pragma once

#include "recorder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace recorder_test {

using Rgb = std::array<unsigned char, 3>;

constexpr Rgb kBlack = {0, 0, 0};

// The recorder's rule: red, green and blue are bits 16-23, 8-15 and 0-7.
inline Rgb rgb_of(unsigned long pixel)
{
    return {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
            static_cast<unsigned char>(pixel)};
}

struct RecorderDeleter {
    void operator()(RecorderContext *ctx) const { recorder_cleanup(ctx); }
};
using RecorderPtr = std::unique_ptr<RecorderContext, RecorderDeleter>;

struct FreeDeleter {
    void operator()(unsigned char *bytes) const { free(bytes); }
};
using FramePtr = std::unique_ptr<unsigned char, FreeDeleter>;

// A recorder of the screen's rectangle at (x, y), not yet started.
inline RecorderPtr screen_area_recorder(int x, int y, int width, int height)
{
    RecorderPtr recorder(recorder_init(0));
    if (recorder) {
        recorder->x = x;
        recorder->y = y;
        recorder->width = width;
        recorder->height = height;
    }
    return recorder;
}

// A recorder of `window`, started as the recording start does: the capture
// size written first.
inline RecorderPtr started_window_recorder(Window window, int width, int height)
{
    RecorderPtr recorder(recorder_init(window));
    if (recorder) {
        recorder->width = width;
        recorder->height = height;
        recorder_start(recorder.get());
    }
    return recorder;
}

inline Rgb frame_pixel(const unsigned char *frame, int frame_width, int column, int row)
{
    const unsigned char *p = frame + (static_cast<size_t>(row) * frame_width + column) * 3;
    return {p[0], p[1], p[2]};
}

// An X server started without -noreset resets whenever its last client
// leaves, and drops connections that arrive meanwhile. Held open for the whole
// run, this connection keeps the server from resetting between tests, whose
// own connections come and go.
class ServerHold {
public:
    void open() { display_ = XOpenDisplay(nullptr); }
    void close()
    {
        if (display_)
            XCloseDisplay(display_);
        display_ = nullptr;
    }
    bool is_open() const { return display_ != nullptr; }

private:
    Display *display_ = nullptr;
};

// The server held for the whole run; `with_error_handler` installs the
// recorder's X error handler first, as the program does before any grab.
class ServerEnvironment : public testing::Environment {
public:
    explicit ServerEnvironment(bool with_error_handler) : with_error_handler_(with_error_handler) {}
    void SetUp() override
    {
        hold_.open();
        ASSERT_TRUE(hold_.is_open()) << "no X display";
        if (with_error_handler_)
            recorder_install_error_handler();
    }
    void TearDown() override { hold_.close(); }

private:
    ServerHold hold_;
    bool with_error_handler_;
};

// The test's own connection to the private server, with helpers to put
// content on the screen. Every request is synced, so the recorder's connection
// sees the screen as the test left it.
class TestScreen {
public:
    TestScreen() : display_(XOpenDisplay(nullptr)) {}
    ~TestScreen()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    TestScreen(const TestScreen &) = delete;
    TestScreen &operator=(const TestScreen &) = delete;

    Display *display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
    int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }
    int depth() const { return DefaultDepth(display_, DefaultScreen(display_)); }

    // A pixel value that the screen's depth can hold, so that the grabbed
    // value equals the one the window was given.
    unsigned long pixel(unsigned long value) const { return depth() >= 32 ? value : value & ((1ul << depth()) - 1); }

    // A mapped window without border whose background is the given value.
    Window window(int x, int y, int width, int height, unsigned long value, Window parent = None)
    {
        Window w = XCreateSimpleWindow(display_, parent == None ? root() : parent, x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, 0, pixel(value));
        XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }

    // A mapped window filled with random pixel values.
    Window random_window(int x, int y, int width, int height, unsigned seed)
    {
        Window w = window(x, y, width, height, 0);
        int screen = DefaultScreen(display_);
        XImage *image = XCreateImage(display_, DefaultVisual(display_, screen), static_cast<unsigned>(depth()), ZPixmap,
                                     0, nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        image->data = static_cast<char *>(malloc(static_cast<size_t>(image->bytes_per_line) * height));
        srand(seed);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                XPutPixel(image, column, row,
                          static_cast<unsigned long>(rand()) << 8 ^ static_cast<unsigned long>(rand()));
        XPutImage(display_, w, DefaultGC(display_, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XDestroyImage(image);
        XSync(display_, False);
        return w;
    }

    void destroy(Window w)
    {
        XDestroyWindow(display_, w);
        XSync(display_, False);
    }

    // The user's pointer and keys, faked through XTest; each synced.
    bool has_fake_input() const
    {
        int event_base, error_base, major, minor;
        return XTestQueryExtension(display_, &event_base, &error_base, &major, &minor);
    }
    void move_pointer(int x, int y)
    {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void press(unsigned button, bool down)
    {
        XTestFakeButtonEvent(display_, button, down, CurrentTime);
        XSync(display_, False);
    }
    void tap_key(KeySym key)
    {
        KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // What the reference method yields: one XGetImage, then the rule for
    // every pixel through XGetPixel.
    std::vector<unsigned char> reference_grab(Drawable drawable, int x, int y, int width, int height)
    {
        XImage *image = XGetImage(display_, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        std::vector<unsigned char> frame;
        if (!image)
            return frame;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                Rgb rgb = rgb_of(XGetPixel(image, column, row));
                frame.insert(frame.end(), rgb.begin(), rgb.end());
            }
        XDestroyImage(image);
        return frame;
    }

private:
    Display *display_;
};

}  // namespace recorder_test
