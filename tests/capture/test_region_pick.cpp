// The region drag on a private X server, with the user's pointer and keys
// sent through XTEST. The pick is fed from the test's own loop, as the main
// loop feeds it in the program, on a connection of its own.

// GoogleTest before Xlib, whose None macro clashes with a GoogleTest name.
#include <gtest/gtest.h>

#include "region_pick.h"
#include "test_recorder_support.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace recorder_test;
using namespace std::chrono_literals;

namespace {

const auto *const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment(false));

struct Rect {
    int x, y, width, height;
    bool operator==(const Rect &) const = default;
    bool operator<(const Rect &other) const
    {
        return std::tie(x, y, width, height) < std::tie(other.x, other.y, other.width, other.height);
    }
};

std::ostream &operator<<(std::ostream &out, const Rect &r)
{
    return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

Rect rect_of(const ScreenArea &region)
{
    return {region.x, region.y, region.width, region.height};
}

// The four sides of the outline drawn around `r`, sorted as outline_on_screen sorts.
std::vector<Rect> outline_around(Rect r)
{
    std::vector<Rect> sides{{r.x - 2, r.y - 2, r.width + 4, 2},
                            {r.x - 2, r.y + r.height, r.width + 4, 2},
                            {r.x - 2, r.y, 2, r.height},
                            {r.x + r.width, r.y, 2, r.height}};
    std::sort(sides.begin(), sides.end());
    return sides;
}

class RegionDrag : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.has_fake_input()) << "the server has no XTest";
        pick_display = XOpenDisplay(nullptr);
        ASSERT_NE(pick_display, nullptr);
        screen.move_pointer(10, 10);
    }

    void TearDown() override
    {
        screen.press(Button1, false);
        if (pick_display)
            XCloseDisplay(pick_display);
    }

    // Feeds the pick until `done` holds or ten seconds pass.
    bool feed_until(RegionPick &pick, const std::function<bool()> &done)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            pick.take_events();
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Feeds the pick for a while in which nothing must decide it.
    void feed_for(RegionPick &pick, std::chrono::milliseconds span)
    {
        for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
            pick.take_events();
            std::this_thread::sleep_for(10ms);
        }
    }

    // The viewable override-redirect windows on the screen: the outline, since
    // the test maps none of its own.
    std::vector<Rect> outline_on_screen()
    {
        std::vector<Rect> found;
        Window root_return, parent;
        Window *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(screen.display(), screen.root(), &root_return, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(screen.display(), children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.override_redirect)
                found.push_back({attributes.x, attributes.y, attributes.width, attributes.height});
        }
        XFree(children);
        std::sort(found.begin(), found.end());
        return found;
    }

    bool pointer_free()
    {
        bool free = XGrabPointer(screen.display(), screen.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                 None, None, CurrentTime) == GrabSuccess;
        XUngrabPointer(screen.display(), CurrentTime);
        XSync(screen.display(), False);
        return free;
    }

    // A drag from one point to another, the outline checked on the way.
    PickState drag(RegionPick &pick, int from_x, int from_y, int to_x, int to_y, Rect outlined)
    {
        screen.move_pointer(from_x, from_y);
        screen.press(Button1, true);
        screen.move_pointer(to_x, to_y);
        EXPECT_TRUE(feed_until(pick, [&] { return outline_on_screen() == outline_around(outlined); }))
            << "no outline around " << outlined << " while dragging";
        screen.press(Button1, false);
        feed_until(pick, [&] { return pick.state() != PickState::waiting; });
        return pick.state();
    }

    TestScreen screen;
    Display *pick_display = nullptr;
};

struct DragCase {
    const char *name;
    int from_x, from_y, to_x, to_y;
    Rect region;
};

void PrintTo(const DragCase &c, std::ostream *out)
{
    *out << c.name;
}

class DragDirections : public RegionDrag, public testing::WithParamInterface<DragCase> {};

// The region runs from the press to the release, whichever way the pointer
// went; the outline lies just outside it and is gone with the pick.
TEST_P(DragDirections, GivesTheRectangleBetweenPressAndRelease)
{
    const DragCase &c = GetParam();
    {
        RegionPick pick(pick_display);
        ASSERT_EQ(pick.state(), PickState::waiting);
        ASSERT_EQ(drag(pick, c.from_x, c.from_y, c.to_x, c.to_y, c.region), PickState::picked);
        EXPECT_EQ(rect_of(pick.region()), c.region);
    }
    EXPECT_EQ(outline_on_screen(), std::vector<Rect>{}) << "the outline outlived the pick";
    EXPECT_TRUE(pointer_free()) << "the pointer grab outlived the pick";
}

