#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "clock.h"

// The clock of a recording: CLOCK_MONOTONIC, and on it the one instant at
// which the running recording began. The start sets that origin on the main
// thread just before it creates the capture workers, which publishes it to
// them; the workers read it and place what they capture relative to it, so
// that picture and sound share one time line. The stop marks two more
// instants on it for the audio worker, which reads on after the stop until
// its track reaches the end of the video.
//
// A pause cuts its stretch out of the recording's time line: while it lasts
// the recording's clock stands still, and afterwards it goes on from where it
// stood. Both workers read that clock, so that picture and sound lose the same
// stretch and stay together; sound captured during a pause is left out.

// A stretch of CLOCK_MONOTONIC, in nanoseconds, from `start` up to `end`.
struct ClockSpan {
    int64_t start = 0, end = 0;
    bool operator==(const ClockSpan &) const = default;
};

// The pauses of one recording, as stretches of CLOCK_MONOTONIC; the last may
// still last. Pure, and not thread-safe: CaptureClock holds one under its lock.
class CapturePauses {
public:
    void begin(int64_t ns);  // nothing while a pause lasts
    void end(int64_t ns);    // nothing while none lasts
    bool paused() const;

    // Where the instant `ns` lies on the recording's time line: `ns` less every
    // pause before it; an instant inside a pause lies where the pause began.
    int64_t recording_ns(int64_t ns) const;

    // The parts of `span` outside every pause, in order.
    std::vector<ClockSpan> recorded_parts(ClockSpan span) const;

    // The length of the pauses that have ended.
    int64_t cut_ns() const;

private:
    std::vector<ClockSpan> pauses_;  // in order; a lasting pause ends at INT64_MAX
};

// The clock of one recording, owned by the recording and lent to its capture
// workers.
class CaptureClock {
public:
    CaptureClock() = default;
    CaptureClock(const CaptureClock &) = delete;
    CaptureClock &operator=(const CaptureClock &) = delete;

    // Makes now the origin of a recording at `fps` frames per second, and
    // clears its stop, its end and its pauses. Main thread, while no capture
    // worker runs.
    void set_origin(int fps);

    // The origin, in nanoseconds of CLOCK_MONOTONIC.
    int64_t origin_ns() const;

    // Notes now as the instant the user stopped the recording. Main thread.
    void mark_stop();

    // The stop instant; 0 while the recording runs.
    int64_t stop_ns() const;

    // Notes where the video ends: after its `frames` frame periods. Main
    // thread, once the screen worker has been joined.
    void set_end(int64_t frames);

    // Where the video ends, and the sound with it; 0 until the stop knows it.
    int64_t end_ns() const;

    // Pauses the recording now, or resumes it. Main thread.
    void pause();
    void resume();
    bool paused() const;

    // CapturePauses::recording_ns and recorded_parts of this recording.
    int64_t recording_ns(int64_t ns) const;
    std::vector<ClockSpan> recorded_parts(ClockSpan span) const;

    // Now on the recording's time line.
    int64_t recording_now_ns() const;

    // Sleeps until the recording's clock has run `offset_ns` from the origin,
    // also through signals; while the recording is paused, for a short while
    // only (the clock does not run then, and the caller looks again).
    void sleep_until_recorded(int64_t offset_ns) const;

private:
    // --- written by the main thread only while no capture worker runs:
    // creating the workers publishes them
    int64_t origin_ns_ = 0;
    int frame_rate_ = 1;

    // --- written by the main thread while the audio worker polls them
    std::atomic<int64_t> stop_ns_{0};
    std::atomic<int64_t> end_ns_{0};

    // --- written by the main thread, read by both workers, under mutex_
    mutable std::mutex mutex_;
    CapturePauses pauses_;
};
