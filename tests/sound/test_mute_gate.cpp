// The capture switch as both sound inputs apply it: a read that was muted at
// any moment is silence, an off and on between two reads is seen, and after
// the switch comes back on what the input captured before that is blanked,
// across as many reads as it takes, and nothing after it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "mute_gate.h"

namespace {

constexpr size_t kFrameBytes = 4;  // two 16-bit channels

class MuteGateTest : public ::testing::Test {
protected:
    // One read of `got` frames of sound (none of them silent) while the input
    // holds `held` frames when asked; `during` runs while the read is under
    // way. Returns how many frames at its start came out silent, and checks
    // that the rest kept their sound.
    int64_t read(int64_t got, int64_t held = 0, const std::function<void()> &during = {})
    {
        gate_.begin_read([&] {
            ++counts_;
            return held;
        });
        if (during)
            during();
        std::vector<int16_t> samples(static_cast<size_t>(got) * 2, 1000);
        gate_.blank_muted(samples.data(), got, kFrameBytes);
        int64_t silent = 0;
        while (silent < got && samples[static_cast<size_t>(silent) * 2] == 0)
            ++silent;
        for (int64_t frame = silent; frame < got; ++frame)
            EXPECT_EQ(samples[static_cast<size_t>(frame) * 2 + 1], 1000) << "frame " << frame;
        return silent;
    }

    std::atomic<int> capture_enabled_{1};
    MuteGate gate_{capture_enabled_};
    int counts_ = 0;  // times the input was asked what it holds
};

TEST_F(MuteGateTest, CaptureOnThroughoutKeepsEverySample)
{
    EXPECT_EQ(read(256, 300), 0);
    EXPECT_EQ(read(256, 300), 0);
    EXPECT_EQ(counts_, 0) << "the input was asked what it holds without a mute";
}

TEST_F(MuteGateTest, AReadMutedAtAnyMomentIsSilence)
{
    gate_.set_capture(0);
    EXPECT_EQ(read(256), 256) << "muted before the read";
    gate_.set_capture(1);
    EXPECT_EQ(read(100, 0, [&] { gate_.set_capture(0); }), 100) << "muted during the read";
    EXPECT_EQ(read(100, 0, [&] { gate_.set_capture(1); }), 100) << "switched back on during the read";
    EXPECT_EQ(read(100, 0,
                   [&] {
                       gate_.set_capture(0);
                       gate_.set_capture(1);
                   }),
              100)
        << "off and on during the read";
    EXPECT_EQ(capture_enabled_.load(), 1);
}

// What the input captured while the switch was off, and still holds when it
// is on again, comes out silent however it is split into reads; the input is
// asked once, at the first read after the switch is on.
TEST_F(MuteGateTest, WhatWasCapturedBeforeTheSwitchCameBackIsBlanked)
{
    gate_.set_capture(0);
    gate_.set_capture(1);  // between two reads: no read saw capture off
    EXPECT_EQ(read(256, 300), 256);
    EXPECT_EQ(read(256, 999), 44);
    EXPECT_EQ(read(256, 999), 0);
    EXPECT_EQ(counts_, 1);
}

}  // namespace
