/*
 * Counts kept and lost periods in a small ring with one entry per second, and judges the share
 * kept over the entries still inside the window.
 */
#include "frame_rate_watch.h"

#include <algorithm>
#include <cmath>

namespace {

// Below this share of kept frames, in percent, the picture visibly stutters.
constexpr int kKeptPercent = 95;

}  // namespace

void FrameRateWatch::start(int fps)
{
    std::lock_guard hold(mutex_);
    // At least 1, since periods are divided by it.
    fps_ = std::max(fps, 1);
    latest_second_ = -1;
    seconds_.fill({});
}

void FrameRateWatch::count_locked(int64_t period, bool kept)
{
    const int64_t index = period / fps_;
    Second &second = seconds_[static_cast<size_t>(index % kWindowSeconds)];
    // The slot still holds an older second: at 30 fps, period 100 is second 3 and takes over slot
    // 0 from second 0.
    if (second.index != index)
        second = {index, 0, 0};
    ++second.periods;
    second.kept += kept;
    latest_second_ = std::max(latest_second_, index);
}

void FrameRateWatch::count(int64_t period, bool kept)
{
    std::lock_guard hold(mutex_);
    count_locked(period, kept);
}

void FrameRateWatch::count_missed(int64_t first, int64_t end)
{
    std::lock_guard hold(mutex_);
    // Only the window's periods can still matter, however long the gap.
    first = std::max(first, end - static_cast<int64_t>(kWindowSeconds) * fps_);
    for (int64_t period = first; period < end; ++period)
        count_locked(period, false);
}

bool FrameRateWatch::falling_behind(int *kept_per_second) const
{
    std::lock_guard hold(mutex_);
    int periods = 0, kept = 0;
    for (const Second &second : seconds_) {
        // Skips unused entries and seconds that have aged out without their slot being reused.
        if (second.index >= 0 && second.index > latest_second_ - kWindowSeconds) {
            periods += second.periods;
            kept += second.kept;
        }
    }
    // Of 90 periods at 30 fps, 85 kept is behind (8500 < 8550) and reported as 28; 86 is not.
    if (periods < fps_ || kept * 100 >= kKeptPercent * periods)
        return false;
    *kept_per_second = static_cast<int>(std::lround(static_cast<double>(kept) * fps_ / periods));
    return true;
}

int FrameRateWatch::fps() const
{
    std::lock_guard hold(mutex_);
    return fps_;
}
