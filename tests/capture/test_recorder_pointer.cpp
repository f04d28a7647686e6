// The mouse pointer in the frames the recorder hands on, on a private X
// server: a pointer shape of the test's own set on a window of a known colour,
// the pointer moved with XTEST, and every byte of the frame compared with the
// screen as the server hands it out plus the shape blended by the rule.

// GoogleTest before Xlib, whose None macro clashes with a GoogleTest name.
#include <gtest/gtest.h>

#include "grab_copies.h"
#include "test_pointer_support.h"
#include "test_recorder_support.h"

#include <X11/extensions/Xcomposite.h>

#include <string>

using namespace pointer_test;
using namespace recorder_test;

namespace {

const auto *const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment(true));

// Frames are compared whole; a difference is told by its first pixel.
testing::AssertionResult same_frame(const std::vector<unsigned char> &actual,
                                    const std::vector<unsigned char> &expected, int width)
{
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size();
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < actual.size(); i += 3)
        if (!std::equal(&actual[i], &actual[i] + 3, &expected[i]) && differing++ == 0)
            first = i / 3;
    if (differing == 0)
        return testing::AssertionSuccess();
    int column = static_cast<int>(first % width), row = static_cast<int>(first / width);
    Rgb got = frame_pixel(actual.data(), width, column, row), want = frame_pixel(expected.data(), width, column, row);
    return testing::AssertionFailure() << differing << " pixels differ, the first at column " << column << ", row "
                                       << row << ": " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                                       << " instead of " << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
}

// The window under the pointer, in a colour that every shape pixel changes.
// Its border puts its inside, where a window recording starts, apart from
// its position.
constexpr unsigned long kSlate = 0x2040C0;
constexpr int kWindowX = 100, kWindowY = 80, kWindowWidth = 400, kWindowHeight = 300, kBorder = 4;
// The recorded rectangle of the screen: a preset area, or a monitor, at its origin.
constexpr int kAreaX = 150, kAreaY = 120, kAreaWidth = 200, kAreaHeight = 160;

