#pragma once

#include <cstdint>
#include <ctime>

// The clock of a recording: CLOCK_MONOTONIC, and on it the one instant at
// which the running recording began. The start sets that origin on the main
// thread just before it creates the capture workers, which publishes it to
// them; the workers read it and place what they capture relative to it, so
// that picture and sound share one time line.

inline constexpr int64_t kNanosPerSecond = 1000000000;

// Makes now the origin. Main thread, while no capture worker runs.
void set_capture_origin();

// The origin set last.
const timespec &capture_origin();

// Nanoseconds from `start` to now.
int64_t nanos_since(const timespec &start);

// Sleeps until `offset_ns` after `start`, also through signals.
void sleep_until(const timespec &start, int64_t offset_ns);
