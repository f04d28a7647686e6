// Frames from the screen recorder on a private X server: root and window mode,
// the fast grab path against the per-pixel rule, window resizes and moves, and
// protocol errors that must not end the process.
//
// The same executable runs four times: on a 24-bit screen (shared memory and
// direct row conversion), on a 16-bit screen (per-pixel conversion), with
// VIRESKAL_TEST_NO_SHM set, in an IPC namespace of its own where no shared
// segment can be made (the core-protocol fallback), and on a server without
// Composite (windows grabbed as the screen shows them).

// GoogleTest before Xlib, whose None macro clashes with a GoogleTest name.
#include <gtest/gtest.h>

#include "grab_copies.h"
#include "test_recorder_support.h"

#include <X11/extensions/Xcomposite.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace recorder_test;

namespace {

constexpr unsigned long kOrange = 0xFF8040;
constexpr unsigned long kNavy = 0x123456;
constexpr unsigned long kCyan = 0x20C0E0;
constexpr unsigned long kOlive = 0x808000;

std::atomic<int> errors_passed_on{0};
std::atomic<int> last_error_passed_on{0};

// Stands for GTK's handler: whatever reaches it was not the recorder's.
int previous_handler(Display *, XErrorEvent *event)
{
    errors_passed_on.fetch_add(1);
    last_error_passed_on.store(event->error_code);
    return 0;
}

bool without_shared_memory()
{
    return getenv("VIRESKAL_TEST_NO_SHM") != nullptr;
}

// With Composite the recorder reads the window's own pixmap: all of the
// window, wherever it is and whatever covers it. Without it, the window's
// place on the screen.
bool grabs_own_pixels(Display *display)
{
    int event_base, error_base;
    return XCompositeQueryExtension(display, &event_base, &error_base);
}

// No segment at all can be made in a fresh IPC namespace allowed none; the X
// server, in the parent namespace, is untouched. (A segment made here would be
// worse than none: its id means another segment, or none, to the server.)
void forbid_shared_segments()
{
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0) << "an IPC namespace needs root";
    std::ofstream("/proc/sys/kernel/shmmni") << 0 << "\n";
}

class RecorderEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        hold.open();
        ASSERT_TRUE(hold.is_open()) << "no X display";
        if (without_shared_memory())
            forbid_shared_segments();
        XSetErrorHandler(previous_handler);
        recorder_install_error_handler();
        // A second install must not chain the handler to itself.
        recorder_install_error_handler();
    }
    void TearDown() override { hold.close(); }

private:
    ServerHold hold;
};

const auto *const environment = testing::AddGlobalTestEnvironment(new RecorderEnvironment);

// Shared segments this process created that still exist.
int own_shared_segments()
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, creator;
        if (fields >> key >> id >> perms >> size >> creator && creator == getpid())
            ++count;
    }
    return count;
}

// The picture's pixels as red, green and blue bytes, rows back to back.
std::vector<unsigned char> picture_as_rgb24(const PackedPicture &picture)
{
    const bool bgrx = picture.layout == PackedLayout::bgrx32;
    std::vector<unsigned char> rgb;
    for (int row = 0; row < picture.height; ++row) {
        const uint8_t *pixel = picture.pixels + row * picture.stride;
        for (int column = 0; column < picture.width; ++column, pixel += bgrx ? 4 : 3)
            rgb.insert(rgb.end(), {pixel[bgrx ? 2 : 0], pixel[1], pixel[bgrx ? 0 : 2]});
    }
    return rgb;
}

struct Probe {
    int column, row;      // in the frame
    unsigned long value;  // pixel value expected there, or kBlackFill
};
constexpr unsigned long kBlackFill = ~0ul;

class RecorderFrames : public testing::Test {
protected:
    void expect_probes(const unsigned char *frame, int frame_width, const std::vector<Probe> &probes)
    {
        for (const Probe &probe : probes) {
            Rgb expected = probe.value == kBlackFill ? kBlack : rgb_of(screen.pixel(probe.value));
            EXPECT_EQ(frame_pixel(frame, frame_width, probe.column, probe.row), expected)
                << "at column " << probe.column << ", row " << probe.row;
        }
    }

    // Grabs one frame that must succeed, with no message.
    FramePtr grab(RecorderContext *recorder, int *row_length = nullptr)
    {
        testing::internal::CaptureStderr();
        FramePtr frame(recorder_capture_frame(recorder, row_length));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return frame;
    }

