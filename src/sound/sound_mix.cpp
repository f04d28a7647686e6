#include "sound_mix.h"

#include <algorithm>
#include <limits>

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

SoundMix::SoundMix(int rate, int channels, int64_t origin_ns, int sources)
    : rate_(rate), channels_(channels), origin_ns_(origin_ns)
{
    sources_.reserve(static_cast<size_t>(sources));
    for (int i = 0; i < sources; ++i)
        sources_.push_back(Source{SoundTimeline(rate, channels, origin_ns), {}});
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

void SoundMix::mix_into(std::vector<int16_t> &out, int64_t frames)
{
    const auto samples = static_cast<size_t>(frames * channels_);
    const size_t first = out.size();
    out.resize(first + samples);
    for (size_t i = 0; i < samples; ++i) {
        int32_t sum = 0;
        for (const Source &source : sources_)
            sum += source.pending[i];
        out[first + i] = saturated(sum);
    }
    for (Source &source : sources_)
        source.pending.erase(source.pending.begin(), source.pending.begin() + static_cast<long>(samples));
}

int SoundMix::take(std::vector<int16_t> &out, int max_frames, int64_t now_ns)
{
    // Alone, a source's track is handed on as its timeline gives it.
    if (sources_.size() == 1)
        return sources_.front().timeline.take(out, max_frames);
    for (Source &source : sources_)
        collect(source);
    fill_lagging_sources(now_ns);
    int64_t frames = max_frames;
    for (const Source &source : sources_)
        frames = std::min(frames, pending_frames(source));
    if (frames <= 0)
        return 0;
    mix_into(out, frames);
    mixed_frames_ += frames;
    return static_cast<int>(frames);
}
