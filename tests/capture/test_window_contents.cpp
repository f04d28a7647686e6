// A window's own pixels through the Composite extension, on a private Xvfb:
// covered by another window, moved partly off the screen, drawn on, resized,
// unmapped, and the redirection gone with the object.
// GoogleTest before Xlib, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include "window_contents.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace {

// Closing a connection makes the server destroy the windows created through it, so window_ needs
// no XDestroyWindow of its own.
struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDeleter {
    void operator()(XImage *image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

constexpr unsigned long kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00;

// Xlib calls the handler only when it reads an error from the connection, so this is up to date
// only after a round trip such as XSync.
int last_error = 0;
int note_error(Display *, XErrorEvent *event)
{
    last_error = event->error_code;
    return 0;
}

class WindowContentsTest : public ::testing::Test {
protected:
    // Xlib has one error handler per process, so note_error also catches errors on the second
    // connection of the last test. Xlib's default handler would end the process on the first
    // error.
    void SetUp() override
    {
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(display_) << "no X display";
        XSetErrorHandler(note_error);
        last_error = 0;
        window_ = plain_window(100, 100, 200, 120, kRed);
    }

    Display *display() { return display_.get(); }

    Window plain_window(int x, int y, int width, int height, unsigned long pixel)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = pixel;
        // A window manager leaves such a window alone, so it gets exactly the position, size and
        // stacking asked for.
        attributes.override_redirect = True;
        Window window = XCreateWindow(display(), DefaultRootWindow(display()), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display(), window);
        XSync(display(), False);
        return window;
    }

    // The attributes are a fresh reply from the server, which has by then handled every earlier
    // request on this connection. The tests call this after each move, resize, map or unmap.
    void follow(WindowContents &contents)
    {
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(display(), window_, &attributes));
        contents.follow(attributes);
    }

    // The pixel at (x, y) of the contents' pixmap.
    unsigned long pixmap_pixel(const WindowContents &contents, int x, int y)
    {
        // XGetImage gives null on failure. The mask drops the bits above the 24 of the colour, so
        // the fallback, being larger, equals no colour a test expects.
        ImagePtr image(XGetImage(display(), contents.pixmap(), x, y, 1, 1, AllPlanes, ZPixmap));
        return image ? XGetPixel(image.get(), 0, 0) & 0xffffff : 0xdeadbeef;
    }

    void paint(unsigned long pixel)
    {
        // Setting the background draws nothing by itself; XClearWindow fills the window with it.
        // The new background stays, and the server also uses it for areas a later resize uncovers.
        XSetWindowBackground(display(), window_, pixel);
        XClearWindow(display(), window_);
        XSync(display(), False);
    }

    DisplayPtr display_;
    Window window_ = 0;
};

TEST_F(WindowContentsTest, TheWindowsOwnPixelsWhateverCoversIt)
{
    std::unique_ptr<WindowContents> contents = WindowContents::redirect(display(), window_);
    ASSERT_TRUE(contents) << "Xvfb offers Composite and Damage";
    follow(*contents);
    ASSERT_NE(contents->pixmap(), None);
    EXPECT_EQ(contents->width(), 200);
    EXPECT_EQ(contents->height(), 120);

    // The cover spans x 50 to 450 and y 50 to 350, the whole of the window at 100 to 300 and 100
    // to 220. Pixel (100, 60) lies at (200, 160) on the screen, which shows blue.
    Window cover = plain_window(50, 50, 400, 300, kBlue);
    EXPECT_EQ(pixmap_pixel(*contents, 100, 60), kRed) << "the covering window was read instead";
    XDestroyWindow(display(), cover);

    // Moved half off the screen: all of it is still there.
    XMoveWindow(display(), window_, -150, 100);
    XSync(display(), False);
    follow(*contents);
    // With the window at x -150, column 10 lies at -140, off the screen, and column 190 at 40,
    // still on it.
    EXPECT_EQ(pixmap_pixel(*contents, 10, 10), kRed) << "the part off the screen is missing";
    EXPECT_EQ(pixmap_pixel(*contents, 190, 110), kRed);
    EXPECT_EQ(last_error, 0);
}

