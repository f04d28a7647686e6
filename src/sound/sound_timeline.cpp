#include "sound_timeline.h"

#include <algorithm>

#include "clock.h"

namespace {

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
// Following the clock closely: how far the track may lie from it before it
// is drawn back. Above the jitter of a capture time settled over the
// lookahead (a fraction of a millisecond), small beside the 10 ms at which
// two copies of one sound begin to be heard apart.
constexpr int64_t kCloseUs = 1000;
// How fast the track is drawn back, in thousandths of the frames placed: 0.5%
// makes good the drift of any real device clock (a few hundredths of a
// percent) and one millisecond within a fifth of a second, and a pitch
// changed by that much is heard by no one. One block may take twice its
// share, but no more, so that a short block is never bent out of shape, and
// the allowance saved up is at most a tenth of a second's.
constexpr int64_t kStretchPerMille = 5;
constexpr int64_t kBlockStretchPerMille = 10;
constexpr int64_t kCreditSavedMs = 100;

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int16_t scaled(int16_t sample, int64_t numerator, int64_t denominator)
{
    return static_cast<int16_t>(sample * numerator / denominator);
}

// `frames` frames resampled to `frames + stretch` by linear interpolation,
// the first and the last frame where they were, so that the blocks on either
// side join without a step.
std::vector<int16_t> resampled(const int16_t *samples, int64_t frames, int64_t stretch, int channels)
{
    const int64_t out_frames = frames + stretch;
    std::vector<int16_t> out(static_cast<size_t>(out_frames * channels));
    const int64_t span = out_frames - 1;
    for (int64_t j = 0; j < out_frames; ++j) {
        const int64_t i = j * (frames - 1) / span, part = j * (frames - 1) % span;
        const int16_t *a = samples + i * channels;
        const int16_t *b = i + 1 < frames ? a + channels : a;
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(j * channels + c)] = static_cast<int16_t>(a[c] + (b[c] - a[c]) * part / span);
    }
    return out;
}

}  // namespace

SoundTimeline::SoundTimeline(int rate, int channels, int64_t origin_ns, ClockFollowing following)
    : rate_(rate), channels_(channels), origin_ns_(origin_ns), following_(following)
{}

int64_t SoundTimeline::frames_to_ns(int64_t frames) const
{
    int64_t seconds = floor_div(frames, rate_);
    return seconds * kNanosPerSecond + (frames - seconds * rate_) * kNanosPerSecond / rate_;
}

// Rounded to the nearest frame.
int64_t SoundTimeline::ns_to_frames(int64_t ns) const
{
    int64_t seconds = floor_div(ns, kNanosPerSecond);
    int64_t rest = ns - seconds * kNanosPerSecond;
    return seconds * rate_ + (rest * rate_ + kNanosPerSecond / 2) / kNanosPerSecond;
}

void SoundTimeline::add_block(const int16_t *samples, int frames, int64_t capture_ns)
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
int64_t SoundTimeline::settled_offset(size_t index) const
{
    return std::min_element(waiting_.begin() + static_cast<long>(index), waiting_.end(),
                            [](const Block &a, const Block &b) { return a.offset_ns < b.offset_ns; })
        ->offset_ns;
}

// The first block sets the start exactly (sound captured before the origin
// is left out, silence goes before sound captured after it); later blocks
// follow on unless the track has come more than the tolerance away from the clock.
int64_t SoundTimeline::frames_after(const Block &block) const
{
    return device_frames_ - block.first_frame - static_cast<int64_t>(block.samples.size()) / channels_;
}

// Frames a block of `frames` gains (or loses) to draw the track `behind`
// frames nearer the clock. A gap that nothing after it confirms may be a late
// capture time: it is left alone, as it is by a jump.
int64_t SoundTimeline::stretch_toward(int64_t behind, int64_t frames, bool sure, int64_t credit) const
{
    if (following_ != ClockFollowing::closely || std::abs(behind) <= rate_ * kCloseUs / 1000000 ||
        (behind > 0 && !sure))
        return 0;
    const int64_t most = std::min(credit / 1000, frames * kBlockStretchPerMille / 1000);
    return std::clamp(behind, -most, most);
}

