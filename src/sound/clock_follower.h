#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

// Keeps a sound track made from a device's frames on the recording's clock
// when the device's clock runs at its own pace: the ratio of a resampler
// moves, a few parts per million at a time, so that the sound is never cut
// or stretched by a step anyone hears.
//
// The ratio is the device's rate as the line through its capture times
// tells it (fed forward: a clock 0.5% off is known as soon as the line
// spans half a second, without a wide loop that would pass the capture
// times' jitter on to the pitch), plus a proportional pull toward where the
// line puts the track. The pull's time constant grows with how far the
// capture times scatter about the line: steady times (a sound server's
// timing reports) draw the track back within a second or two, scattered
// ones (a microphone through ALSA's PulseAudio plugin) slowly enough that
// their scatter moves the pitch by a fraction of a cent; as the recording
// goes on, steady ones slowly too. The resampler is libswresample's with
// compensation: a polyphase filter whose ratio can move between any two
// blocks without a click.
//
// Not thread-safe.
class ClockFollower {
public:
    // Interleaved signed 16-bit frames of `channels` samples at `rate` per second.
    ClockFollower(int rate, int channels);

    // What the capture times say about a block.
    struct Steering {
        // How far the track's end (with what the resampler still holds) lies
        // before where the block belongs: positive when the track must gain
        // frames.
        double behind_frames = 0.0;
        // Whether the device's rate is known, and that rate: output frames
        // per input frame, less 1. Without it, the rate learnt before holds.
        bool rate_known = false;
        double rate = 0.0;
        // How far the capture times scatter about their line, in seconds.
        double scatter_seconds = 0.0;
    };

    // Resamples `frames` frames onto the end of `out`, steered by `steering`.
    // Returns the frames appended. Without a resampler (it could not be set
    // up, which is said on standard error) the frames go on unchanged.
    int64_t follow(const int16_t *samples, int64_t frames, const Steering &steering, std::vector<int16_t> &out);

    // Frames handed in that have not come out yet: they come before anything
    // handed in later.
    int64_t held_frames() const;

    // Appends what the resampler holds (before a jump, or at the end) and
    // returns how many frames; the rate learnt is kept.
    int64_t flush(std::vector<int16_t> &out);

    // Output frames per input frame asked for now.
    double ratio() const { return 1.0 + correction_; }

    // The same for the device's clock alone, as learnt: what the ratio comes
    // to once the track lies on the clock.
    double learnt_ratio() const { return 1.0 + rate_learnt_; }

private:
    struct SwrFree {
        void operator()(SwrContext *swr) const;
    };

    void steer(const Steering &steering, int64_t frames);
    int64_t convert(const int16_t *samples, int64_t frames, std::vector<int16_t> &out);

    int rate_;
    int channels_;
    std::unique_ptr<SwrContext, SwrFree> swr_;
    double smoothed_ = 0.0;     // the offset, in seconds, through the first of two smoothing stages
    double filtered_ = 0.0;     // ... and through both
    double rate_learnt_ = 0.0;  // the device's rate against the recording's clock
    double correction_ = 0.0;   // the ratio's deviation from 1 in force
    double elapsed_ = 0.0;      // seconds of the device's sound followed so far
};
