#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// Where a device's capture times put its frames, as a straight line through
// the last seconds of them: frame index against the capture time of frame 0.
// A device's clock runs at a steady pace, so the true times lie on such a
// line; the estimates come late by whatever the scheduler and the sound
// server add (a microphone through ALSA's PulseAudio plugin: a few ms, moving
// from block to block, even the earliest of half a second's, for stretches
// of a second), never early. A least-squares fit over seconds of them, and
// again over those at or below it, moves by a small part of that, slowly,
// so that a loop steered by it does not turn the jitter into a flutter of
// the pitch. Its slope is the device's rate; how far the estimates scatter
// about it says how gently a track may be drawn to it.
//
// Not thread-safe.
class CaptureLine {
public:
    // Frames per second of the device's sound.
    explicit CaptureLine(int rate) : rate_(rate) {}

    // An estimate of the capture time of frame 0 (ns, from any origin), made
    // for frame `frame` (later than any frame given before) by a block
    // `ahead_ns` after it: a device clock's drift moves such an estimate by
    // drift * ahead_ns, which is taken off with the drift known when the line
    // is asked, as it is learnt while the estimates come in. Estimates older
    // than the window are forgotten.
    void add(int64_t frame, int64_t offset_ns, int64_t ahead_ns);

    // Forgets every estimate: the device's frames no longer lie on the old line.
    void clear() { points_.clear(); }

    // What the line says at frame `frame`, with `drift` taken off each estimate.
    struct Reading {
        // The capture time of frame 0 (the estimate itself, when there is
        // just one; 0 without any).
        int64_t offset_ns = 0;
        // Whether the estimates span long enough for the line's slope to
        // tell the device's rate, and that slope: seconds the offset moves
        // per second of the device's frames.
        bool slope_known = false;
        double slope = 0.0;
        // How far the estimates scatter about the line (root mean square),
        // in seconds.
        double scatter_seconds = 0.0;
    };
    Reading at(int64_t frame, double drift) const;

private:
    struct Point {
        int64_t frame;
        int64_t offset_ns;
        int64_t ahead_ns;
    };

    const int rate_;
    std::deque<Point> points_;
    mutable std::vector<std::pair<double, double>> xy_;  // the points as fitted, kept for their room only
};
