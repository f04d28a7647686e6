// Window picking on a private X server, with the user's clicks sent through
// XTEST and the pointer's cursor read back through XFIXES. The pick borrows the
// connection of a short-lived root-mode recorder, as the recording start does.

// GoogleTest before Xlib, whose None macro clashes with a GoogleTest name.
#include <gtest/gtest.h>

#include "grab_copies.h"
#include "test_pointer_support.h"
#include "test_recorder_support.h"
#include "window_pick.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace recorder_test;
using namespace std::chrono_literals;

namespace {

const auto *const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment(true));

constexpr Window kUntouchedWindow = 0x5eed;
constexpr int kUntouched = -4242;

// The five targets of a pick, preset so that a write shows.
struct PickTargets {
    Window window = kUntouchedWindow;
    int x = kUntouched, y = kUntouched, width = kUntouched, height = kUntouched;

    bool untouched() const
    {
        return window == kUntouchedWindow && x == kUntouched && y == kUntouched && width == kUntouched &&
               height == kUntouched;
    }
};

struct CursorImage {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<unsigned long> pixels;
    bool operator==(const CursorImage &) const = default;
};

class WindowPick : public testing::Test {
protected:
    void SetUp() override
    {
        int event_base, error_base, major = 4, minor = 0;
        ASSERT_TRUE(XFixesQueryExtension(screen.display(), &event_base, &error_base));
        ASSERT_TRUE(XFixesQueryVersion(screen.display(), &major, &minor));
        ASSERT_TRUE(screen.has_fake_input()) << "the server has no XTest";
        temporary.reset(recorder_init(0));
        ASSERT_NE(temporary, nullptr);
    }

    CursorImage shown_cursor()
    {
        CursorImage shown;
        if (XFixesCursorImage *image = XFixesGetCursorImage(screen.display())) {
            shown = {image->width, image->height, image->xhot, image->yhot,
                     std::vector<unsigned long>(image->pixels, image->pixels + image->width * image->height)};
            XFree(image);
        }
        return shown;
    }

    // The keyboard is free once another client can grab it.
    bool keyboard_free()
    {
        bool free = XGrabKeyboard(screen.display(), screen.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                    GrabSuccess;
        if (free)
            XUngrabKeyboard(screen.display(), CurrentTime);
        XSync(screen.display(), False);
        return free;
    }

    std::future<void> start_pick()
    {
        return std::async(std::launch::async, [this] {
            recorder_select_window(temporary->display, &targets.window, &targets.x, &targets.y, &targets.width,
                                   &targets.height);
        });
    }

    // The crosshair is shown once the pick has defined it and grabbed the
    // pointer (both go out in one flush).
    bool wait_for_crosshair(const CursorImage &before)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            if (shown_cursor() != before)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Clicks until the pick has taken a press (at most for ten seconds).
    bool click_until_picked(std::future<void> &pick, unsigned button)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            screen.press(button, true);
            screen.press(button, false);
            if (pick.wait_for(100ms) == std::future_status::ready)
                return true;
        }
        return false;
    }

    void expect_root_cursor_and_free_pointer(const CursorImage &before, const char *when)
    {
        EXPECT_EQ(shown_cursor(), before) << "the crosshair outlived the pick " << when;
        EXPECT_EQ(XGrabPointer(screen.display(), screen.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                               None, None, CurrentTime),
                  GrabSuccess)
            << "the pointer grab outlived the pick " << when;
        XUngrabPointer(screen.display(), CurrentTime);
        XSync(screen.display(), False);
    }

    // Every way out of a pick leaves the root's own cursor and no pointer
    // grab, already while the borrowed connection is still open.
    void expect_cursor_and_pointer_released(const CursorImage &before)
    {
        expect_root_cursor_and_free_pointer(before, "on its open connection");
        temporary.reset();
        expect_root_cursor_and_free_pointer(before, "once its connection closed");
    }

    TestScreen screen;
    RecorderPtr temporary;
    PickTargets targets;
};

struct ClickCase {
    const char *name;
    unsigned button;
    int x, y;  // where the click lands, on the screen
};

