#include "clock_follower.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

#include "log.h"

namespace {

// How long the pull toward the capture line takes, per millisecond that
// the capture times scatter about it: a scatter reaches the ratio as
// scatter / time constant, so 200 ppm (a third of a cent) for any scatter
// up to the slowest pull's.
constexpr double kSecondsPerMsOfScatter = 5.0;
// Steady capture times: the few milliseconds a clock far off drifted before
// its rate was known are made good within seconds, at about a cent.
constexpr double kQuickestPullSeconds = 1.0;
// The quickest pull slows by this much per second of sound followed, up to
// the slowest: by then nothing is left to make good, and a slower pull lets
// less of the line's own wobble through to the tone.
constexpr double kPullSlowingPerSecond = 0.25;
// The most scattered ones, and before the rate is known: the track then lies
// where the first capture times put it, and stays there.
constexpr double kSlowestPullSeconds = 8.0;
// The offset reaches the pull through two low-pass stages, each with this
// part of its time constant: the capture times' jitter, block to block,
// would otherwise reach the ratio as a flutter of the pitch, sidebands some
// 10 Hz either side of a held tone.
constexpr double kSmoothingPerPull = 0.25;
// No device clock is off by more: a correction beyond it would follow
// faulty capture times, and a jump is the remedy for those.
constexpr double kMostCorrection = 0.01;
// The ratio is handed to the resampler as frames gained over this many
// seconds of output: a resolution of a fraction of a ppm.
constexpr int kCompensationSeconds = 100;

// Same rate in and out, resampling from the start (with compensation, its
// ratio can then move by any amount between two blocks), in floating point,
// so that the filter adds nothing a 16-bit track could show.
SwrContext *make_resampler(int rate, int channels)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext *raw = nullptr;
    int ret = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, rate, &layout, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
    if (ret < 0 || !raw)
        return nullptr;
    av_opt_set_int(raw, "flags", SWR_FLAG_RESAMPLE, 0);
    av_opt_set_sample_fmt(raw, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    if (swr_init(raw) < 0) {
        swr_free(&raw);
        return nullptr;
    }
    return raw;
}

}  // namespace

ClockFollower::ClockFollower(int rate, int channels)
    : rate_(rate), channels_(channels), swr_(make_resampler(rate, channels))
{
    if (!swr_)
        log_message(LogLevel::error, "clock follower",
                    "Could not set up the resampler that follows a sound device's clock\n");
}

void ClockFollower::SwrFree::operator()(SwrContext *swr) const
{
    swr_free(&swr);
}

// The device's rate fed forward, and a proportional pull on the offset, in
// seconds.
void ClockFollower::steer(const Steering &steering, int64_t frames)
{
    const double offset = steering.behind_frames / rate_, step = static_cast<double>(frames) / rate_;
    if (steering.rate_known)
        rate_learnt_ = std::clamp(steering.rate, -kMostCorrection, kMostCorrection);
    const double quickest = std::min(kQuickestPullSeconds + kPullSlowingPerSecond * elapsed_, kSlowestPullSeconds);
    const double pull = steering.rate_known ? std::clamp(kSecondsPerMsOfScatter * steering.scatter_seconds * 1000,
                                                         quickest, kSlowestPullSeconds)
                                            : kSlowestPullSeconds;
    const double smoothing = std::min(1.0, step / (pull * kSmoothingPerPull));
    smoothed_ += (offset - smoothed_) * smoothing;
    filtered_ += (smoothed_ - filtered_) * smoothing;
    correction_ = std::clamp(rate_learnt_ + filtered_ / pull, -kMostCorrection, kMostCorrection);
    elapsed_ += step;
    const int distance = rate_ * kCompensationSeconds;
    swr_set_compensation(swr_.get(), static_cast<int>(std::lround(correction_ * distance)), distance);
}

int64_t ClockFollower::convert(const int16_t *samples, int64_t frames, std::vector<int16_t> &out)
{
    const int room = swr_get_out_samples(swr_.get(), static_cast<int>(frames));
    if (room <= 0)
        return 0;
    const size_t first = out.size();
    out.resize(first + static_cast<size_t>(room) * channels_);
    auto *to = reinterpret_cast<uint8_t *>(out.data() + first);
    const auto *from = reinterpret_cast<const uint8_t *>(samples);
    const int got = swr_convert(swr_.get(), &to, room, samples ? &from : nullptr, static_cast<int>(frames));
    out.resize(first + static_cast<size_t>(std::max(got, 0)) * channels_);
    return std::max(got, 0);
}

int64_t ClockFollower::follow(const int16_t *samples, int64_t frames, const Steering &steering,
                              std::vector<int16_t> &out)
{
    if (!swr_) {
        out.insert(out.end(), samples, samples + frames * channels_);
        return frames;
    }
    steer(steering, frames);
    return convert(samples, frames, out);
}

int64_t ClockFollower::held_frames() const
{
    return swr_ ? swr_get_delay(swr_.get(), rate_) : 0;
}

// The resampler starts afresh after giving out what it held, with the rate
// learnt.
int64_t ClockFollower::flush(std::vector<int16_t> &out)
{
    if (!swr_ || held_frames() == 0)
        return 0;
    const int64_t got = convert(nullptr, 0, out);
    if (swr_init(swr_.get()) < 0) {
        log_message(LogLevel::error, "clock follower",
                    "Could not restart the resampler that follows a sound device's clock\n");
        swr_.reset();
    }
    return got;
}
