#include "audio_timeline.h"

#include <algorithm>

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
// How much of the device's sound after a block also places it. A block read
// late (the worker was encoding, the scheduler was busy) says its frames came
// later than they did, and so does every block of a burst that the device
// hands over in parts (measured: a 500 ms burst came as 371 ms and, a moment
// later, the rest): a block read later in the same stretch knows better.
// Half a second covers such a burst; the track lags the device by that much,
// which nobody sees in a file.
constexpr int64_t kLookaheadMs = 500;
// How far the track may lie from the clock before it is moved. Far above the
// jitter of capture times (a few ms), below what anyone notices as a lip-sync
// error (some 45 ms for sound ahead of its picture).
constexpr int64_t kToleranceMs = 20;
// A gap before a block with less than the lookahead after it (the end of the
// track, a lost device) must be larger: nothing after it tells whether its
// capture time is late, as the last part of a burst handed over in parts is
// on a loaded machine (measured: 25 ms). A real stall is larger still.
constexpr int64_t kUnsureGapMs = 50;
// Length of the fades on either side of a jump: long enough that the jump
// makes no click, short enough that no word is lost.
constexpr int64_t kFadeMs = 3;

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int16_t scaled(int16_t sample, int64_t numerator, int64_t denominator)
{
    return static_cast<int16_t>(sample * numerator / denominator);
}

}  // namespace

AudioTimeline::AudioTimeline(int rate, int channels, int64_t origin_ns)
    : rate_(rate), channels_(channels), origin_ns_(origin_ns)
{}

int64_t AudioTimeline::frames_to_ns(int64_t frames) const
{
    int64_t seconds = floor_div(frames, rate_);
    return seconds * kNanosPerSecond + (frames - seconds * rate_) * kNanosPerSecond / rate_;
}

// Rounded to the nearest frame.
int64_t AudioTimeline::ns_to_frames(int64_t ns) const
{
    int64_t seconds = floor_div(ns, kNanosPerSecond);
    int64_t rest = ns - seconds * kNanosPerSecond;
    return seconds * rate_ + (rest * rate_ + kNanosPerSecond / 2) / kNanosPerSecond;
}

void AudioTimeline::add_block(const int16_t *samples, int frames, int64_t capture_ns)
{
    if (finished_ || frames <= 0)
        return;
    Block block;
    block.samples.assign(samples, samples + static_cast<size_t>(frames) * channels_);
    block.first_frame = device_frames_;
    block.offset_ns = capture_ns - origin_ns_ - frames_to_ns(device_frames_);
    device_frames_ += frames;
    waiting_.push_back(std::move(block));
    place_settled_blocks(false);
}

// The earliest capture time that a waiting block and the blocks after it
// give for the device's first frame.
int64_t AudioTimeline::settled_offset(size_t index) const
{
    return std::min_element(waiting_.begin() + static_cast<long>(index), waiting_.end(),
                            [](const Block &a, const Block &b) { return a.offset_ns < b.offset_ns; })
        ->offset_ns;
}

// The first block sets the start exactly (sound captured before the origin
// is left out, silence goes before sound captured after it); later blocks
// follow on unless the track has come more than the tolerance away from the clock.
int64_t AudioTimeline::frames_after(const Block &block) const
{
    return device_frames_ - block.first_frame - static_cast<int64_t>(block.samples.size()) / channels_;
}

AudioTimeline::Placing AudioTimeline::placing(size_t index, int64_t track_frames, bool placed_any) const
{
    const Block &block = waiting_[index];
    const int64_t frames = static_cast<int64_t>(block.samples.size()) / channels_;
    const int64_t behind = ns_to_frames(settled_offset(index)) + block.first_frame - track_frames;
    const bool sure = frames_after(block) >= rate_ * kLookaheadMs / 1000;
    const int64_t gap_tolerance = placed_any ? rate_ * (sure ? kToleranceMs : kUnsureGapMs) / 1000 : 0;
    const int64_t overlap_tolerance = placed_any ? rate_ * kToleranceMs / 1000 : 0;
    Placing p;
    if (behind > gap_tolerance)
        p.silence = behind;
    else if (behind < -overlap_tolerance)
        p.skip = std::min(-behind, frames);
    return p;
}

void AudioTimeline::place_settled_blocks(bool all)
{
    const int64_t lookahead = rate_ * kLookaheadMs / 1000;
    while (!waiting_.empty() && (all || frames_after(waiting_.front()) >= lookahead))
        place_front_block();
}

void AudioTimeline::place_front_block()
{
    const Block &block = waiting_.front();
    const int64_t frames = static_cast<int64_t>(block.samples.size()) / channels_;
    const Placing p = placing(0, track_frames_, placed_any_);
    const bool jump = p.silence > 0 || p.skip > 0;
    if (placed_any_ && jump) {
        fade_out_tail();
        if (p.silence > 0) {
            ++stats_.gaps;
            stats_.gap_frames += p.silence;
        } else {
            ++stats_.drops;
            stats_.dropped_frames += p.skip;
        }
    }
    append_silence(p.silence);
    if (p.skip < frames) {
        append_samples(block.samples.data() + p.skip * channels_, frames - p.skip, jump || !placed_any_);
        placed_any_ = true;
    }
    waiting_.pop_front();
}