class RecorderPointer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.has_fake_input()) << "the server has no XTest";
        window = XCreateSimpleWindow(screen.display(), screen.root(), kWindowX, kWindowY, kWindowWidth, kWindowHeight,
                                     kBorder, 0, screen.pixel(kSlate));
        XMapWindow(screen.display(), window);
        banded = load_cursor(screen.display(), banded_shape());
        square = load_cursor(screen.display(), square_shape());
        show_shape(banded);
    }

    void TearDown() override
    {
        XFreeCursor(screen.display(), banded);
        XFreeCursor(screen.display(), square);
        screen.destroy(window);
    }

    void show_shape(Cursor cursor)
    {
        XDefineCursor(screen.display(), window, cursor);
        XSync(screen.display(), False);
    }

    RecorderPtr area_recorder(int x, int y, int width, int height)
    {
        RecorderPtr recorder = screen_area_recorder(x, y, width, height);
        if (recorder)
            recorder_start(recorder.get());
        return recorder;
    }

    RecorderPtr window_recorder() { return started_window_recorder(window, kWindowWidth, kWindowHeight); }

    // One frame that must succeed without a message, as bytes.
    std::vector<unsigned char> grab(RecorderContext *recorder)
    {
        testing::internal::CaptureStderr();
        FramePtr frame(recorder_capture_frame(recorder, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (!frame)
            return {};
        size_t size = static_cast<size_t>(recorder->frame_width) * recorder->frame_height * 3;
        return {frame.get(), frame.get() + size};
    }

    testing::AssertionResult next_frame_is(RecorderContext *recorder, const std::vector<unsigned char> &expected)
    {
        return same_frame(grab(recorder), expected, recorder->frame_width);
    }

    // What a root-mode frame must hold: the screen as the server hands it
    // out (without the pointer), with the shape's hot spot at the pointer.
    std::vector<unsigned char> expected_area(const RecorderContext *recorder, const Shape &shape, int pointer_x,
                                             int pointer_y)
    {
        std::vector<unsigned char> plain =
            screen.reference_grab(screen.root(), recorder->x, recorder->y, recorder->width, recorder->height);
        return with_shape(plain, recorder->width, recorder->height, shape, pointer_x - recorder->x,
                          pointer_y - recorder->y);
    }

    std::vector<unsigned char> expected_window(const Shape &shape, int pointer_x, int pointer_y)
    {
        int window_x, window_y;
        Window child;
        XTranslateCoordinates(screen.display(), window, screen.root(), 0, 0, &window_x, &window_y, &child);
        std::vector<unsigned char> plain = screen.reference_grab(window, 0, 0, kWindowWidth, kWindowHeight);
        return with_shape(plain, kWindowWidth, kWindowHeight, shape, pointer_x - window_x, pointer_y - window_y);
    }

    TestScreen screen;
    Window window = 0;
    Cursor banded = 0, square = 0;
};

struct PlacementCase {
    const char *name;
    int x, y;  // the pointer on the screen
};

class PointerPlacement : public RecorderPointer, public testing::WithParamInterface<PlacementCase> {};

TEST_P(PointerPlacement, FrameHoldsTheShapeAtItsHotSpotClippedToTheArea)
{
    const PlacementCase &c = GetParam();
    screen.move_pointer(c.x, c.y);
    RecorderPtr recorder = area_recorder(kAreaX, kAreaY, kAreaWidth, kAreaHeight);
    ASSERT_NE(recorder, nullptr);
    // Twice: the second frame works from the shape the first one fetched.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), banded_shape(), c.x, c.y)))
            << "attempt " << attempt;
}

INSTANTIATE_TEST_SUITE_P(
    Places, PointerPlacement,
    testing::Values(PlacementCase{"inside", 250, 200},
                    PlacementCase{"past_the_top_left_corner", kAreaX + 2, kAreaY + 3},
                    PlacementCase{"past_the_bottom_right_corner", kAreaX + kAreaWidth - 3, kAreaY + kAreaHeight - 2},
                    PlacementCase{"hot_spot_left_of_the_area", kAreaX - 3, 200}, PlacementCase{"outside", 420, 330}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RecorderPointer, HalfTransparentPixelIsBlendedNotPasted)
{
    screen.move_pointer(250, 200);
    RecorderPtr recorder = area_recorder(kAreaX, kAreaY, kAreaWidth, kAreaHeight);
    ASSERT_NE(recorder, nullptr);
    std::vector<unsigned char> frame = grab(recorder.get());
    ASSERT_FALSE(frame.empty());
    Shape shape = banded_shape();
    auto at = [&](int row_in_shape) {
        return frame_pixel(frame.data(), kAreaWidth, 250 - kAreaX, 200 - kAreaY - shape.hot_y + row_in_shape);
    };
    Rgb slate = rgb_of(screen.pixel(kSlate));
    EXPECT_EQ(at(0), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(15), blend_reference(slate, kHalfWhite));
    EXPECT_NE(at(15), (Rgb{128, 128, 128}));
    EXPECT_EQ(at(25), (Rgb{0, 0, 255}));
}

TEST_F(RecorderPointer, WholeScreenShowsThePointer)
{
    screen.move_pointer(300, 250);
    RecorderPtr recorder = area_recorder(0, 0, screen.width(), screen.height());
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), banded_shape(), 300, 250)));
}

TEST_F(RecorderPointer, PointerMovedBetweenFramesIsFollowed)
{
    RecorderPtr recorder = area_recorder(kAreaX, kAreaY, kAreaWidth, kAreaHeight);
    ASSERT_NE(recorder, nullptr);
    const int places[][2] = {{200, 150}, {300, 250}, {kAreaX + kAreaWidth - 1, kAreaY}, {200, 150}};
    for (const auto &place : places) {
        screen.move_pointer(place[0], place[1]);
        EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), banded_shape(), place[0], place[1])))
            << "pointer at " << place[0] << ", " << place[1];
    }
}

TEST_F(RecorderPointer, ShapeChangeIsPickedUpAtTheNextFrame)
{
    screen.move_pointer(250, 200);
    RecorderPtr recorder = area_recorder(kAreaX, kAreaY, kAreaWidth, kAreaHeight);
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), banded_shape(), 250, 200)));
    show_shape(square);
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), square_shape(), 250, 200))) << "changed";
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), square_shape(), 250, 200))) << "kept";
    show_shape(banded);
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), banded_shape(), 250, 200)))
        << "changed back";
}

