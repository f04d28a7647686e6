/*
 * Cuts the pauses out of instants of CLOCK_MONOTONIC. CapturePauses does the arithmetic on an
 * ordered list of spans, and CaptureClock reads the time, takes the mutex and passes the call on.
 * The origin and the frame rate are read without that mutex, so set_origin has to run before the
 * workers exist.
 */
#include "capture_clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>

namespace {

// As the end of a span it marks the pause that still lasts; paused() looks for it in the last
// entry.
constexpr int64_t kLasting = std::numeric_limits<int64_t>::max();

// How often a worker looks whether a pause has ended: the first frame after
// the resume comes at most this late.
constexpr int64_t kPausedLook = 5000000;

}  // namespace

void CaptureClock::set_origin(int fps)
{
    origin_ns_ = monotonic_now_ns();
    frame_rate_ = std::max(fps, 1);
    stop_ns_.store(0);
    end_ns_.store(0);
    std::lock_guard lock(mutex_);
    pauses_ = {};
}

int64_t CaptureClock::origin_ns() const
{
    return origin_ns_;
}

void CaptureClock::mark_stop()
{
    stop_ns_.store(monotonic_now_ns());
}

int64_t CaptureClock::stop_ns() const
{
    return stop_ns_.load();
}

void CaptureClock::set_end(int64_t frames)
{
    end_ns_.store(origin_ns_ + frames * kNanosPerSecond / frame_rate_);
}

int64_t CaptureClock::end_ns() const
{
    return end_ns_.load();
}

void CapturePauses::begin(int64_t ns)
{
    if (!paused())
        pauses_.push_back({ns, kLasting});
}

void CapturePauses::end(int64_t ns)
{
    // An end before the start is raised to the start, so that no pause gets a negative length.
    if (paused())
        pauses_.back().end = std::max(ns, pauses_.back().start);
}

bool CapturePauses::paused() const
{
    return !pauses_.empty() && pauses_.back().end == kLasting;
}

int64_t CapturePauses::recording_ns(int64_t ns) const
{
    // With pauses 10 to 15 and 20 to 30, instant 12 gives 10, 17 gives 12, 25 gives 15 and 35
    // gives 20.
    int64_t cut = 0;
    for (const ClockSpan &pause : pauses_) {
        if (ns < pause.start)
            break;
        if (ns < pause.end)
            return pause.start - cut;
        cut += pause.end - pause.start;
    }
    return ns - cut;
}

std::vector<ClockSpan> CapturePauses::recorded_parts(ClockSpan span) const
{
    // With the same pauses, a span from 5 to 40 yields 5 to 10, 15 to 20 and 30 to 40.
    std::vector<ClockSpan> parts;
    for (const ClockSpan &pause : pauses_) {
        if (pause.end <= span.start)
            continue;
        if (pause.start >= span.end)
            break;
        if (pause.start > span.start)
            parts.push_back({span.start, pause.start});
        span.start = pause.end;
        // A lasting pause moves the start to INT64_MAX, so the span ends here.
        if (span.start >= span.end)
            return parts;
    }
    if (span.start < span.end)
        parts.push_back(span);
    return parts;
}

int64_t CapturePauses::cut_ns() const
{
    int64_t cut = 0;
    for (const ClockSpan &pause : pauses_) {
        if (pause.end != kLasting)
            cut += pause.end - pause.start;
    }
    return cut;
}

void CaptureClock::pause()
{
    // Read before the lock, so that waiting for the mutex does not shift the instant of the pause.
    const int64_t now = monotonic_now_ns();
    std::lock_guard lock(mutex_);
    pauses_.begin(now);
}

void CaptureClock::resume()
{
    const int64_t now = monotonic_now_ns();
    std::lock_guard lock(mutex_);
    pauses_.end(now);
}

bool CaptureClock::paused() const
{
    std::lock_guard lock(mutex_);
    return pauses_.paused();
}

int64_t CaptureClock::recording_ns(int64_t ns) const
{
    std::lock_guard lock(mutex_);
    return pauses_.recording_ns(ns);
}

std::vector<ClockSpan> CaptureClock::recorded_parts(ClockSpan span) const
{
    std::lock_guard lock(mutex_);
    return pauses_.recorded_parts(span);
}

int64_t CaptureClock::recording_now_ns() const
{
    return recording_ns(monotonic_now_ns());
}

void CaptureClock::sleep_until_recorded(int64_t offset_ns) const
{
    // The lock covers only the choice of the deadline; held through the sleep, it would block
    // pause and resume. With 10 ms of ended pauses, an offset of 40 ms falls 50 ms after the
    // origin.
    int64_t deadline_ns;
    {
        std::lock_guard lock(mutex_);
        if (pauses_.paused())
            deadline_ns = monotonic_now_ns() + kPausedLook;
        else
            deadline_ns = origin_ns_ + offset_ns + pauses_.cut_ns();
    }
    const timespec deadline = ns_to_timespec(deadline_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