SoundTimeline::Placing SoundTimeline::placing(size_t index, const TrackEnd &end) const
{
    const Block &block = waiting_[index];
    const int64_t frames = static_cast<int64_t>(block.samples.size()) / channels_;
    const int64_t behind = ns_to_frames(settled_offset(index)) + block.first_frame - end.frames;
    const bool sure = frames_after(block) >= rate_ * kLookaheadMs / 1000;
    const int64_t gap_tolerance = end.placed_any ? rate_ * (sure ? kToleranceMs : kUnsureGapMs) / 1000 : 0;
    const int64_t overlap_tolerance = end.placed_any ? rate_ * kToleranceMs / 1000 : 0;
    Placing p;
    if (behind > gap_tolerance)
        p.silence = behind;
    else if (behind < -overlap_tolerance)
        p.skip = std::min(-behind, frames);
    else if (end.placed_any)
        p.stretch = stretch_toward(behind, frames, sure, end.credit);
    return p;
}

// What placing a block of `frames` as `p` says changes at the track's end
// besides its length.
void SoundTimeline::note_placed(TrackEnd &end, int64_t frames, const Placing &p) const
{
    end.placed_any = end.placed_any || p.skip < frames;
    end.credit = std::min(end.credit + frames * kStretchPerMille, rate_ * kCreditSavedMs * kStretchPerMille / 1000) -
                 std::abs(p.stretch) * 1000;
}

void SoundTimeline::place_settled_blocks(bool all)
{
    const int64_t lookahead = rate_ * kLookaheadMs / 1000;
    while (!waiting_.empty() && (all || frames_after(waiting_.front()) >= lookahead))
        place_front_block();
}

void SoundTimeline::place_front_block()
{
    const Block &block = waiting_.front();
    const int64_t frames = static_cast<int64_t>(block.samples.size()) / channels_;
    const Placing p = placing(0, end_);
    const bool jump = p.silence > 0 || p.skip > 0;
    if (end_.placed_any && jump) {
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
    if (p.stretch != 0) {
        stats_.stretched_frames += std::abs(p.stretch);
        append_samples(resampled(block.samples.data(), frames, p.stretch, channels_).data(), frames + p.stretch, false);
    } else if (p.skip < frames) {
        append_samples(block.samples.data() + p.skip * channels_, frames - p.skip, jump || !end_.placed_any);
    }
    note_placed(end_, frames, p);
    waiting_.pop_front();
}

void SoundTimeline::append_silence(int64_t frames)
{
    if (frames <= 0)
        return;
    if (track_.empty() || !track_.back().samples.empty())
        track_.emplace_back();
    track_.back().silence += frames;
    end_.frames += frames;
}

void SoundTimeline::append_samples(const int16_t *samples, int64_t frames, bool fade_in)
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
    end_.frames += frames;
}

// The last frames before a jump go down to silence. They are still in the
// track: take() keeps back that many.
void SoundTimeline::fade_out_tail()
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

int64_t SoundTimeline::withheld_frames() const
{
    if (finished_ || track_.empty() || track_.back().samples.empty())
        return 0;
    const Stretch &last = track_.back();
    return std::min(static_cast<int64_t>(last.samples.size() - last.taken) / channels_, rate_ * kFadeMs / 1000);
}

void SoundTimeline::fill_until(int64_t until_ns)
{
    if (finished_)
        return;
    place_settled_blocks(true);
    const int64_t missing = ns_to_frames(until_ns - origin_ns_) - end_.frames;
    if (missing <= 0)
        return;
    fade_out_tail();
    append_silence(missing);
    stats_.tail_frames += missing;
}

bool SoundTimeline::reaches(int64_t ns) const
{
    TrackEnd end = end_;
    for (size_t i = 0; i < waiting_.size(); ++i) {
        const int64_t frames = static_cast<int64_t>(waiting_[i].samples.size()) / channels_;
        const Placing p = placing(i, end);
        end.frames += p.silence + frames - p.skip + p.stretch;
        note_placed(end, frames, p);
    }
    return end.frames >= ns_to_frames(ns - origin_ns_);
}

void SoundTimeline::finish(int64_t end_ns)
{
    if (finished_)
        return;
    place_settled_blocks(true);
    const int64_t end = std::max<int64_t>(ns_to_frames(end_ns - origin_ns_), 0);
    int64_t excess = std::min(end_.frames - end, end_.frames - taken_frames_);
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
        end_.frames -= cut;
        stats_.cut_frames += cut;
        excess -= cut;
    }
    if (end_.frames < end) {
        fade_out_tail();
        stats_.tail_frames += end - end_.frames;
        append_silence(end - end_.frames);
    }
    finished_ = true;
}

int SoundTimeline::take(std::vector<int16_t> &out, int max_frames)
{
    int64_t ready = end_.frames - taken_frames_ - withheld_frames();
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