// A shape that changes and changes back between two frames leaves the frame
// as it was; a move and a change during a grab that failed (the last picture
// handed out again) are seen at the next frame.
TEST_F(RecorderPointer, ChangesBetweenFramesCountAsTheyAreAtTheNextFrame)
{
    screen.move_pointer(250, 200);
    RecorderPtr recorder = area_recorder(kAreaX, kAreaY, kAreaWidth, kAreaHeight);
    ASSERT_NE(recorder, nullptr);
    ASSERT_FALSE(grab(recorder.get()).empty());
    show_shape(square);
    show_shape(banded);
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), banded_shape(), 250, 200)));

    recorder->x = screen.width();
    testing::internal::CaptureStderr();
    EXPECT_NE(FramePtr(recorder_capture_frame(recorder.get(), nullptr)), nullptr);
    EXPECT_EQ(recorder->trouble, SourceTrouble::grab_failed);
    testing::internal::GetCapturedStderr();
    screen.move_pointer(280, 230);
    show_shape(square);
    recorder->x = kAreaX;
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), square_shape(), 280, 230)));
}

TEST_F(RecorderPointer, WindowModePlacesThePointerFromTheWindowsOrigin)
{
    RecorderPtr recorder = window_recorder();
    ASSERT_NE(recorder, nullptr);
    screen.move_pointer(kWindowX + 30, kWindowY + 40);
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_window(banded_shape(), kWindowX + 30, kWindowY + 40)));
    // The window moves under a resting pointer: the pointer moves in the frame.
    XMoveWindow(screen.display(), window, kWindowX - 20, kWindowY + 10);
    XSync(screen.display(), False);
    ASSERT_EQ(recorder_update_window_geometry(recorder.get()), 0);
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_window(banded_shape(), kWindowX + 30, kWindowY + 40)));
}

// The frame keeps its size when the window shrinks; where the window no
// longer is, the frame stays black, and so does a pointer there.
TEST_F(RecorderPointer, WindowModeDrawsThePointerOnlyOverTheWindow)
{
    int event_base, error_base;
    if (XCompositeQueryExtension(screen.display(), &event_base, &error_base))
        GTEST_SKIP() << "with Composite a resized window is scaled into the frame";
    RecorderPtr recorder = window_recorder();
    ASSERT_NE(recorder, nullptr);
    constexpr int kShrunkWidth = 200, kShrunkHeight = 150;
    XResizeWindow(screen.display(), window, kShrunkWidth, kShrunkHeight);
    XSync(screen.display(), False);
    ASSERT_EQ(recorder_update_window_geometry(recorder.get()), 0);
    const int inside_x = kWindowX + kBorder, inside_y = kWindowY + kBorder;
    screen.move_pointer(inside_x + kShrunkWidth - 10, inside_y + kShrunkHeight - 10);
    std::vector<unsigned char> shrunk =
        with_shape(screen.reference_grab(window, 0, 0, kShrunkWidth, kShrunkHeight), kShrunkWidth, kShrunkHeight,
                   banded_shape(), kShrunkWidth - 10, kShrunkHeight - 10);
    std::vector<unsigned char> expected(static_cast<size_t>(kWindowWidth) * kWindowHeight * 3, 0);
    for (int row = 0; row < kShrunkHeight; ++row)
        std::copy_n(&shrunk[static_cast<size_t>(row) * kShrunkWidth * 3], kShrunkWidth * 3,
                    &expected[static_cast<size_t>(row) * kWindowWidth * 3]);
    EXPECT_TRUE(next_frame_is(recorder.get(), expected));
}

TEST_F(RecorderPointer, WindowModeLeavesOutAPointerBesideTheWindow)
{
    RecorderPtr recorder = window_recorder();
    ASSERT_NE(recorder, nullptr);
    screen.move_pointer(kWindowX + kWindowWidth + 50, kWindowY + 40);
    std::vector<unsigned char> plain = screen.reference_grab(window, 0, 0, kWindowWidth, kWindowHeight);
    EXPECT_TRUE(next_frame_is(recorder.get(), plain));
}

TEST_F(RecorderPointer, PointerCanBeLeftOutAndBroughtBack)
{
    screen.move_pointer(250, 200);
    RecorderPtr recorder = area_recorder(kAreaX, kAreaY, kAreaWidth, kAreaHeight);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->draw_pointer, 1);
    std::vector<unsigned char> plain = screen.reference_grab(screen.root(), kAreaX, kAreaY, kAreaWidth, kAreaHeight);
    recorder->draw_pointer = 0;
    EXPECT_TRUE(next_frame_is(recorder.get(), plain));
    // A shape change while left out is seen once the pointer is drawn again.
    show_shape(square);
    EXPECT_TRUE(next_frame_is(recorder.get(), plain));
    recorder->draw_pointer = 1;
    EXPECT_TRUE(next_frame_is(recorder.get(), expected_area(recorder.get(), square_shape(), 250, 200)));
}

}  // namespace
