#pragma once

#include <cstdint>
#include <vector>

#include "sound_timeline.h"

// The one sound track of a recording made from several capture sources (the
// microphone and the desktop's sound). Each source's blocks are laid on the
// recording's clock by their own capture times, each in a timeline of its own
// (SoundTimeline), so that neither drifts against the picture nor against the
// other; the placed tracks are then added sample by sample, with saturation.
//
// One clock for all: each source's timeline follows the recording's clock
// closely (ClockFollowing::closely), drawn back by resampling whenever it is
// more than a millisecond off. Left to jump only once it is 20 ms off, each
// source could lie up to 20 ms off the clock, and two sources up to 40 ms
// apart (measured: the two copies of one beep 10 ms apart after a minute).
// No source is the master: each is held to the clock that the picture is
// on, so each stays with the picture too.
//
// A source that delivers nothing for a while (a monitor with nothing playing
// hands out nothing, or seconds at once) must not hold the others back: once
// the mix lags the clock by more than a second, such a source counts as silent
// up to there, and whatever it delivers later for that stretch is left out.
// With one source the mix is that source's track.
//
// The mix can give several tracks at once, each the sum of some of the
// sources (SoundMix::Tracks): the mix of both and each source alone, for a
// file that keeps the voice apart. All are cut from the same placed sources,
// frame for frame, so they stay together and equally long.
//
// Pure and deterministic: the caller gives the blocks and the present time.
// Not thread-safe.
class SoundMix {
public:
    // The sources each track holds, one bit per source (bit i: source i).
    using Tracks = std::vector<unsigned>;

    // `sources` sources of interleaved signed 16-bit frames of `channels`
    // samples at `rate` per second, on a clock whose origin is `origin_ns`,
    // mixed into `tracks` (by default one, of all sources).
    SoundMix(int rate, int channels, int64_t origin_ns, int sources, Tracks tracks = {});

    // `frames` frames from `source`, the first of them captured at `capture_ns`.
    void add_block(int source, const int16_t *samples, int frames, int64_t capture_ns);

    // `source` has given all it will give up to `until_ns` (it is gone, or
    // has not answered): what it gave is placed, silence fills up to there.
    void fill_until(int source, int64_t until_ns);

    // Whether the track of `source`, with everything it gave placed, reaches `ns`.
    bool reaches(int source, int64_t ns) const;

    // Ends every source's track at `end_ns` (SoundTimeline::finish).
    void finish(int64_t end_ns);

    // Appends at most `max_frames` mixed frames of the first track to `out`
    // and returns how many: the part of the track that every source has settled, and, with
    // several sources, at least everything up to `now_ns` less the latency.
    int take(std::vector<int16_t> &out, int max_frames, int64_t now_ns);
    // The same for every track at once: the same number of frames appended
    // to each of `out`, one vector per track.
    int take_tracks(std::vector<std::vector<int16_t>> &out, int max_frames, int64_t now_ns);

    int track_count() const { return static_cast<int>(tracks_.size()); }

    const SoundTimelineStats &stats(int source) const { return sources_[static_cast<size_t>(source)].timeline.stats(); }

private:
    struct Source {
        SoundTimeline timeline;
        std::vector<int16_t> pending;  // taken from the timeline, not yet mixed: from the mix's end on
    };

    int64_t pending_frames(const Source &source) const;
    void collect(Source &source);
    void fill_lagging_sources(int64_t now_ns);
    int64_t settle(int max_frames, int64_t now_ns);
    int take_into(std::vector<int16_t> *const *outs, size_t count, int max_frames, int64_t now_ns);
    void mix_into(std::vector<int16_t> &out, int64_t frames, unsigned sources) const;
    void drop_pending(int64_t frames);

    const int rate_;
    const int channels_;
    const int64_t origin_ns_;
    std::vector<Source> sources_;
    const Tracks tracks_;
    int64_t mixed_frames_ = 0;  // frames mixed and handed out so far (several sources)
};
