#include "capture_clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>

namespace {

timespec origin{};
int frame_rate = 1;
// Written by the main thread while the audio worker polls them.
std::atomic<int64_t> stop_ns{0};
std::atomic<int64_t> end_ns{0};

constexpr int64_t kLasting = std::numeric_limits<int64_t>::max();

// How often a worker looks whether a pause has ended: the first frame after
// the resume comes at most this late.
constexpr int64_t kPausedLook = 5000000;

// The main thread writes them, and both workers read them.
std::mutex pauses_mutex;
CapturePauses pauses;

}  // namespace

void set_capture_origin(int fps)
{
    clock_gettime(CLOCK_MONOTONIC, &origin);
    frame_rate = std::max(fps, 1);
    stop_ns.store(0);
    end_ns.store(0);
    std::lock_guard lock(pauses_mutex);
    pauses = {};
}

int64_t capture_origin_ns()
{
    return timespec_to_ns(origin);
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
    end_ns.store(timespec_to_ns(origin) + frames * kNanosPerSecond / frame_rate);
}

int64_t capture_end_ns()
{
    return end_ns.load();
}

void CapturePauses::begin(int64_t ns)
{
    if (!paused())
        pauses_.push_back({ns, kLasting});
}

void CapturePauses::end(int64_t ns)
{
    if (paused())
        pauses_.back().end = std::max(ns, pauses_.back().start);
}

bool CapturePauses::paused() const
{
    return !pauses_.empty() && pauses_.back().end == kLasting;
}

int64_t CapturePauses::recording_ns(int64_t ns) const
{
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
    std::vector<ClockSpan> parts;
    for (const ClockSpan &pause : pauses_) {
        if (pause.end <= span.start)
            continue;
        if (pause.start >= span.end)
            break;
        if (pause.start > span.start)
            parts.push_back({span.start, pause.start});
        span.start = pause.end;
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

void pause_capture()
{
    const int64_t now = monotonic_now_ns();
    std::lock_guard lock(pauses_mutex);
    pauses.begin(now);
}

void resume_capture()
{
    const int64_t now = monotonic_now_ns();
    std::lock_guard lock(pauses_mutex);
    pauses.end(now);
}

bool capture_paused()
{
    std::lock_guard lock(pauses_mutex);
    return pauses.paused();
}

int64_t capture_recording_ns(int64_t ns)
{
    std::lock_guard lock(pauses_mutex);
    return pauses.recording_ns(ns);
}

std::vector<ClockSpan> capture_recorded_parts(ClockSpan span)
{
    std::lock_guard lock(pauses_mutex);
    return pauses.recorded_parts(span);
}

int64_t capture_recording_now_ns()
{
    return capture_recording_ns(monotonic_now_ns());
}

void sleep_until_recorded(int64_t offset_ns)
{
    int64_t deadline_ns;
    {
        std::lock_guard lock(pauses_mutex);
        if (pauses.paused())
            deadline_ns = monotonic_now_ns() + kPausedLook;
        else
            deadline_ns = timespec_to_ns(origin) + offset_ns + pauses.cut_ns();
    }
    const timespec deadline = ns_to_timespec(deadline_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
