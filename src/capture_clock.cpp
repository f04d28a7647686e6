/*
 * Keeps the origin, stop and end of the running recording in file-level state, as instants of
 * CLOCK_MONOTONIC, and reads and sleeps on that clock. set_capture_origin has to come first, since
 * set_capture_end counts from the origin and frame rate it stores.
 */
#include "capture_clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

timespec origin{};
int frame_rate = 1;
// Written by the main thread while the audio worker polls them.
std::atomic<int64_t> stop_ns{0};
std::atomic<int64_t> end_ns{0};

int64_t to_ns(const timespec &t)
{
    return static_cast<int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

}  // namespace

void set_capture_origin(int fps)
{
    clock_gettime(CLOCK_MONOTONIC, &origin);
    // At least 1, because set_capture_end divides by it.
    frame_rate = std::max(fps, 1);
    stop_ns.store(0);
    end_ns.store(0);
}

const timespec &capture_origin()
{
    return origin;
}

int64_t capture_origin_ns()
{
    return to_ns(origin);
}

void mark_capture_stop()
{
    stop_ns.store(monotonic_now_ns());
}

int64_t capture_stop_ns()
{
    return stop_ns.load();
}

void set_capture_end(int64_t frames)
{
    // Multiplying first keeps the rounding below one nanosecond: 100 frames at 30 fps end
    // 3333333333 ns after the origin.
    end_ns.store(to_ns(origin) + frames * kNanosPerSecond / frame_rate);
}

int64_t capture_end_ns()
{
    return end_ns.load();
}

int64_t monotonic_now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return to_ns(now);
}

int64_t nanos_since(const timespec &start)
{
    return monotonic_now_ns() - to_ns(start);
}

void sleep_until(const timespec &start, int64_t offset_ns)
{
    timespec deadline = start;
    deadline.tv_sec += static_cast<time_t>(offset_ns / kNanosPerSecond);
    deadline.tv_nsec += static_cast<long>(offset_ns % kNanosPerSecond);
    if (deadline.tv_nsec >= kNanosPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosPerSecond;
    }
    // The deadline is absolute, so a sleep broken by a signal goes on without growing longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
