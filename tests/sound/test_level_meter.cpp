// The levels the meters show: peak and RMS in dBFS of generated tones, digital
// silence, full scale; and a meter between its reader and the window: each
// reading covers what was heard since the last, sound handed over ahead of
// its instant waits for it, an input that goes quiet reads as silence, and
// the last instant of sound above the threshold is kept.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "clock.h"
#include "level_meter.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kPi = 3.14159265358979323846;
// A sine's RMS lies this far below its peak.
const double kSineRmsDb = 20 * std::log10(std::sqrt(0.5));
constexpr int64_t kMs = 1000000;

// `frames` stereo frames of a 440 Hz sine whose peak is at `peak_db` dBFS.
std::vector<int16_t> tone(double peak_db, int frames)
{
    std::vector<int16_t> samples;
    const double amplitude = 32767 * std::pow(10.0, peak_db / 20);
    for (int n = 0; n < frames; ++n) {
        const auto value = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * 440 * n / kRate)));
        samples.push_back(value);
        samples.push_back(value);
    }
    return samples;
}

TEST(SoundLevel, TonesReadTheirPeakAndRms)
{
    for (double db : {0.0, -6.0, -20.0, -40.0, -60.0}) {
        SCOPED_TRACE(db);
        const std::vector<int16_t> samples = tone(db, kRate / 20);
        const SoundLevel level = measure_sound_level(samples.data(), kRate / 20, kChannels);
        // Within what rounding to 16 bits moves a quiet tone.
        EXPECT_NEAR(level.peak_db, db, 0.1);
        EXPECT_NEAR(level.rms_db, db + kSineRmsDb, 0.1);
    }
}

TEST(SoundLevel, SilenceAndFullScale)
{
    const std::vector<int16_t> silence(2048, 0);
    const SoundLevel quiet = measure_sound_level(silence.data(), 1024, kChannels);
    EXPECT_EQ(quiet.peak_db, kSilentDb);
    EXPECT_EQ(quiet.rms_db, kSilentDb);
    // The most negative sample is full scale, and a square wave's RMS is its peak.
    std::vector<int16_t> square(2048);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 4 < 2 ? -32768 : 32767;
    const SoundLevel loud = measure_sound_level(square.data(), 1024, kChannels);
    EXPECT_NEAR(loud.peak_db, 0.0, 1e-9);
    EXPECT_NEAR(loud.rms_db, 0.0, 0.001);
    // One sample of the lowest step is far below the threshold, but not silence.
    std::vector<int16_t> step(2048, 0);
    step[7] = 1;
    const SoundLevel faint = measure_sound_level(step.data(), 1024, kChannels);
    EXPECT_GT(faint.peak_db, kSilentDb);
    EXPECT_LT(faint.peak_db, kSoundThresholdDb);
}

TEST(SoundLevelMeter, EachReadingCoversWhatCameSinceTheLast)
{
    SoundLevelMeter meter;
    const int64_t t = 10 * kNanosPerSecond;
    const std::vector<int16_t> loud = tone(-6, 1024), soft = tone(-40, 1024);
    meter.add(loud.data(), 1024, kChannels, t);
    meter.add(soft.data(), 1024, kChannels, t + 23 * kMs);
    // The peak of both, the RMS over both.
    MeterReading reading = meter.read(t + 50 * kMs);
    EXPECT_NEAR(reading.level.peak_db, -6, 0.1);
    EXPECT_NEAR(reading.level.rms_db, 10 * std::log10((std::pow(10, -0.6) + std::pow(10, -4.0)) / 2) + kSineRmsDb, 0.1);
    EXPECT_EQ(reading.last_sound_ns, t + 23 * kMs);
    // The next reading has only the soft block.
    meter.add(soft.data(), 1024, kChannels, t + 46 * kMs);
    reading = meter.read(t + 100 * kMs);
    EXPECT_NEAR(reading.level.peak_db, -40, 0.1);
}

TEST(SoundLevelMeter, SoundHandedOverAheadWaitsUntilItIsHeard)
{
    SoundLevelMeter meter;
    const int64_t t = 10 * kNanosPerSecond;
    const std::vector<int16_t> soft = tone(-40, 1024), loud = tone(-6, 1024);
    meter.add(soft.data(), 1024, kChannels, t);
    meter.add(loud.data(), 1024, kChannels, t + 2 * kNanosPerSecond);
    const MeterReading now = meter.read(t + 50 * kMs);
    EXPECT_NEAR(now.level.peak_db, -40, 0.1);
    EXPECT_EQ(now.last_sound_ns, t);
    const MeterReading later = meter.read(t + 2 * kNanosPerSecond);
    EXPECT_NEAR(later.level.peak_db, -6, 0.1);
    EXPECT_EQ(later.last_sound_ns, t + 2 * kNanosPerSecond);
}

TEST(SoundLevelMeter, AnInputThatGoesQuietReadsAsSilence)
{
    SoundLevelMeter meter;
    const int64_t t = 10 * kNanosPerSecond;
    const std::vector<int16_t> loud = tone(-20, 1024);
    meter.add(loud.data(), 1024, kChannels, t);
    EXPECT_NEAR(meter.read(t + 10 * kMs).level.peak_db, -20, 0.1);
    // Readings come faster than blocks: the level stays a while ...
    EXPECT_NEAR(meter.read(t + 60 * kMs).level.peak_db, -20, 0.1);
    // ... and no longer once nothing comes.
    const MeterReading gone = meter.read(t + kNanosPerSecond);
    EXPECT_EQ(gone.level.peak_db, kSilentDb);
    EXPECT_EQ(gone.last_sound_ns, t);
    // Sound below the threshold is no sound for the silence notice.
    const std::vector<int16_t> hum = tone(-61, 1024);
    meter.add(hum.data(), 1024, kChannels, t + 2 * kNanosPerSecond);
    const MeterReading humming = meter.read(t + 2 * kNanosPerSecond);
    EXPECT_NEAR(humming.level.peak_db, -61, 0.1);
    EXPECT_EQ(humming.last_sound_ns, t);
    meter.reset();
    EXPECT_EQ(meter.read(t + 3 * kNanosPerSecond).last_sound_ns, 0);
}

}  // namespace
