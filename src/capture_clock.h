#pragma once

#include <cstdint>
#include <ctime>

// The clock of a recording: CLOCK_MONOTONIC, and on it the one instant at
// which the running recording began. The start sets that origin on the main
// thread just before it creates the capture workers, which publishes it to
// them; the workers read it and place what they capture relative to it, so
// that picture and sound share one time line. The stop marks two more
// instants on it for the audio worker, which reads on after the stop until
// its track reaches the end of the video.

inline constexpr int64_t kNanosPerSecond = 1000000000;

// Makes now the origin of a recording at `fps` frames per second, and clears
// its stop and end. Main thread, while no capture worker runs.
void set_capture_origin(int fps);

// The origin set last.
const timespec &capture_origin();

// The origin, in nanoseconds of CLOCK_MONOTONIC.
int64_t capture_origin_ns();

// Notes now as the instant the user stopped the recording. Main thread.
void mark_capture_stop();

// The stop instant; 0 while the recording runs.
int64_t capture_stop_ns();

// Notes where the video ends: after its `frames` frame periods. Main thread,
// once the screen worker has been joined.
void set_capture_end(int64_t frames);

// Where the video ends, and the sound with it; 0 until the stop knows it.
int64_t capture_end_ns();

// CLOCK_MONOTONIC now, in nanoseconds.
int64_t monotonic_now_ns();

// Nanoseconds from `start` to now.
int64_t nanos_since(const timespec &start);

// Sleeps until `offset_ns` after `start`, also through signals.
void sleep_until(const timespec &start, int64_t offset_ns);