    void TearDown() override { EXPECT_EQ(errors_passed_on.load(), errors_expected); }

    TestScreen screen;
    int errors_expected = errors_passed_on.load();
};

TEST_F(RecorderFrames, RootModeStartsAsTheWholeScreenNotCapturing)
{
    RecorderPtr recorder(recorder_init(0));
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->is_window, 0);
    EXPECT_EQ(recorder->target_window, 0u);
    EXPECT_EQ(recorder->root, screen.root());
    EXPECT_EQ(recorder->screen, DefaultScreen(screen.display()));
    EXPECT_EQ(recorder->x, 0);
    EXPECT_EQ(recorder->y, 0);
    EXPECT_EQ(recorder->width, screen.width());
    EXPECT_EQ(recorder->height, screen.height());
    EXPECT_EQ(recorder->is_capturing.load(), 0);
}

TEST_F(RecorderFrames, RootRectangleAtAnOffsetGivesTheBytesAtTheirOffsets)
{
    screen.window(100, 80, 50, 40, kOrange);
    screen.window(150, 80, 30, 40, kNavy);
    RecorderPtr recorder = screen_area_recorder(120, 90, 60, 20);
    ASSERT_NE(recorder, nullptr);
    recorder_start(recorder.get());
    int row_length = 0;
    FramePtr frame = grab(recorder.get(), &row_length);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(row_length, 60 * 3);
    expect_probes(
        frame.get(), 60,
        {{0, 0, kOrange}, {29, 0, kOrange}, {29, 19, kOrange}, {30, 0, kNavy}, {59, 0, kNavy}, {59, 19, kNavy}});
}

TEST_F(RecorderFrames, NullRowLengthPointerStillGivesTheFrame)
{
    screen.window(0, 0, 16, 16, kCyan);
    RecorderPtr recorder = screen_area_recorder(0, 0, 16, 16);
    ASSERT_NE(recorder, nullptr);
    recorder_start(recorder.get());
    FramePtr frame = grab(recorder.get());
    ASSERT_NE(frame, nullptr);
    expect_probes(frame.get(), 16, {{15, 15, kCyan}});
}

TEST_F(RecorderFrames, NoFrameAndNoRequestBeforeStartOrAfterStop)
{
    RecorderPtr recorder = screen_area_recorder(0, 0, 32, 32);
    ASSERT_NE(recorder, nullptr);
    auto expect_silent_null = [&](const char *when) {
        unsigned long next_request = XNextRequest(recorder->display);
        testing::internal::CaptureStderr();
        int row_length = -7;
        EXPECT_EQ(recorder_capture_frame(recorder.get(), &row_length), nullptr) << when;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << when;
        EXPECT_EQ(XNextRequest(recorder->display), next_request) << when;
        EXPECT_EQ(row_length, -7) << when;
    };
    expect_silent_null("before start");
    recorder_start(recorder.get());
    EXPECT_NE(grab(recorder.get()), nullptr);
    recorder_stop(recorder.get());
    expect_silent_null("after stop");
    EXPECT_EQ(recorder_capture_frame(nullptr, nullptr), nullptr);
}

TEST_F(RecorderFrames, StartAndStopAnswerMinusOneForNull)
{
    EXPECT_EQ(recorder_start(nullptr), -1);
    EXPECT_EQ(recorder_stop(nullptr), -1);
    EXPECT_EQ(recorder_update_window_geometry(nullptr), -1);
    recorder_cleanup(nullptr);
}

