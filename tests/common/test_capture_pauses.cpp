// The pauses of a recording cut from its time line: where an instant lies on
// it, which parts of a stretch are left once the pauses are cut out, and how
// long a worker sleeps for an instant of it after a resume.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "capture_clock.h"

namespace {

// Paused from 100 to 150 and from 300 to 320: the recording's clock stands
// still during each, and 70 has been cut once both are over.
CapturePauses two_pauses()
{
    CapturePauses pauses;
    pauses.begin(100);
    pauses.end(150);
    pauses.begin(300);
    pauses.end(320);
    return pauses;
}

TEST(CapturePauses, InstantsMoveBackByThePausesBeforeThem)
{
    const CapturePauses pauses = two_pauses();
    const struct {
        int64_t ns, recording_ns;
    } cases[] = {
        {0, 0},     {99, 99},   {100, 100}, {120, 100}, {149, 100}, {150, 100},
        {200, 150}, {299, 249}, {300, 250}, {310, 250}, {320, 250}, {1000, 930},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pauses.recording_ns(c.ns), c.recording_ns) << "at " << c.ns;
    EXPECT_FALSE(pauses.paused());
    EXPECT_EQ(pauses.cut_ns(), 70);
}

TEST(CapturePauses, ALastingPauseHoldsTheClock)
{
    CapturePauses pauses;
    pauses.begin(100);
    EXPECT_TRUE(pauses.paused());
    EXPECT_EQ(pauses.recording_ns(50), 50);
    EXPECT_EQ(pauses.recording_ns(100), 100);
    EXPECT_EQ(pauses.recording_ns(1000000), 100);
    EXPECT_EQ(pauses.cut_ns(), 0) << "a lasting pause has no length yet";
    // A second pause while one lasts changes nothing; the resume ends it.
    pauses.begin(200);
    pauses.end(400);
    EXPECT_FALSE(pauses.paused());
    EXPECT_EQ(pauses.recording_ns(500), 200);
    // A resume without a pause changes nothing.
    pauses.end(600);
    EXPECT_EQ(pauses.recording_ns(700), 400);
}

TEST(CapturePauses, RecordedPartsLeaveThePausesOut)
{
    const CapturePauses pauses = two_pauses();
    using Parts = std::vector<ClockSpan>;
    const struct {
        ClockSpan span;
        Parts parts;
    } cases[] = {
        {{0, 50}, {{0, 50}}},                              // before both
        {{90, 110}, {{90, 100}}},                          // into the first
        {{110, 140}, {}},                                  // inside the first
        {{140, 160}, {{150, 160}}},                        // out of the first
        {{90, 160}, {{90, 100}, {150, 160}}},              // over the first
        {{50, 400}, {{50, 100}, {150, 300}, {320, 400}}},  // over both
        {{300, 320}, {}},                                  // exactly the second
        {{320, 330}, {{320, 330}}},                        // after both
    };
    for (const auto &c : cases)
        EXPECT_EQ(pauses.recorded_parts(c.span), c.parts) << "from " << c.span.start << " to " << c.span.end;
}

TEST(CapturePauses, NothingIsRecordedAfterALastingPauseBegan)
{
    CapturePauses pauses;
    pauses.begin(100);
    EXPECT_EQ(pauses.recorded_parts({50, 200}), (std::vector<ClockSpan>{{50, 100}}));
    EXPECT_EQ(pauses.recorded_parts({150, 200}), std::vector<ClockSpan>{});
}

// The screen worker sleeps until its next frame is due on the recording's
// clock. After a pause that clock is behind CLOCK_MONOTONIC by the pause: a
// frame due 100 ms ahead is 100 ms of sleep, not a deadline long past that
// returns at once and leaves the worker spinning through its loop.
TEST(CaptureClock, AfterAResumeAWorkerSleepsUntilTheRecordingsClockGetsThere)
{
    using namespace std::chrono_literals;
    constexpr int64_t kAhead = 100 * 1000000;
    CaptureClock clock;
    clock.set_origin(30);
    std::this_thread::sleep_for(20ms);
    clock.pause();
    std::this_thread::sleep_for(300ms);
    clock.resume();
    const auto before = std::chrono::steady_clock::now();
    clock.sleep_until_recorded(clock.recording_now_ns() - clock.origin_ns() + kAhead);
    const auto slept = std::chrono::steady_clock::now() - before;
    EXPECT_GE(slept, std::chrono::nanoseconds(kAhead) - 1ms)
        << "slept " << std::chrono::duration<double, std::milli>(slept).count()
        << " ms for 100 ms of the recording's clock: the wake-up after a resume leaves out the pause already cut";
}

}  // namespace
