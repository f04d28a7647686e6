#pragma once

// Whether the machine keeps up with a recording's frame rate: over the last
// few seconds, the share of frame periods whose frame was grabbed and handed
// to the encoder. A period is lost when the grab came too late for it or when
// the encoder was still busy with the frames before. Grabs that fail (a
// recorded window that is not on the screen) count neither way: the machine
// is not the cause, and the recorder reports them itself.

#include <array>
#include <cstdint>
#include <mutex>

class FrameRateWatch {
public:
    // Forgets everything counted and counts from period 0 at `fps`.
    void start(int fps);

    // The frame of `period` was handed to the encoder (`kept`) or not.
    void count(int64_t period, bool kept);
    // Periods `first` up to `end` (exclusive) passed without a grab.
    void count_missed(int64_t first, int64_t end);

    // True when, over the last few seconds, fewer than 95% of the periods were
    // kept; then `kept_per_second` is their number per second, rounded.
    // False while less than a second has been counted.
    bool falling_behind(int *kept_per_second) const;

    // The recording's frame rate, as given to start.
    int fps() const;

private:
    // One second of the recording: periods from index x fps up to the next second.
    struct Second {
        int64_t index = -1;
        int periods = 0, kept = 0;
    };
    static constexpr int kWindowSeconds = 3;

    void count_locked(int64_t period, bool kept);

    mutable std::mutex mutex_;
    int fps_ = 1;
    int64_t latest_second_ = -1;
    std::array<Second, kWindowSeconds> seconds_{};
};