TEST_F(RecorderFrames, RefreshInRootModeFailsAndChangesNothing)
{
    RecorderPtr recorder = screen_area_recorder(10, 20, 30, 40);
    ASSERT_NE(recorder, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(recorder_update_window_geometry(recorder.get()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(recorder->x, 10);
    EXPECT_EQ(recorder->y, 20);
    EXPECT_EQ(recorder->width, 30);
    EXPECT_EQ(recorder->height, 40);
}

struct EquivalenceCase {
    const char *name;
    bool window_mode;
    int x, y, width, height;  // root mode: the rectangle; window mode: the window
};

class FastPathEquivalence : public RecorderFrames, public testing::WithParamInterface<EquivalenceCase> {
protected:
    // The case's recorder, started, over random content; `expected` gets the
    // bytes the per-pixel rule gives for its area. Null when it cannot start.
    RecorderPtr started_recorder(std::vector<unsigned char> *expected)
    {
        const EquivalenceCase &c = GetParam();
        Window content = screen.random_window(0, 0, 640, 480, 7);
        if (c.window_mode)
            content = screen.random_window(c.x, c.y, c.width, c.height, 11);
        RecorderPtr recorder = c.window_mode ? started_window_recorder(content, c.width, c.height)
                                             : screen_area_recorder(c.x, c.y, c.width, c.height);
        if (!recorder)
            return nullptr;
        recorder_start(recorder.get());
        *expected = c.window_mode ? screen.reference_grab(content, 0, 0, c.width, c.height)
                                  : screen.reference_grab(screen.root(), c.x, c.y, c.width, c.height);
        return recorder;
    }
};

TEST_P(FastPathEquivalence, FrameEqualsThePerPixelRule)
{
    const EquivalenceCase &c = GetParam();
    std::vector<unsigned char> expected;
    RecorderPtr recorder = started_recorder(&expected);
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(expected.size(), static_cast<size_t>(c.width) * c.height * 3);
    // Twice: the second grab reuses what the first one set up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        FramePtr frame = grab(recorder.get());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(frame.get(), frame.get() + expected.size()), expected)
            << "attempt " << attempt;
    }
}

// The frame handed out in place, without a buffer of its own: on a 24-bit
// screen the server's own 32-bit pixels, else RGB24. It is the same memory
// from one grab to the next, except for an image that the core protocol
// hands over afresh for every grab.
TEST_P(FastPathEquivalence, PictureInPlaceEqualsThePerPixelRule)
{
    const EquivalenceCase &c = GetParam();
    std::vector<unsigned char> expected;
    RecorderPtr recorder = started_recorder(&expected);
    ASSERT_NE(recorder, nullptr);
    const PackedLayout layout = screen.depth() >= 24 ? PackedLayout::bgrx32 : PackedLayout::rgb24;
    const uint8_t *first_pixels = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        PackedPicture picture{};
        testing::internal::CaptureStderr();
        ASSERT_TRUE(recorder_grab_picture(recorder.get(), &picture));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        ASSERT_EQ(picture.layout, layout);
        EXPECT_EQ(picture_as_rgb24(picture), expected);
        if (attempt == 0) {
            first_pixels = picture.pixels;
        } else if (!without_shared_memory() || layout == PackedLayout::rgb24) {
            EXPECT_EQ(picture.pixels, first_pixels) << "a new buffer for the second grab";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OddOffsetsAndSizes, FastPathEquivalence,
                         testing::Values(EquivalenceCase{"root_odd_rectangle", false, 101, 57, 333, 211},
                                         EquivalenceCase{"root_narrow", false, 3, 1, 5, 3},
                                         EquivalenceCase{"window_odd_size", true, 37, 23, 301, 199}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RecorderFrames, SharedSegmentIsMadeOnceAndReleasedByCleanup)
{
    int before = own_shared_segments();
    RecorderPtr recorder = screen_area_recorder(0, 0, 320, 240);
    ASSERT_NE(recorder, nullptr);
    recorder_start(recorder.get());
    EXPECT_EQ(own_shared_segments(), before) << "made before the first grab";
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(grab(recorder.get()), nullptr);
    EXPECT_EQ(own_shared_segments(), before + (without_shared_memory() ? 0 : 1));
    recorder.reset();
    EXPECT_EQ(own_shared_segments(), before);
}

TEST_F(RecorderFrames, WindowModeGrabsFromTheWindowsOwnOrigin)
{
    Window window = screen.window(200, 150, 64, 48, kOrange);
    screen.window(0, 0, 8, 6, kNavy, window);
    RecorderPtr recorder = started_window_recorder(window, 64, 48);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->is_window, 1);
    EXPECT_EQ(recorder->target_window, window);
    recorder->x = 500;
    recorder->y = 400;
    int row_length = 0;
    FramePtr frame = grab(recorder.get(), &row_length);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(row_length, 64 * 3);
    expect_probes(frame.get(), 64, {{0, 0, kNavy}, {7, 5, kNavy}, {8, 0, kOrange}, {63, 47, kOrange}});
}

TEST_F(RecorderFrames, RootWindowIdInWindowModeGrabsTheWholeScreen)
{
    screen.window(0, 0, 10, 10, kOlive);
    RecorderPtr recorder(recorder_init(screen.root()));
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->is_window, 1);
    EXPECT_EQ(recorder->width, screen.width());
    EXPECT_EQ(recorder->height, screen.height());
    recorder_start(recorder.get());
    FramePtr frame = grab(recorder.get());
    ASSERT_NE(frame, nullptr);
    expect_probes(frame.get(), screen.width(), {{9, 9, kOlive}});
}

struct ResizeCase {
    const char *name;
    int new_width, new_height;
    std::vector<Probe> probes;  // in the 64 x 48 frame
};

class WindowResize : public RecorderFrames, public testing::WithParamInterface<ResizeCase> {};

// The window is orange with a navy patch at (32, 24); a cyan window lies right
// of it and below it, so a grab that strays outside the window shows cyan.
// Without Composite the frame shows the window's place on the screen, at the
// start size, anchored at the top left; so does a window's own pixmap below
// 32-bit pixels.
TEST_P(WindowResize, FrameKeepsTheStartSizeAnchoredAtTheTopLeft)
{
    const ResizeCase &c = GetParam();
    if (grabs_own_pixels(screen.display()) && screen.depth() >= 24)
        GTEST_SKIP() << "with Composite a resized window is scaled into the frame";
    screen.window(300, 100, 400, 300, kCyan);
    Window window = screen.window(300, 100, 64, 48, kOrange);
    screen.window(32, 24, 16, 12, kNavy, window);
    RecorderPtr recorder = started_window_recorder(window, 64, 48);
    ASSERT_NE(recorder, nullptr);

    XResizeWindow(screen.display(), window, static_cast<unsigned>(c.new_width), static_cast<unsigned>(c.new_height));
    XSync(screen.display(), False);
    ASSERT_EQ(recorder_update_window_geometry(recorder.get()), 0);
    EXPECT_EQ(recorder->width, c.new_width);
    EXPECT_EQ(recorder->height, c.new_height);
    EXPECT_EQ(recorder->x, 300);
    EXPECT_EQ(recorder->y, 100);

    int row_length = 0;
    FramePtr frame = grab(recorder.get(), &row_length);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(row_length, 64 * 3);
    expect_probes(frame.get(), 64, c.probes);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowResize,
    testing::Values(ResizeCase{"larger",
                               100,
                               80,
                               {{0, 0, kOrange},
                                {31, 23, kOrange},
                                {32, 24, kNavy},
                                {47, 35, kNavy},
                                {48, 36, kOrange},
                                {63, 47, kOrange}}},
                    ResizeCase{"smaller",
                               40,
                               30,
                               {{0, 0, kOrange},
                                {39, 29, kNavy},
                                {32, 24, kNavy},
                                {40, 0, kBlackFill},
                                {63, 29, kBlackFill},
                                {0, 30, kBlackFill},
                                {63, 47, kBlackFill}}},
                    ResizeCase{"narrower_and_taller",
                               50,
                               90,
                               {{49, 47, kOrange}, {47, 35, kNavy}, {50, 0, kBlackFill}, {63, 47, kBlackFill}}},
                    // The start size was rounded down from an odd size: one column and
                    // one row of the window are left out, none is made up.
                    ResizeCase{"one_pixel_larger", 65, 49, {{63, 47, kOrange}, {47, 35, kNavy}}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ScaleCase {
    const char *name;
    int new_width, new_height;
    int shown_x, shown_y, shown_width, shown_height;  // where the window lies in the 64 x 48 frame
};

class WindowScaled : public RecorderFrames, public testing::WithParamInterface<ScaleCase> {};

// With its own pixels, a resized window is scaled to fit the frame, keeping
// its aspect, centred on black: the whole window stays in view. The window is
// orange with a navy patch in its middle.
TEST_P(WindowScaled, AResizedWindowFitsTheFrameKeepingItsAspect)
{
    const ScaleCase &c = GetParam();
    if (!grabs_own_pixels(screen.display()) || screen.depth() < 24)
        GTEST_SKIP() << "without Composite, or below 32-bit pixels, the frame keeps the window's own size";
    Window window = screen.window(300, 100, 64, 48, kOrange);
    Window patch = screen.window(0, 0, 8, 8, kNavy, window);
    RecorderPtr recorder = started_window_recorder(window, 64, 48);
    ASSERT_NE(recorder, nullptr);
    XResizeWindow(screen.display(), window, static_cast<unsigned>(c.new_width), static_cast<unsigned>(c.new_height));
    XMoveResizeWindow(screen.display(), patch, c.new_width / 2 - c.new_width / 8, c.new_height / 2 - c.new_height / 8,
                      static_cast<unsigned>(c.new_width / 4), static_cast<unsigned>(c.new_height / 4));
    XSync(screen.display(), False);
    ASSERT_EQ(recorder_update_window_geometry(recorder.get()), 0);
    int row_length = 0;
    FramePtr frame = grab(recorder.get(), &row_length);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(row_length, 64 * 3) << "the frame's size changed";
    const int right = c.shown_x + c.shown_width - 1, bottom = c.shown_y + c.shown_height - 1;
    std::vector<Probe> probes = {{c.shown_x + 1, c.shown_y + 1, kOrange},
                                 {right - 1, bottom - 1, kOrange},
                                 {c.shown_x + c.shown_width / 2, c.shown_y + c.shown_height / 2, kNavy}};
    if (c.shown_x > 0)
        probes.insert(probes.end(), {{c.shown_x - 1, 24, kBlackFill}, {right + 1, 24, kBlackFill}});
    if (c.shown_y > 0)
        probes.insert(probes.end(), {{32, c.shown_y - 1, kBlackFill}, {32, bottom + 1, kBlackFill}});
    expect_probes(frame.get(), 64, probes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowScaled,
                         testing::Values(ScaleCase{"wider", 128, 48, 0, 12, 64, 24},
                                         ScaleCase{"taller", 64, 96, 16, 0, 32, 48},
                                         ScaleCase{"half_size", 32, 24, 0, 0, 64, 48}),
                         [](const auto &info) { return std::string(info.param.name); });

struct MoveCase {
    const char *name;
    int x, y;                   // new window position
    bool from_far_edges;        // x and y count leftwards and upwards from the screen's far edges
    std::vector<Probe> probes;  // in the 64 x 48 frame of an olive window
};

class WindowPartlyOffScreen : public RecorderFrames, public testing::WithParamInterface<MoveCase> {};

// Without Composite only the part on the screen can be read; with it, the
// part off the screen is the window's own as well.
TEST_P(WindowPartlyOffScreen, VisiblePartIsRecordedAndTheRestIsBlackOrItsOwn)
{
    MoveCase c = GetParam();
    if (grabs_own_pixels(screen.display()))
        for (Probe &probe : c.probes)
            probe.value = kOlive;
    Window window = screen.window(10, 10, 64, 48, kOlive);
    RecorderPtr recorder = started_window_recorder(window, 64, 48);
    ASSERT_NE(recorder, nullptr);
    int x = c.from_far_edges ? screen.width() - c.x : c.x;
    int y = c.from_far_edges ? screen.height() - c.y : c.y;
    XMoveWindow(screen.display(), window, x, y);
    XSync(screen.display(), False);
    ASSERT_EQ(recorder_update_window_geometry(recorder.get()), 0);
    FramePtr frame = grab(recorder.get());
    ASSERT_NE(frame, nullptr);
    expect_probes(frame.get(), 64, c.probes);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, WindowPartlyOffScreen,
    testing::Values(MoveCase{"top_left",
                             -20,
                             -10,
                             false,
                             {{19, 47, kBlackFill}, {63, 9, kBlackFill}, {20, 10, kOlive}, {63, 47, kOlive}}},
                    MoveCase{"bottom_right",
                             30,
                             20,
                             true,
                             {{0, 0, kOlive}, {29, 19, kOlive}, {30, 0, kBlackFill}, {0, 20, kBlackFill}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Frames that the window does not fill share one buffer: what an earlier grab
// left there must not show where the window is no longer. With its own
// pixels, the part off the screen is the window's as everywhere else.
TEST_F(RecorderFrames, EachPartialFrameIsBlackWhereTheWindowIsNot)
{
    Window window = screen.window(10, 10, 64, 48, kOlive);
    RecorderPtr recorder = started_window_recorder(window, 64, 48);
    ASSERT_NE(recorder, nullptr);
    const unsigned long kBlackFill = grabs_own_pixels(screen.display()) ? kOlive : ::kBlackFill;
    const struct {
        int x, y;
        std::vector<Probe> probes;
    } steps[] = {{-20, -10, {{19, 9, kBlackFill}, {20, 10, kOlive}, {63, 47, kOlive}}},
                 {-40, -30, {{20, 10, kBlackFill}, {39, 29, kBlackFill}, {40, 30, kOlive}, {63, 47, kOlive}}},
                 {-20, -10, {{19, 9, kBlackFill}, {20, 10, kOlive}, {39, 29, kOlive}}},
                 {10, 10, {{0, 0, kOlive}, {63, 47, kOlive}}}};
    for (const auto &step : steps) {
        SCOPED_TRACE(testing::Message() << "window at " << step.x << ", " << step.y);
        XMoveWindow(screen.display(), window, step.x, step.y);
        XSync(screen.display(), False);
        ASSERT_EQ(recorder_update_window_geometry(recorder.get()), 0);
        FramePtr frame = grab(recorder.get());
        ASSERT_NE(frame, nullptr);
        expect_probes(frame.get(), 64, step.probes);
    }
}

// Away from the screen, a window's own pixels are still there to be read;
// its place on the screen is not. Unmapped, it has neither: its last picture
// is held, with no message, until it is back.
TEST_F(RecorderFrames, WindowOffTheScreenOrUnmappedHoldsItsLastPictureUntilItIsBack)
{
    Window window = screen.window(10, 10, 64, 48, kOlive);
    RecorderPtr recorder = started_window_recorder(window, 64, 48);
    ASSERT_NE(recorder, nullptr);
    ASSERT_NE(grab(recorder.get()), nullptr);
    // Painted at the next map: what the recording holds meanwhile must not be it.
    XSetWindowBackground(screen.display(), window, kNavy);
    const SourceTrouble off_screen =
        grabs_own_pixels(screen.display()) ? SourceTrouble::none : SourceTrouble::window_hidden;

    const struct {
        const char *name;
        std::function<void()> send_away;
        SourceTrouble trouble;
    } steps[] = {
        {"off the screen", [&] { XMoveWindow(screen.display(), window, screen.width() + 5, 10); }, off_screen},
        {"unmapped",
         [&] {
             XMoveWindow(screen.display(), window, 10, 10);
             XUnmapWindow(screen.display(), window);
         },
         SourceTrouble::window_hidden},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.send_away();
        XSync(screen.display(), False);
        ASSERT_EQ(recorder_update_window_geometry(recorder.get()), 0);
        FramePtr held = grab(recorder.get());
        ASSERT_NE(held, nullptr);
        expect_probes(held.get(), 64, {{0, 0, kOlive}, {63, 47, kOlive}});
        EXPECT_EQ(recorder->trouble, step.trouble);
    }

    XMapWindow(screen.display(), window);
    XSync(screen.display(), False);
    ASSERT_EQ(recorder_update_window_geometry(recorder.get()), 0);
    FramePtr frame = grab(recorder.get());
    ASSERT_NE(frame, nullptr);
    expect_probes(frame.get(), 64, {{0, 0, kNavy}, {63, 47, kNavy}});
    EXPECT_EQ(recorder->trouble, SourceTrouble::none);
}

// Unmapped behind the refresh's back, a window's place on the screen cannot
// be read: the server refuses the grab. Said once, not at every frame, and
// the last picture stands in for the missing ones. (Its own pixmap, where
// there is one, keeps the window's last pixels and is read as usual.)
TEST_F(RecorderFrames, RefusedGrabsAreReportedOnceAndHoldTheLastPicture)
{
    if (grabs_own_pixels(screen.display()))
        GTEST_SKIP() << "the window's own pixmap outlives its unmap";
    Window window = screen.window(10, 10, 64, 48, kOlive);
    RecorderPtr recorder = started_window_recorder(window, 64, 48);
    ASSERT_NE(recorder, nullptr);
    ASSERT_NE(grab(recorder.get()), nullptr);
    XUnmapWindow(screen.display(), window);
    XSync(screen.display(), False);
    for (const char *expected : {"Failed to capture screen image\n", ""}) {
        testing::internal::CaptureStderr();
        FramePtr held(recorder_capture_frame(recorder.get(), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        ASSERT_NE(held, nullptr);
        expect_probes(held.get(), 64, {{0, 0, kOlive}, {63, 47, kOlive}});
        EXPECT_EQ(recorder->trouble, SourceTrouble::grab_failed);
    }
}

TEST_F(RecorderFrames, DestroyedWindowEndsTheSourceQuietlyButNotTheProcess)
{
    Window window = screen.window(50, 60, 64, 48, kOrange);
    RecorderPtr recorder = started_window_recorder(window, 64, 48);
    ASSERT_NE(recorder, nullptr);
    ASSERT_NE(grab(recorder.get()), nullptr);
    screen.destroy(window);

    // The recording says it; the recorder has nothing to add.
    testing::internal::CaptureStderr();
    EXPECT_EQ(recorder_update_window_geometry(recorder.get()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(recorder->trouble, SourceTrouble::window_closed);
    EXPECT_EQ(recorder->x, 50);
    EXPECT_EQ(recorder->y, 60);
    EXPECT_EQ(recorder->width, 64);
    EXPECT_EQ(recorder->height, 48);
    for (int frame = 0; frame < 3; ++frame) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(FramePtr(recorder_capture_frame(recorder.get(), nullptr)), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(recorder->is_capturing.load(), 1);
    EXPECT_EQ(recorder->is_window, 1);
}

// A screen that shrank under the recording: what it still covers, black beyond.
TEST_F(RecorderFrames, RootRectanglePastTheScreenEdgeIsBlackBeyondIt)
{
    screen.window(0, 0, 64, 48, kNavy);
    screen.window(screen.width() - 10, 0, 10, 48, kCyan);
    RecorderPtr recorder = screen_area_recorder(screen.width() - 10, 0, 64, 48);
    ASSERT_NE(recorder, nullptr);
    recorder_start(recorder.get());
    FramePtr frame = grab(recorder.get());
    ASSERT_NE(frame, nullptr);
    expect_probes(frame.get(), 64, {{0, 0, kCyan}, {9, 47, kCyan}, {10, 0, kBlackFill}, {63, 47, kBlackFill}});
    EXPECT_EQ(recorder->trouble, SourceTrouble::screen_shrunk);
    recorder->x = 0;
    frame = grab(recorder.get());
    ASSERT_NE(frame, nullptr);
    expect_probes(frame.get(), 64, {{63, 47, kNavy}});
    EXPECT_EQ(recorder->trouble, SourceTrouble::none);
}

TEST_F(RecorderFrames, MissingWindowFailsTheRecorderButNotTheProcess)
{
    Window window = screen.window(0, 0, 8, 8, kNavy);
    screen.destroy(window);
    testing::internal::CaptureStderr();
    EXPECT_EQ(recorder_init(window), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to get attributes for selected window\n");
}

TEST_F(RecorderFrames, UnreachableDisplayFailsTheRecorder)
{
    std::string display = getenv("DISPLAY");
    setenv("DISPLAY", ":9999", 1);
    testing::internal::CaptureStderr();
    RecorderContext *recorder = recorder_init(0);
    std::string message = testing::internal::GetCapturedStderr();
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(recorder, nullptr);
    EXPECT_EQ(message, "Could not open X display\n");
}

TEST_F(RecorderFrames, ErrorsOnOtherConnectionsGoToThePreviousHandler)
{
    XWindowAttributes attributes;
    EXPECT_EQ(XGetWindowAttributes(screen.display(), 0x3fffffff, &attributes), 0);
    EXPECT_EQ(last_error_passed_on.load(), BadWindow);
    ++errors_expected;
}

// The screen worker meets errors on its connection while other threads meet
// errors on theirs: each error goes where it belongs, and none ends the process.
TEST_F(RecorderFrames, ErrorsFromSeveralThreadsAtOnceStayWithTheirConnections)
{
    Window window = screen.window(0, 0, 32, 32, kOrange);
    RecorderPtr first = started_window_recorder(window, 32, 32);
    RecorderPtr second = started_window_recorder(window, 32, 32);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    screen.destroy(window);
    constexpr int kGrabs = 40;
    std::atomic<int> frames{0};
    auto grab_often = [&](RecorderContext *recorder) {
        for (int i = 0; i < kGrabs; ++i)
            if (unsigned char *frame = recorder_capture_frame(recorder, nullptr)) {
                free(frame);
                frames.fetch_add(1);
            }
    };
    testing::internal::CaptureStderr();
    std::thread a(grab_often, first.get()), b(grab_often, second.get());
    XWindowAttributes attributes;
    for (int i = 0; i < kGrabs; ++i)
        XGetWindowAttributes(screen.display(), 0x3fffffff, &attributes);
    a.join();
    b.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames.load(), 0);
    errors_expected += kGrabs;
}

}  // namespace
