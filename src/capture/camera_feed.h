#pragma once

// The webcam's pictures on their way into a recording. The webcam worker
// publishes every picture it decodes, with the time it was captured; the
// screen worker takes, for each frame, the newest picture captured before that
// frame's grab. Pictures are scaled to the size the recording draws them at
// on the webcam worker's thread, so that a frame only copies them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct SwsContext;

// One camera picture at its size in the recording, 0xRRGGBB little-endian
// pixels (blue, green, red, unused) with no gap between rows.
struct CameraPicture {
    int width = 0, height = 0;
    int64_t captured_ns = 0;  // CLOCK_MONOTONIC
    int64_t arrived_ns = 0;   // when the webcam worker had it
    std::vector<uint8_t> pixels;
};

// Turns a camera's own timestamps into capture times on CLOCK_MONOTONIC. A
// camera stamps its frames on the monotonic clock or on the wall clock; a
// source with a time line of its own (a file, a generator) starts at its
// first picture's arrival. No picture was captured after it arrived.
class CameraTimeline {
public:
    // `stamp_ns`: the picture's timestamp in nanoseconds, or `kNoStamp`.
    int64_t captured_ns(int64_t stamp_ns, int64_t arrived_ns);
    static constexpr int64_t kNoStamp = INT64_MIN;

private:
    enum class Kind { unknown, monotonic, wall_clock, own };
    Kind kind_ = Kind::unknown;
    int64_t own_offset_ns_ = 0;  // arrival minus stamp of the first picture, for Kind::own
};

class CameraFeed {
public:
    CameraFeed() = default;
    ~CameraFeed();
    CameraFeed(const CameraFeed &) = delete;
    CameraFeed &operator=(const CameraFeed &) = delete;

    // --- the recording's side
    // Pictures are kept, scaled to `width` pixels across (their aspect kept),
    // from now on; 0: no recording wants them, and those kept are dropped.
    void want_width(int width);
    // The newest picture captured at or before `grab_ns`, or null. `arrived_ns`
    // is set to the arrival of the newest picture of all (0: none yet), which
    // tells whether the camera still delivers.
    std::shared_ptr<const CameraPicture> newest_before(int64_t grab_ns, int64_t *arrived_ns) const;

    // --- the webcam worker's side
    // Whether a recording takes the pictures now.
    bool wanted() const;
    // One decoded picture in packed RGB24.
    void publish(const uint8_t *rgb, int stride, int width, int height, int64_t captured_ns, int64_t arrived_ns);

private:
    // Enough for a grab that takes longer than a camera frame, without
    // holding on to old pictures.
    static constexpr size_t kKept = 4;

    bool scale_into(CameraPicture &picture, const uint8_t *rgb, int stride, int width, int height);

    // --- guarded by mutex_
    mutable std::mutex mutex_;
    int wanted_width_ = 0;
    std::vector<std::shared_ptr<CameraPicture>> kept_;  // oldest first
    int64_t newest_arrival_ns_ = 0;

    // --- the publishing thread's only (one webcam worker runs at a time)
    SwsContext *scaler_ = nullptr;
};

// The one feed of the process: there is one webcam.
CameraFeed &camera_feed();