void AudioTimeline::append_silence(int64_t frames)
{
    if (frames <= 0)
        return;
    if (track_.empty() || !track_.back().samples.empty())
        track_.emplace_back();
    track_.back().silence += frames;
    track_frames_ += frames;
}

void AudioTimeline::append_samples(const int16_t *samples, int64_t frames, bool fade_in)
{
    if (track_.empty() || track_.back().samples.empty())
        track_.emplace_back();
    Stretch &last = track_.back();
    // Frames handed out go, so that the stretch holds only what is still to come.
    last.samples.erase(last.samples.begin(), last.samples.begin() + static_cast<long>(last.taken));
    last.taken = 0;
    std::vector<int16_t> &out = last.samples;
    const size_t first = out.size();
    out.insert(out.end(), samples, samples + frames * channels_);
    if (fade_in) {
        const int64_t fade = std::min(frames, rate_ * kFadeMs / 1000);
        for (int64_t f = 0; f < fade; ++f)
            for (int c = 0; c < channels_; ++c) {
                int16_t &s = out[first + static_cast<size_t>(f * channels_ + c)];
                s = scaled(s, f + 1, fade + 1);
            }
    }
    track_frames_ += frames;
}

// The last frames before a jump go down to silence. They are still in the
// track: take() keeps back that many.
void AudioTimeline::fade_out_tail()
{
    if (track_.empty() || track_.back().samples.empty())
        return;
    Stretch &last = track_.back();
    const int64_t frames = static_cast<int64_t>(last.samples.size() - last.taken) / channels_;
    const int64_t fade = std::min(frames, rate_ * kFadeMs / 1000);
    const size_t end = last.samples.size();
    for (int64_t f = 0; f < fade; ++f)
        for (int c = 0; c < channels_; ++c) {
            int16_t &s = last.samples[end - static_cast<size_t>((f + 1) * channels_) + static_cast<size_t>(c)];
            s = scaled(s, f + 1, fade + 1);
        }
}

int64_t AudioTimeline::withheld_frames() const
{
    if (finished_ || track_.empty() || track_.back().samples.empty())
        return 0;
    const Stretch &last = track_.back();
    return std::min(static_cast<int64_t>(last.samples.size() - last.taken) / channels_, rate_ * kFadeMs / 1000);
}

void AudioTimeline::fill_until(int64_t until_ns)
{
    if (finished_)
        return;
    place_settled_blocks(true);
    const int64_t missing = ns_to_frames(until_ns - origin_ns_) - track_frames_;
    if (missing <= 0)
        return;
    fade_out_tail();
    append_silence(missing);
    stats_.tail_frames += missing;
}

bool AudioTimeline::reaches(int64_t ns) const
{
    int64_t track_frames = track_frames_;
    bool placed_any = placed_any_;
    for (size_t i = 0; i < waiting_.size(); ++i) {
        const int64_t frames = static_cast<int64_t>(waiting_[i].samples.size()) / channels_;
        const Placing p = placing(i, track_frames, placed_any);
        track_frames += p.silence + frames - p.skip;
        placed_any = placed_any || p.skip < frames;
    }
    return track_frames >= ns_to_frames(ns - origin_ns_);
}

void AudioTimeline::finish(int64_t end_ns)
{
    if (finished_)
        return;
    place_settled_blocks(true);
    const int64_t end = std::max<int64_t>(ns_to_frames(end_ns - origin_ns_), 0);
    int64_t excess = std::min(track_frames_ - end, track_frames_ - taken_frames_);
    while (excess > 0) {
        Stretch &last = track_.back();
        int64_t here =
            last.samples.empty() ? last.silence : static_cast<int64_t>(last.samples.size() - last.taken) / channels_;
        int64_t cut = std::min(here, excess);
        if (last.samples.empty())
            last.silence -= cut;
        else
            last.samples.resize(last.samples.size() - static_cast<size_t>(cut * channels_));
        if (cut == here)
            track_.pop_back();
        track_frames_ -= cut;
        stats_.cut_frames += cut;
        excess -= cut;
    }
    if (track_frames_ < end) {
        fade_out_tail();
        stats_.tail_frames += end - track_frames_;
        append_silence(end - track_frames_);
    }
    finished_ = true;
}

int AudioTimeline::take(std::vector<int16_t> &out, int max_frames)
{
    int64_t ready = track_frames_ - taken_frames_ - withheld_frames();
    int64_t given = 0;
    while (given < max_frames && ready > 0 && !track_.empty()) {
        Stretch &front = track_.front();
        int64_t want = std::min<int64_t>(max_frames - given, ready);
        int64_t n;
        if (front.samples.empty()) {
            n = std::min(want, front.silence);
            out.insert(out.end(), static_cast<size_t>(n * channels_), 0);
            front.silence -= n;
        } else {
            n = std::min(want, static_cast<int64_t>(front.samples.size() - front.taken) / channels_);
            auto from = front.samples.begin() + static_cast<long>(front.taken);
            out.insert(out.end(), from, from + n * channels_);
            front.taken += static_cast<size_t>(n * channels_);
        }
        if ((front.samples.empty() && front.silence == 0) ||
            (!front.samples.empty() && front.taken == front.samples.size()))
            track_.pop_front();
        given += n;
        ready -= n;
    }
    taken_frames_ += given;
    return static_cast<int>(given);
}
