// The camera's pictures on their way into frames: their capture times from
// the camera's own stamps, the picture chosen for a grab, and the picture's
// place, border and clipping in a frame.
#include <gtest/gtest.h>

#include <vector>

#include "camera_feed.h"
#include "clock.h"
#include "frame_overlays.h"
#include "input_marks.h"

#include <X11/keysym.h>

namespace {

constexpr int64_t kMs = 1000000;

struct StampCase {
    const char *name;
    int64_t first_stamp_from_arrival_ns;  // the first stamp, against its own clock's reading at arrival
    bool wall_clock;                      // the stamp is on CLOCK_REALTIME, else on CLOCK_MONOTONIC
    bool own_timeline;                    // the stamp starts from nothing (a file)
    int64_t expected_first_age_ns;        // arrival minus the capture time found
};

class CameraStamps : public ::testing::TestWithParam<StampCase> {};

// Two pictures 40 ms apart, the second arriving 40 ms after the first.
TEST_P(CameraStamps, BecomeCaptureTimesOnTheMonotonicClock)
{
    const StampCase &c = GetParam();
    CameraTimeline timeline;
    const int64_t arrived = monotonic_now_ns();
    int64_t clock_at_arrival = c.wall_clock ? clock_now_ns(CLOCK_REALTIME) : arrived;
    if (c.own_timeline)
        clock_at_arrival = 0;
    const int64_t stamp = clock_at_arrival + c.first_stamp_from_arrival_ns;
    const int64_t first = timeline.captured_ns(stamp, arrived);
    EXPECT_NEAR(static_cast<double>(arrived - first), static_cast<double>(c.expected_first_age_ns), 2.0 * kMs);
    const int64_t second = timeline.captured_ns(stamp + 40 * kMs, arrived + 40 * kMs);
    EXPECT_NEAR(static_cast<double>(second - first), 40.0 * kMs, 2.0 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Clocks, CameraStamps,
                         ::testing::Values(StampCase{"Monotonic", -30 * kMs, false, false, 30 * kMs},
                                           StampCase{"WallClock", -30 * kMs, true, false, 30 * kMs},
                                           // A source of its own time line starts at its first arrival.
                                           StampCase{"OwnTimeLine", 5 * kNanosPerSecond, false, true, 0},
                                           // No picture is captured after it arrives.
                                           StampCase{"AheadOfArrival", 50 * kMs, false, false, 0}),
                         [](const testing::TestParamInfo<StampCase> &info) { return info.param.name; });

TEST(CameraStamps, MissingStampIsTheArrival)
{
    CameraTimeline timeline;
    EXPECT_EQ(timeline.captured_ns(CameraTimeline::kNoStamp, 1234), 1234);
}

// A camera picture of one colour, 4x3.
std::vector<uint8_t> plain_rgb(uint8_t red, uint8_t green, uint8_t blue)
{
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 4 * 3; ++i)
        rgb.insert(rgb.end(), {red, green, blue});
    return rgb;
}

TEST(CameraFeed, GivesTheNewestPictureCapturedAtOrBeforeTheGrab)
{
    CameraFeed feed;
    const std::vector<uint8_t> rgb = plain_rgb(10, 20, 30);
    feed.publish(rgb.data(), 12, 4, 3, 100, 105);
    int64_t arrived = -1;
    EXPECT_EQ(feed.newest_before(1000, &arrived), nullptr) << "kept while no recording wants them";
    feed.want_width(8);
    for (int64_t captured : {100, 200, 300})
        feed.publish(rgb.data(), 12, 4, 3, captured, captured + 5);
    for (auto [grab, expected] :
         std::vector<std::pair<int64_t, int64_t>>{{99, -1}, {100, 100}, {250, 200}, {999, 300}}) {
        auto picture = feed.newest_before(grab, &arrived);
        EXPECT_EQ(arrived, 305);
        if (expected < 0) {
            EXPECT_EQ(picture, nullptr) << grab;
            continue;
        }
        ASSERT_NE(picture, nullptr) << grab;
        EXPECT_EQ(picture->captured_ns, expected);
        EXPECT_EQ(picture->width, 8);
        EXPECT_EQ(picture->height, 6);
        EXPECT_EQ(picture->pixels[0], 30);  // blue first
        EXPECT_EQ(picture->pixels[2], 10);
    }
    feed.want_width(0);
    EXPECT_EQ(feed.newest_before(999, &arrived), nullptr);
    EXPECT_EQ(arrived, 0);
}

struct PlaceCase {
    OverlayCorner corner;
    int x, y;  // in a 640x480 frame, for a 160x120 picture
};

TEST(CameraPlace, EachCornerKeepsAMarginFromTheEdges)
{
    EXPECT_EQ(camera_overlay_width(1920, 25), 480);
    EXPECT_EQ(camera_overlay_width(1366, 15), 205);
    for (const PlaceCase &c :
         {PlaceCase{OverlayCorner::top_left, 10, 10}, PlaceCase{OverlayCorner::top_right, 470, 10},
          PlaceCase{OverlayCorner::bottom_left, 10, 350}, PlaceCase{OverlayCorner::bottom_right, 470, 350}}) {
        const FrameRect place = camera_overlay_place(640, 480, c.corner, 160, 120);
        EXPECT_EQ(place.x, c.x);
        EXPECT_EQ(place.y, c.y);
        EXPECT_EQ(place.width, 160);
        EXPECT_EQ(place.height, 120);
    }
}

// A picture that reaches past the drawable area is cut there, border and all,
// in either frame layout.
TEST(CameraPlace, PictureAndBorderAreClippedToTheArea)
{
    CameraPicture picture;
    picture.width = 6;
    picture.height = 4;
    picture.pixels.assign(6 * 4 * 4, 0);
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = 30;  // blue, green, red
        picture.pixels[i + 1] = 20;
        picture.pixels[i + 2] = 10;
    }
    for (const PixelLayout &layout : {kBgrx32Layout, kRgb24Layout}) {
        const int width = 12, height = 8, bpp = layout.bytes_per_pixel;
        std::vector<uint8_t> frame(static_cast<size_t>(width * height * bpp), 77);
        // Only columns 2 to 9 and rows 1 to 6 may be drawn on.
        const FrameArea area{frame.data(), static_cast<size_t>(width * bpp), layout, 2, 1, 10, 7};
        ASSERT_TRUE(draw_camera_picture(picture, {7, 5, 6, 4}, area));
        auto at = [&](int x, int y) { return &frame[static_cast<size_t>((y * width + x) * bpp)]; };
        EXPECT_EQ(at(7, 5)[layout.red], 10);
        EXPECT_EQ(at(9, 6)[layout.blue], 30);
        EXPECT_EQ(at(10, 6)[0], 77) << "drawn past the area's right edge";
        EXPECT_EQ(at(9, 7)[0], 77) << "drawn past the area's bottom edge";
        EXPECT_NE(at(6, 5)[0], 77) << "no border left of the picture";
        EXPECT_NE(at(5, 4)[0], 77) << "no border at the picture's corner";
        EXPECT_EQ(at(4, 4)[0], 77) << "the border is wider than two pixels";
        EXPECT_FALSE(draw_camera_picture(picture, {20, 20, 6, 4}, area));
    }
}

}  // namespace