class PickByClick : public WindowPick, public testing::WithParamInterface<ClickCase> {};

// A bordered top-level window at (300, 200) with 120 x 90 inside, and a child
// window in its top-left quarter.
TEST_P(PickByClick, ReportsTheTopLevelWindowUnderThePointer)
{
    const ClickCase &c = GetParam();
    Window window = XCreateSimpleWindow(screen.display(), screen.root(), 300, 200, 120, 90, 5, 0, 0x808080);
    XSelectInput(screen.display(), window, ButtonPressMask);
    XMapWindow(screen.display(), window);
    screen.window(0, 0, 60, 45, 0x123456, window);
    screen.move_pointer(c.x, c.y);
    CursorImage before = shown_cursor();

    std::future<void> pick = start_pick();
    ASSERT_TRUE(wait_for_crosshair(before)) << "no crosshair shown";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(click_until_picked(pick, c.button)) << "the press did not end the pick";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(targets.window, window);
    EXPECT_EQ(targets.x, 300);
    EXPECT_EQ(targets.y, 200);
    EXPECT_EQ(targets.width, 120);
    EXPECT_EQ(targets.height, 90);
    expect_cursor_and_pointer_released(before);
    XEvent event;
    EXPECT_FALSE(XCheckWindowEvent(screen.display(), window, ButtonPressMask, &event))
        << "the press reached the window under the pointer";
}