TEST_F(WindowContentsTest, ChangesAreReportedOnceAndResizesNameANewPixmap)
{
    std::unique_ptr<WindowContents> contents = WindowContents::redirect(display(), window_);
    ASSERT_TRUE(contents);
    follow(*contents);
    EXPECT_TRUE(contents->take_changes()) << "a new pixmap has not been grabbed yet";
    EXPECT_FALSE(contents->take_changes()) << "nothing was drawn";
    XMoveWindow(display(), window_, 300, 300);
    XSync(display(), False);
    follow(*contents);
    // The result is ignored, as the test leaves open whether a move counts as a change. The call
    // clears what is pending, so the next report can only come from paint().
    contents->take_changes();

    // Drawn after the move: the pixmap follows the window wherever it is.
    paint(kGreen);
    EXPECT_TRUE(contents->take_changes()) << "the drawing was not reported";
    EXPECT_FALSE(contents->take_changes()) << "the same drawing was reported twice";
    EXPECT_EQ(pixmap_pixel(*contents, 5, 5), kGreen) << "the pixmap named before the move went stale";

    XResizeWindow(display(), window_, 320, 90);
    XSync(display(), False);
    follow(*contents);
    EXPECT_EQ(contents->width(), 320);
    EXPECT_EQ(contents->height(), 90);
    EXPECT_TRUE(contents->take_changes()) << "a resized window's new pixmap must be grabbed";
    // Column 310 exists only since the width grew from 200 to 320, so a pixmap of the old size has
    // no such pixel.
    EXPECT_EQ(pixmap_pixel(*contents, 310, 80), kGreen) << "the pixmap is the one from before the resize";
    EXPECT_EQ(last_error, 0);
}

TEST_F(WindowContentsTest, AnUnmappedWindowHasNoPixmapUntilItIsBack)
{
    std::unique_ptr<WindowContents> contents = WindowContents::redirect(display(), window_);
    ASSERT_TRUE(contents);
    follow(*contents);
    XUnmapWindow(display(), window_);
    XSync(display(), False);
    follow(*contents);
    EXPECT_EQ(contents->pixmap(), static_cast<Drawable>(None));
    XMapWindow(display(), window_);
    XSync(display(), False);
    follow(*contents);
    ASSERT_NE(contents->pixmap(), static_cast<Drawable>(None));
    EXPECT_TRUE(contents->take_changes());
    // The test draws nothing itself: the server fills the window with its red background when it
    // is mapped again.
    EXPECT_EQ(pixmap_pixel(*contents, 5, 5), kRed);
    EXPECT_EQ(last_error, 0);
}

// Naming the pixmap of a window that nobody redirects is refused: that is
// how another client sees the redirection gone.
bool redirected(Display *display, Window window)
{
    last_error = 0;
    // Xlib picks the pixmap's id on the client side and returns it even when the server refuses,
    // so only the error after the sync tells.
    Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
    XSync(display, False);
    const bool named = last_error == 0;
    if (named)
        XFreePixmap(display, pixmap);
    XSync(display, False);
    // A refusal is an expected answer here, so its code must not linger for a later check.
    last_error = 0;
    return named;
}

TEST_F(WindowContentsTest, TheRedirectionEndsWithTheObjectAndWithItsConnection)
{
    DisplayPtr observer(XOpenDisplay(nullptr));
    ASSERT_TRUE(observer);
    ASSERT_FALSE(redirected(observer.get(), window_));
    {
        std::unique_ptr<WindowContents> contents = WindowContents::redirect(display(), window_);
        ASSERT_TRUE(contents);
        // The server keeps no order between two connections, so the redirection has to be
        // processed before the observer asks. The sync after the block does the same for its end.
        XSync(display(), False);
        EXPECT_TRUE(redirected(observer.get(), window_));
    }
    XSync(display(), False);
    EXPECT_FALSE(redirected(observer.get(), window_)) << "the window was left redirected";

    // A process that dies without a word takes its redirection with it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child needs its own connection: the inherited one shares its socket with the parent,
        // and using it would mix up both streams. The window's id is valid on any connection.
        Display *own = XOpenDisplay(nullptr);
        std::unique_ptr<WindowContents> abandoned = own ? WindowContents::redirect(own, window_) : nullptr;
        if (abandoned)
            XSync(own, False);
        // _exit runs no destructors, so the object never ends its redirection; only the closing of
        // the child's socket can.
        _exit(abandoned ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not redirect the window";
    EXPECT_FALSE(redirected(observer.get(), window_)) << "the server kept a dead client's redirection";
}

}  // namespace