namespace {

constexpr int64_t kSecond = kNanosPerSecond;

TEST(KeyLabels, NameKeysAsTheirCapsAndCombineModifiers)
{
    unsigned modifier = 0;
    EXPECT_EQ(key_name(XK_t, &modifier), "T");
    EXPECT_EQ(key_name(XK_Return, &modifier), "Enter");
    EXPECT_EQ(key_name(XK_F5, &modifier), "F5");
    EXPECT_EQ(key_name(XK_slash, &modifier), "/");
    EXPECT_EQ(modifier, 0u);
    EXPECT_EQ(key_name(XK_Shift_R, &modifier), "");
    EXPECT_EQ(modifier, kShift);
    EXPECT_EQ(key_label(kShift | kCtrl, "T"), "Ctrl+Shift+T");
    EXPECT_EQ(key_label(kSuper | kAlt, "Left"), "Alt+Super+Left");
    EXPECT_EQ(key_label(0, "Esc"), "Esc");
}

// Ctrl+Shift+T, then A three times, then a rest; the frames' view of them.
TEST(KeyLabels, RepeatsCountUntilTheKeyboardRests)
{
    const std::vector<KeyStroke> presses = {{"Ctrl+Shift+T", 1 * kSecond},
                                           {"A", 2 * kSecond},
                                           {"A", 2 * kSecond + kSecond / 10},
                                           {"A", 2 * kSecond + kSecond / 5},
                                           {"B", 5 * kSecond}};
    struct Seen {
        int64_t grab_ns;
        std::vector<std::string> texts;
        double opacity;
    };
    const int64_t last_of_run = 2 * kSecond + kSecond / 5;
    for (const Seen &seen : std::vector<Seen>{
             {kSecond - 1, {}, 0},
             {kSecond, {"Ctrl+Shift+T"}, 1},
             {2 * kSecond + kSecond / 10, {"Ctrl+Shift+T", "A \u00d72"}, 1},
             {last_of_run + kLabelHoldNs - 1, {"Ctrl+Shift+T", "A \u00d73"}, 1},
             {last_of_run + kLabelHoldNs + kLabelFadeNs / 2, {"Ctrl+Shift+T", "A \u00d73"}, 0.5},
             {last_of_run + kLabelHoldNs + kLabelFadeNs, {}, 0},
             // After the rest, a new run.
             {5 * kSecond, {"B"}, 1},
         }) {
        SCOPED_TRACE(seen.grab_ns);
        const ShownLabels shown = labels_at(presses, seen.grab_ns, 6);
        EXPECT_EQ(shown.texts, seen.texts);
        if (!seen.texts.empty()) {
            EXPECT_NEAR(shown.opacity, seen.opacity, 0.01);
        }
    }
    EXPECT_EQ(labels_at(presses, 2 * kSecond + kSecond / 5, 1).texts, std::vector<std::string>{"A \u00d73"});
}

TEST(ClickRings, FadeOverTheirLifeAndNeverShowBeforeThePress)
{
    const std::vector<ButtonClick> presses = {{1, 10, 20, kSecond}, {3, 30, 40, kSecond + kRingLifeNs / 2}};
    EXPECT_TRUE(rings_at(presses, kSecond - 1).empty());
    auto shown = rings_at(presses, kSecond + kRingLifeNs / 2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NEAR(shown[0].opacity, 0.5, 0.01);
    EXPECT_NEAR(shown[1].opacity, 1.0, 0.01);
    shown = rings_at(presses, kSecond + kRingLifeNs);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].press.button, 3);
}

}  // namespace