INSTANTIATE_TEST_SUITE_P(Ways, DragDirections,
                         testing::Values(DragCase{"down_right", 300, 200, 701, 451, {300, 200, 401, 251}},
                                         DragCase{"up_left", 701, 451, 300, 200, {300, 200, 401, 251}},
                                         DragCase{"down_left", 701, 200, 300, 451, {300, 200, 401, 251}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The pointer cannot leave the screen, and neither can the region.
TEST_F(RegionDrag, RegionEndsAtTheScreensEdge)
{
    RegionPick pick(pick_display);
    Rect expected{screen.width() - 100, screen.height() - 80, 99, 79};
    ASSERT_EQ(drag(pick, expected.x, expected.y, screen.width() + 500, screen.height() + 500, expected),
              PickState::picked);
    EXPECT_EQ(rect_of(pick.region()), expected);
}

TEST_F(RegionDrag, EscapeWhileDraggingCancelsAndTakesTheOutlineAway)
{
    {
        RegionPick pick(pick_display);
        screen.move_pointer(300, 200);
        screen.press(Button1, true);
        screen.move_pointer(500, 400);
        ASSERT_TRUE(feed_until(pick, [&] { return !outline_on_screen().empty(); })) << "no outline while dragging";
        screen.tap_key(XK_Escape);
        ASSERT_TRUE(feed_until(pick, [&] { return pick.state() != PickState::waiting; }));
        EXPECT_EQ(pick.state(), PickState::cancelled);
        screen.press(Button1, false);
    }
    EXPECT_EQ(outline_on_screen(), std::vector<Rect>{});
    EXPECT_TRUE(pointer_free());
}

TEST_F(RegionDrag, EscapeBeforeThePressCancels)
{
    RegionPick pick(pick_display);
    screen.tap_key(XK_Escape);
    ASSERT_TRUE(feed_until(pick, [&] { return pick.state() != PickState::waiting; }));
    EXPECT_EQ(pick.state(), PickState::cancelled);
}

// A click without a drag, or a drag too thin to record, picks nothing; the
// next drag does.
TEST_F(RegionDrag, ClickOrThinDragLeavesThePickWaiting)
{
    RegionPick pick(pick_display);
    for (auto [to_x, to_y] : {std::pair{300, 200}, std::pair{301, 400}, std::pair{600, 201}}) {
        screen.move_pointer(300, 200);
        screen.press(Button1, true);
        screen.move_pointer(to_x, to_y);
        screen.press(Button1, false);
        feed_for(pick, 200ms);
        EXPECT_EQ(pick.state(), PickState::waiting) << "released at " << to_x << "," << to_y;
        EXPECT_EQ(outline_on_screen(), std::vector<Rect>{});
    }
    ASSERT_EQ(drag(pick, 100, 100, 200, 150, {100, 100, 100, 50}), PickState::picked);
    EXPECT_EQ(rect_of(pick.region()), (Rect{100, 100, 100, 50}));
}

TEST_F(RegionDrag, PointerHeldByAnotherClientDecidesAtOnce)
{
    ASSERT_EQ(XGrabPointer(screen.display(), screen.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              GrabSuccess);
    XSync(screen.display(), False);
    testing::internal::CaptureStderr();
    {
        RegionPick pick(pick_display);
        EXPECT_EQ(pick.state(), PickState::pointer_held);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not grab pointer for region selection\n");
    EXPECT_EQ(outline_on_screen(), std::vector<Rect>{});
    XUngrabPointer(screen.display(), CurrentTime);
    XSync(screen.display(), False);
}

// The blocking form, as a caller without an event loop uses it.
TEST_F(RegionDrag, WaitBlocksUntilTheDragEnds)
{
    RegionPick pick(pick_display);
    std::thread user([this] {
        std::this_thread::sleep_for(100ms);
        screen.move_pointer(50, 60);
        screen.press(Button1, true);
        screen.move_pointer(250, 160);
        screen.press(Button1, false);
    });
    EXPECT_EQ(pick.wait(), PickState::picked);
    user.join();
    EXPECT_EQ(rect_of(pick.region()), (Rect{50, 60, 200, 100}));
}

}  // namespace