INSTANTIATE_TEST_SUITE_P(Buttons, PickByClick,
                         testing::Values(ClickCase{"left_on_child", Button1, 320, 220},
                                         ClickCase{"middle", Button2, 400, 260}, ClickCase{"right", Button3, 410, 280},
                                         ClickCase{"wheel_on_child", Button4, 330, 230}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowPick, ClickOnTheBareRootGivesTheRootAndTheScreenSize)
{
    screen.move_pointer(5, 5);
    CursorImage before = shown_cursor();
    std::future<void> pick = start_pick();
    ASSERT_TRUE(wait_for_crosshair(before)) << "no crosshair shown";
    ASSERT_TRUE(click_until_picked(pick, Button1));

    EXPECT_EQ(targets.window, screen.root());
    EXPECT_EQ(targets.x, 0);
    EXPECT_EQ(targets.y, 0);
    EXPECT_EQ(targets.width, screen.width());
    EXPECT_EQ(targets.height, screen.height());
    expect_cursor_and_pointer_released(before);
}

TEST_F(WindowPick, PointerHeldByAnotherClientFailsAtOnceAndWritesNothing)
{
    screen.move_pointer(5, 5);
    CursorImage before = shown_cursor();
    ASSERT_EQ(XGrabPointer(screen.display(), screen.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              GrabSuccess);
    XSync(screen.display(), False);

    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    recorder_select_window(temporary->display, &targets.window, &targets.x, &targets.y, &targets.width,
                           &targets.height);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not grab pointer for window selection\n");
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(targets.untouched());

    temporary.reset();
    EXPECT_EQ(shown_cursor(), before) << "the crosshair outlived the pick";
    XUngrabPointer(screen.display(), CurrentTime);
    XSync(screen.display(), False);
}

// Escape ends the pick with no window; other keys leave it waiting for the
// press. No key reaches another client while the pick runs.
TEST_F(WindowPick, EscapeEndsThePickWithNothingWritten)
{
    screen.move_pointer(5, 5);
    CursorImage before = shown_cursor();
    std::future<void> pick = start_pick();
    ASSERT_TRUE(wait_for_crosshair(before)) << "no crosshair shown";
    EXPECT_FALSE(keyboard_free()) << "the pick does not hold the keyboard";
    testing::internal::CaptureStderr();
    screen.tap_key(XK_a);
    screen.tap_key(XK_Return);
    EXPECT_EQ(pick.wait_for(300ms), std::future_status::timeout) << "a key other than Escape ended the pick";
    screen.tap_key(XK_Escape);
    if (pick.wait_for(10s) != std::future_status::ready) {
        click_until_picked(pick, Button1);  // so that the test can end
        FAIL() << "Escape did not end the pick";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(targets.untouched());
    EXPECT_TRUE(keyboard_free()) << "the keyboard grab outlived the pick";
    expect_cursor_and_pointer_released(before);
}

// The pick fed from an event loop: nothing decided while no event has come,
// then the press that the loop hands on.
TEST_F(WindowPick, PickFedFromAnEventLoopTakesThePress)
{
    Window window = screen.window(200, 100, 80, 60, 0x40C020);
    screen.move_pointer(230, 130);
    CursorImage before = shown_cursor();
    {
        ::WindowPick pick(temporary->display);
        ASSERT_EQ(pick.state(), PickState::waiting);
        EXPECT_EQ(pick.take_events(), PickState::waiting);
        screen.press(Button1, true);
        screen.press(Button1, false);
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             pick.take_events() == PickState::waiting && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(pick.state(), PickState::picked);
        EXPECT_EQ(pick.picked().id, window);
        EXPECT_EQ(pick.picked().width, 80);
        EXPECT_EQ(pick.picked().height, 60);
    }
    expect_cursor_and_pointer_released(before);
}

// The crosshair ends with the pick, before the recording of the picked window
// starts: its first frame shows the pointer as the window shows it.
TEST_F(WindowPick, FirstFrameOfThePickedWindowShowsItsPointerNotTheCrosshair)
{
    Window window = screen.window(400, 300, 200, 150, 0x2040C0);
    Cursor cursor = pointer_test::load_cursor(screen.display(), pointer_test::banded_shape());
    XDefineCursor(screen.display(), window, cursor);
    screen.move_pointer(450, 350);
    CursorImage before = shown_cursor();
    std::future<void> pick = start_pick();
    ASSERT_TRUE(wait_for_crosshair(before)) << "no crosshair shown";
    ASSERT_TRUE(click_until_picked(pick, Button1));
    ASSERT_EQ(targets.window, window);

    RecorderPtr recorder(recorder_init(targets.window));
    ASSERT_NE(recorder, nullptr);
    recorder->width = targets.width;
    recorder->height = targets.height;
    recorder_start(recorder.get());
    FramePtr frame(recorder_capture_frame(recorder.get(), nullptr));
    ASSERT_NE(frame, nullptr);
    std::vector<unsigned char> expected = pointer_test::with_shape(screen.reference_grab(window, 0, 0, 200, 150), 200,
                                                                   150, pointer_test::banded_shape(), 50, 50);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.get())) << "the frame shows another pointer";
    XFreeCursor(screen.display(), cursor);
}

// The picked window disappears between the press and the geometry query: the
// test holds the server while the press goes through and destroys the window
// before the pick's query can run.
TEST_F(WindowPick, WindowGoneBeforeItsGeometryIsReadFailsAndWritesNothing)
{
    Window window = screen.window(400, 300, 100, 100, 0xFF8040);
    screen.move_pointer(450, 350);
    CursorImage before = shown_cursor();
    std::future<void> pick = start_pick();
    ASSERT_TRUE(wait_for_crosshair(before)) << "no crosshair shown";

    testing::internal::CaptureStderr();
    XTestFakeButtonEvent(screen.display(), Button1, True, CurrentTime);
    XGrabServer(screen.display());
    XSync(screen.display(), False);
    bool pressed = false;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !pressed && std::chrono::steady_clock::now() < deadline;) {
        Window root_return, child_return;
        int root_x, root_y, x, y;
        unsigned mask = 0;
        XQueryPointer(screen.display(), screen.root(), &root_return, &child_return, &root_x, &root_y, &x, &y, &mask);
        pressed = mask & Button1Mask;
        if (!pressed)
            std::this_thread::sleep_for(10ms);
    }
    XDestroyWindow(screen.display(), window);
    XUngrabServer(screen.display());
    XSync(screen.display(), False);
    ASSERT_TRUE(pressed) << "the press never went through";
    ASSERT_EQ(pick.wait_for(10s), std::future_status::ready);
    screen.press(Button1, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to get geometry of the selected window\n");
    EXPECT_TRUE(targets.untouched());
    expect_cursor_and_pointer_released(before);
}

}  // namespace
