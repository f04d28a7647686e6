#include "sound_mix.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "clock.h"

namespace {

// How far the mix may lag the clock waiting for a source. Above what a
// source that delivers keeps back (a timeline settles its blocks half a
// second late, and a device hands them over up to a tenth of a second
// late), so that a working source is never cut short; well within what a
// recording can hold back.
constexpr int64_t kMixLatencyMs = 1000;

int16_t saturated(int32_t sum)
{
    return static_cast<int16_t>(
        std::clamp<int32_t>(sum, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

}  // namespace

SoundMix::SoundMix(int rate, int channels, int64_t origin_ns, int sources, Tracks tracks)
    : rate_(rate), channels_(channels), origin_ns_(origin_ns),
      tracks_(tracks.empty() ? Tracks{(1u << sources) - 1} : std::move(tracks))
{
    // Sources mixed follow the clock closely, so that they stay together; one
    // alone is placed as it always was, untouched between jumps.
    const ClockFollowing following = sources > 1 ? ClockFollowing::closely : ClockFollowing::jumps_only;
    sources_.reserve(static_cast<size_t>(sources));
    for (int i = 0; i < sources; ++i)
        sources_.push_back(Source{SoundTimeline(rate, channels, origin_ns, following), {}});
}

void SoundMix::add_block(int source, const int16_t *samples, int frames, int64_t capture_ns)
{
    sources_[static_cast<size_t>(source)].timeline.add_block(samples, frames, capture_ns);
}

void SoundMix::fill_until(int source, int64_t until_ns)
{
    sources_[static_cast<size_t>(source)].timeline.fill_until(until_ns);
}

bool SoundMix::reaches(int source, int64_t ns) const
{
    return sources_[static_cast<size_t>(source)].timeline.reaches(ns);
}

void SoundMix::finish(int64_t end_ns)
{
    for (Source &source : sources_)
        source.timeline.finish(end_ns);
}

int64_t SoundMix::pending_frames(const Source &source) const
{
    return static_cast<int64_t>(source.pending.size()) / channels_;
}

void SoundMix::collect(Source &source)
{
    while (source.timeline.take(source.pending, rate_) > 0) {
    }
}

// A source whose track ends more than the latency before now has delivered
// nothing for that stretch: it counts as silent there.
void SoundMix::fill_lagging_sources(int64_t now_ns)
{
    const int64_t deadline = (now_ns - origin_ns_) * rate_ / kNanosPerSecond - rate_ * kMixLatencyMs / 1000;
    if (deadline <= mixed_frames_)
        return;
    for (Source &source : sources_) {
        if (mixed_frames_ + pending_frames(source) >= deadline)
            continue;
        source.timeline.fill_until(origin_ns_ + deadline * kNanosPerSecond / rate_);
        collect(source);
    }
}

void SoundMix::mix_into(std::vector<int16_t> &out, int64_t frames, unsigned sources) const
{
    const auto samples = static_cast<size_t>(frames * channels_);
    const size_t first = out.size();
    out.resize(first + samples);
    for (size_t i = 0; i < samples; ++i) {
        int32_t sum = 0;
        for (size_t s = 0; s < sources_.size(); ++s)
            if (sources & (1u << s))
                sum += sources_[s].pending[i];
        out[first + i] = saturated(sum);
    }
}

void SoundMix::drop_pending(int64_t frames)
{
    for (Source &source : sources_)
        source.pending.erase(source.pending.begin(), source.pending.begin() + static_cast<long>(frames * channels_));
    mixed_frames_ += frames;
}

// The frames, at most `max_frames`, that every source has placed by now.
int64_t SoundMix::settle(int max_frames, int64_t now_ns)
{
    for (Source &source : sources_)
        collect(source);
    fill_lagging_sources(now_ns);
    int64_t frames = max_frames;
    for (const Source &source : sources_)
        frames = std::min(frames, pending_frames(source));
    return std::max<int64_t>(frames, 0);
}

// Appends to the first `count` tracks' `outs`.
int SoundMix::take_into(std::vector<int16_t> *const *outs, size_t count, int max_frames, int64_t now_ns)
{
    // Alone, a source's track is handed on as its timeline gives it.
    if (sources_.size() == 1) {
        std::vector<int16_t> &first = *outs[0];
        const size_t start = first.size();
        const int frames = sources_.front().timeline.take(first, max_frames);
        for (size_t t = 1; t < count; ++t)
            outs[t]->insert(outs[t]->end(), first.begin() + static_cast<long>(start), first.end());
        return frames;
    }
    const int64_t frames = settle(max_frames, now_ns);
    for (size_t t = 0; t < count; ++t)
        mix_into(*outs[t], frames, tracks_[t]);
    drop_pending(frames);
    return static_cast<int>(frames);
}

int SoundMix::take(std::vector<int16_t> &out, int max_frames, int64_t now_ns)
{
    std::vector<int16_t> *const outs[] = {&out};
    return take_into(outs, 1, max_frames, now_ns);
}

int SoundMix::take_tracks(std::vector<std::vector<int16_t>> &out, int max_frames, int64_t now_ns)
{
    out.resize(tracks_.size());
    std::vector<std::vector<int16_t> *> outs;
    for (std::vector<int16_t> &track : out)
        outs.push_back(&track);
    return take_into(outs.data(), outs.size(), max_frames, now_ns);
}
