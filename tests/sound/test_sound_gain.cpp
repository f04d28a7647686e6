// An input's volume on blocks of samples: the level each setting gives, the
// range it is held to, clipping, and the ramp that takes a change in without
// a step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound_gain.h"

namespace {

constexpr int kChannels = 2;
constexpr int kFrames = 1024;

std::vector<int16_t> block_of(int16_t value)
{
    return std::vector<int16_t>(static_cast<size_t>(kFrames * kChannels), value);
}

TEST(SoundGain, EachSettingGivesItsLevelOnceTheRampIsDone)
{
    struct Case {
        double db;
        int16_t in, out;
    };
    const Case cases[] = {
        {0.0, 10000, 10000},    {-6.0, 10000, 5012},    {-30.0, 10000, 316},   {10.0, 3000, 9487},
        {-45.0, 10000, 316},    {25.0, 3000, 9487},     {6.0, -10000, -19953}, {10.0, 20000, 32767},
        {10.0, -20000, -32768}, {-12.5, -32768, -7771},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.db << " dB on " << c.in);
        SoundGain gain;
        std::vector<int16_t> ramp = block_of(c.in), steady = block_of(c.in);
        gain.apply(ramp.data(), kFrames, kChannels, c.db);
        gain.apply(steady.data(), kFrames, kChannels, c.db);
        EXPECT_EQ(ramp.back(), c.out);
        for (int16_t sample : steady)
            ASSERT_EQ(sample, c.out);
    }
}

TEST(SoundGain, AChangeRampsAcrossOneBlockWithoutAStep)
{
    SoundGain gain;
    std::vector<int16_t> first = block_of(20000);
    gain.apply(first.data(), kFrames, kChannels, 0.0);
    EXPECT_EQ(first, block_of(20000));
    std::vector<int16_t> ramp = block_of(20000);
    gain.apply(ramp.data(), kFrames, kChannels, -20.0);
    // From the old level down to the new one, a little each frame, both
    // channels alike.
    EXPECT_GT(ramp.front(), 19900);
    EXPECT_EQ(ramp.back(), 2000);
    for (int f = 1; f < kFrames; ++f) {
        const int16_t before = ramp[static_cast<size_t>((f - 1) * kChannels)];
        const int16_t now = ramp[static_cast<size_t>(f * kChannels)];
        ASSERT_LE(now, before);
        ASSERT_LE(before - now, 20);
        ASSERT_EQ(ramp[static_cast<size_t>(f * kChannels + 1)], now);
    }
}

}  // namespace
