#pragma once

// Clock readings in nanoseconds. CLOCK_MONOTONIC is the one clock of the
// capture: every capture time (grabs, sound blocks, the sound server's
// reports) and the recording's time line are read on it, so that they can be
// compared. Other clocks serve only the calls that insist on them (a timed
// join counts on CLOCK_REALTIME).

#include <cstdint>
#include <ctime>

inline constexpr int64_t kNanosPerSecond = 1000000000;

inline int64_t timespec_to_ns(const timespec &t)
{
    return static_cast<int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

inline timespec ns_to_timespec(int64_t ns)
{
    return {static_cast<time_t>(ns / kNanosPerSecond), static_cast<long>(ns % kNanosPerSecond)};
}

// `clock` now, in nanoseconds.
inline int64_t clock_now_ns(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return timespec_to_ns(now);
}

inline int64_t monotonic_now_ns()
{
    return clock_now_ns(CLOCK_MONOTONIC);
}
