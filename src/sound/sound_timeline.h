#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// What the timeline did to keep the track on the recording's clock.
struct SoundTimelineStats {
    int64_t gaps = 0;              // places where silence went in because sound came later than the track's end
    int64_t gap_frames = 0;        // frames of that silence
    int64_t drops = 0;             // places where the track ran ahead and sound was left out
    int64_t dropped_frames = 0;    // frames left out there
    int64_t tail_frames = 0;       // silence after the device's last sound: a lost device, or the end
    int64_t cut_frames = 0;        // frames captured after the end, left out
    int64_t stretched_frames = 0;  // frames gained or lost, in all, by resampling blocks (ClockFollowing::closely)
};

// How the track follows the clock between the jumps that make good a stall,
// or a device clock that has run more than 20 ms away.
enum class ClockFollowing {
    // Not at all: between jumps every frame follows the one before it,
    // untouched, and the track may lie up to that tolerance off the clock.
    // Right for a source alone: its sound is never altered.
    jumps_only,
    // Closely: a track more than a millisecond off the clock is drawn back by
    // resampling the blocks that follow, by at most 0.5% of their length (no
    // one hears such a change of pitch). Several sources mixed into one track
    // then stay within a few milliseconds of each other and of the picture,
    // where each alone could be 20 ms off the other way.
    closely,
};

// The sound track of one recording, laid on the recording's clock: each block
// the device gives goes where its first frame was captured, measured from the
// recording's origin (a CLOCK_MONOTONIC instant in nanoseconds, the start of
// the first video frame). Counting samples alone would let every frame the
// device failed to deliver (a stall, an overrun) move all later sound forward.
//
// A capture time is an estimate that can only be late, never early: the
// newest frame the device holds was captured at the latest when it was read.
// So each block is placed by the earliest estimate among itself and the
// blocks of the next half second (a block read late does not count), and
// the track only jumps when it is more than 20 ms away from that: jitter of
// a few milliseconds never makes a gap or an overlap. Every jump, silence in or
// sound out, fades out before and in after it, so that none clicks. Between
// jumps the track may be drawn closer to the clock (ClockFollowing).
//
// Pure and deterministic: give it blocks with their capture times, and take
// the track's frames, whose place is settled, as they come. Not thread-safe.
class SoundTimeline {
public:
    // Interleaved signed 16-bit frames of `channels` samples at `rate` per second.
    SoundTimeline(int rate, int channels, int64_t origin_ns, ClockFollowing following = ClockFollowing::jumps_only);

    // `frames` frames from the device, the first of them captured at `capture_ns`.
    void add_block(const int16_t *samples, int frames, int64_t capture_ns);

    // The device has given all it will give up to `until_ns` (it is gone for
    // good, or a mix does not wait for it any longer): everything it gave is
    // placed, and silence runs up to `until_ns`, so that the track keeps pace
    // with the picture. Blocks given later go in as any block does: sound of
    // the filled stretch is left out.
    void fill_until(int64_t until_ns);

    // Whether the track, with everything the device gave placed, reaches `ns`.
    bool reaches(int64_t ns) const;

    // Ends the track at `end_ns`: everything given is placed, sound after the
    // end is cut and silence fills what is missing up to it. Nothing may be
    // added afterwards.
    void finish(int64_t end_ns);

    // Appends at most `max_frames` settled frames of the track to `out` and
    // returns how many. The last few frames wait until the next block is placed
    // (they may still fade out), unless the track is finished.
    int take(std::vector<int16_t> &out, int max_frames);

    // Frames of the track so far, settled or not.
    int64_t length() const { return end_.frames; }

    const SoundTimelineStats &stats() const { return stats_; }

private:
    struct Block {
        std::vector<int16_t> samples;
        int64_t first_frame;  // index among all frames the device gave
        int64_t offset_ns;    // capture time of device frame 0 by this block's estimate, from the origin
    };
    // A stretch of the track: silence, or frames.
    struct Stretch {
        int64_t silence = 0;
        std::vector<int16_t> samples;
        size_t taken = 0;  // samples of `samples` already handed out
    };

    // How a block goes into the track: silence before it, frames left out of
    // its start, frames it gains (or, negative, loses) by resampling.
    struct Placing {
        int64_t silence = 0;
        int64_t skip = 0;
        int64_t stretch = 0;
    };
    // The state of the track's end that placing a block depends on.
    struct TrackEnd {
        int64_t frames = 0;  // frames placed
        bool placed_any = false;
        int64_t credit = 0;  // stretch allowed, in thousandths of a frame
    };

    int64_t frames_to_ns(int64_t frames) const;
    int64_t ns_to_frames(int64_t ns) const;
    int64_t frames_after(const Block &block) const;
    int64_t settled_offset(size_t index) const;
    int64_t stretch_toward(int64_t behind, int64_t frames, bool sure, int64_t credit) const;
    Placing placing(size_t index, const TrackEnd &end) const;
    void note_placed(TrackEnd &end, int64_t frames, const Placing &p) const;
    void place_settled_blocks(bool all);
    void place_front_block();
    void append_silence(int64_t frames);
    void append_samples(const int16_t *samples, int64_t frames, bool fade_in);
    void fade_out_tail();
    int64_t withheld_frames() const;

    const int rate_;
    const int channels_;
    const int64_t origin_ns_;
    const ClockFollowing following_;
    std::deque<Block> waiting_;  // given, not yet placed
    std::deque<Stretch> track_;  // placed, not yet taken
    int64_t device_frames_ = 0;  // frames the device gave so far
    TrackEnd end_;               // frames placed so far; the first block sets the start exactly
    int64_t taken_frames_ = 0;   // frames handed out so far
    bool finished_ = false;
    SoundTimelineStats stats_;
};
