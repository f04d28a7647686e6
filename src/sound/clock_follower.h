#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

// Keeps a sound track made from a device's frames on the recording's clock
// when the device's clock runs at its own pace: a control loop on how far the
// track lies from where the device's capture times put it steers the ratio of
// a resampler, a few parts per million at a time, so that the sound is never
// cut or stretched by a step anyone hears.
//
// The loop is a PI controller, as the adaptive resamplers of sound servers
// use: the proportional part pulls the track back, the integral part learns
// the device's rate and holds it. It starts wide, so that even a clock 0.5%
// off is caught within seconds, and narrows to a slow loop that lets the
// jitter of capture times through only as a few ppm. The resampler is
// libswresample's with compensation: a polyphase filter whose ratio can move
// between any two blocks without a click.
//
// Not thread-safe.
class ClockFollower {
public:
    // Interleaved signed 16-bit frames of `channels` samples at `rate` per second.
    ClockFollower(int rate, int channels);

    // Resamples `frames` frames onto the end of `out`. `behind_frames` is how
    // far the track's end (with what the resampler still holds) lies before
    // where these frames belong: positive when the track must gain frames.
    // Returns the frames appended. Without a resampler (it could not be set
    // up, which is said on standard error) the frames go on unchanged.
    int64_t follow(const int16_t *samples, int64_t frames, double behind_frames, std::vector<int16_t> &out);

    // Frames handed in that have not come out yet: they come before anything
    // handed in later.
    int64_t held_frames() const;

    // Appends what the resampler holds (before a jump, or at the end) and
    // returns how many frames; the loop keeps what it learnt of the clock.
    int64_t flush(std::vector<int16_t> &out);

    // Output frames per input frame that the loop asks for now.
    double ratio() const { return 1.0 + correction_; }

    // The same for the device's clock alone, as the loop has learnt it: what
    // the ratio comes to once the track lies on the clock.
    double learnt_ratio() const { return 1.0 + integral_; }

private:
    struct SwrFree {
        void operator()(SwrContext *swr) const;
    };

    void steer(double behind_frames, int64_t frames);
    int64_t convert(const int16_t *samples, int64_t frames, std::vector<int16_t> &out);

    int rate_;
    int channels_;
    std::unique_ptr<SwrContext, SwrFree> swr_;
    double smoothed_ = 0.0;    // the offset, in seconds, through the first of two smoothing stages
    double filtered_ = 0.0;    // ... and through both
    double integral_ = 0.0;    // the device's rate against the recording's clock, as learnt
    double correction_ = 0.0;  // the ratio's deviation from 1 in force
    double elapsed_ = 0.0;     // seconds of the device's sound followed so far
};
