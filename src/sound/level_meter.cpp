#include "level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kFullScale = 32768.0;

// A reading with no blocks keeps the last level this long: blocks come every
// few tens of milliseconds, not at the readings' pace. After that the input
// hands over nothing, and nothing is silence.
constexpr int64_t kHoldNs = 250000000;

// The most a meter keeps waiting to be heard: more than an output holds
// ahead, so that a reader that lays blocks too far ahead costs memory no
// further than this.
constexpr size_t kMostBlocks = 1024;

double to_db(double magnitude)
{
    return magnitude > 0 ? std::max(20.0 * std::log10(magnitude), kSilentDb) : kSilentDb;
}

SoundLevel level_of(double peak, double sum_squares, int64_t samples)
{
    if (samples == 0)
        return {};
    return {to_db(peak), to_db(std::sqrt(sum_squares / static_cast<double>(samples)))};
}

}  // namespace

BlockSums sum_sound_block(const int16_t *samples, int frames, int channels)
{
    BlockSums sums;
    sums.samples = static_cast<int64_t>(frames) * channels;
    int peak = 0;
    for (int64_t i = 0; i < sums.samples; ++i) {
        const int s = samples[i];
        peak = std::max(peak, std::abs(s));
        sums.sum_squares += static_cast<double>(s) * s;
    }
    sums.peak = peak / kFullScale;
    sums.sum_squares /= kFullScale * kFullScale;
    return sums;
}

SoundLevel measure_sound_level(const int16_t *samples, int frames, int channels)
{
    const BlockSums sums = sum_sound_block(samples, frames, channels);
    return level_of(sums.peak, sums.sum_squares, sums.samples);
}

void SoundLevelMeter::add(const int16_t *samples, int frames, int channels, int64_t captured_ns)
{
    const BlockSums sums = sum_sound_block(samples, frames, channels);
    std::lock_guard<std::mutex> hold(lock_);
    if (blocks_.size() == kMostBlocks)
        blocks_.pop_front();
    blocks_.push_back({captured_ns, sums});
}

MeterReading SoundLevelMeter::read(int64_t now_ns)
{
    std::lock_guard<std::mutex> hold(lock_);
    BlockSums heard;
    while (!blocks_.empty() && blocks_.front().captured_ns <= now_ns) {
        const Block &block = blocks_.front();
        heard.peak = std::max(heard.peak, block.sums.peak);
        heard.sum_squares += block.sums.sum_squares;
        heard.samples += block.sums.samples;
        last_block_ns_ = std::max(last_block_ns_, block.captured_ns);
        if (to_db(block.sums.peak) > kSoundThresholdDb)
            last_sound_ns_ = std::max(last_sound_ns_, block.captured_ns);
        blocks_.pop_front();
    }
    if (heard.samples > 0)
        last_level_ = level_of(heard.peak, heard.sum_squares, heard.samples);
    else if (now_ns - last_block_ns_ > kHoldNs)
        last_level_ = {};
    return {last_level_, last_sound_ns_};
}

void SoundLevelMeter::reset()
{
    std::lock_guard<std::mutex> hold(lock_);
    blocks_.clear();
    last_block_ns_ = last_sound_ns_ = 0;
    last_level_ = {};
}
