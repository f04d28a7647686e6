#include "capture_clock.h"

#include <cerrno>

namespace {

timespec origin{};

}  // namespace

void set_capture_origin()
{
    clock_gettime(CLOCK_MONOTONIC, &origin);
}

const timespec &capture_origin()
{
    return origin;
}

int64_t nanos_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * kNanosPerSecond + (now.tv_nsec - start.tv_nsec);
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
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
