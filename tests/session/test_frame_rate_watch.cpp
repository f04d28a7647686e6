// Whether a recording keeps up with its frame rate: the share of frame
// periods kept over the last few seconds, against 95%.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "frame_rate_watch.h"

namespace {

constexpr int kFps = 60;

// What the watch says: the frames kept per second while it warns, or nothing.
std::optional<int> warning(const FrameRateWatch &watch)
{
    int kept = -1;
    if (!watch.falling_behind(&kept))
        return std::nullopt;
    return kept;
}

// Counts the periods [first, end), each kept when `kept` says so.
void count_periods(FrameRateWatch &watch, int64_t first, int64_t end, const std::function<bool(int64_t)> &kept)
{
    for (int64_t period = first; period < end; ++period)
        watch.count(period, kept(period));
}

struct WatchCase {
    const char *label;
    std::function<void(FrameRateWatch &)> periods;
    std::optional<int> expected;
};

void PrintTo(const WatchCase &c, std::ostream *os)
{
    *os << c.label;
}

class Watch : public testing::TestWithParam<WatchCase> {};

TEST_P(Watch, WarnsBelowNinetyFivePercentOfTheLastSeconds)
{
    FrameRateWatch watch;
    watch.start(kFps);
    GetParam().periods(watch);
    EXPECT_EQ(warning(watch), GetParam().expected);
}

const WatchCase kCases[] = {
    {"every_frame_kept", [](FrameRateWatch &w) { count_periods(w, 0, 5 * kFps, [](int64_t) { return true; }); },
     std::nullopt},
    // 57 of 60 is exactly 95%: still keeping up; 56 is not.
    {"three_of_sixty_lost",
     [](FrameRateWatch &w) { count_periods(w, 0, 3 * kFps, [](int64_t p) { return p % kFps >= 3; }); }, std::nullopt},
    {"four_of_sixty_lost",
     [](FrameRateWatch &w) { count_periods(w, 0, 3 * kFps, [](int64_t p) { return p % kFps >= 4; }); }, 56},
    {"one_in_six_kept", [](FrameRateWatch &w) { count_periods(w, 0, 4 * kFps, [](int64_t p) { return p % 6 == 0; }); },
     10},
    // A late grabber: of every three periods two passed without a grab.
    {"two_of_three_missed",
     [](FrameRateWatch &w) {
         for (int64_t period = 0; period < 4 * kFps; period += 3) {
             w.count(period, true);
             w.count_missed(period + 1, period + 3);
         }
     },
     20},
    // Losses longer ago than the window are forgotten: the warning goes away.
    {"caught_up_again",
     [](FrameRateWatch &w) {
         count_periods(w, 0, 5 * kFps, [](int64_t) { return false; });
         count_periods(w, 5 * kFps, 9 * kFps, [](int64_t) { return true; });
     },
     std::nullopt},
    {"falling_behind_after_keeping_up",
     [](FrameRateWatch &w) {
         count_periods(w, 0, 10 * kFps, [](int64_t) { return true; });
         count_periods(w, 10 * kFps, 13 * kFps, [](int64_t p) { return p % 2 == 0; });
     },
     30},
    // A gap of an hour costs no more than the window's periods.
    {"long_gap", [](FrameRateWatch &w) { w.count_missed(0, 3600 * kFps); }, 0},
    // Too little counted to tell.
    {"first_half_second_lost", [](FrameRateWatch &w) { count_periods(w, 0, kFps / 2, [](int64_t) { return false; }); },
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Periods, Watch, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(FrameRateWatch, StartForgetsTheRecordingBefore)
{
    FrameRateWatch watch;
    watch.start(30);
    count_periods(watch, 0, 90, [](int64_t) { return false; });
    ASSERT_EQ(warning(watch), 0);
    watch.start(15);
    EXPECT_EQ(warning(watch), std::nullopt);
    // A second is now 15 periods: until they are counted there is too little to tell.
    count_periods(watch, 0, 14, [](int64_t p) { return p % 3 == 0; });
    EXPECT_EQ(warning(watch), std::nullopt) << "a second of the new rate told before its 15 periods were counted";
    count_periods(watch, 14, 30, [](int64_t p) { return p % 3 == 0; });
    EXPECT_EQ(warning(watch), 5);
}

}  // namespace
