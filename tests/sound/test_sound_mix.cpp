// The mix of several capture sources alone, fed with blocks of known capture
// times: where each source's sound lands on the recording's clock, how the
// samples add up, and that a source that delivers nothing, or late, does not
// hold the other back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "sound_mix.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int64_t kNs = 1000000000;
constexpr int64_t kMs = 1000000;
// Any CLOCK_MONOTONIC instant; none of the arithmetic may depend on it.
constexpr int64_t kOrigin = 123456789012345;
// How far the mix may lag the clock waiting for a silent source.
constexpr int64_t kLatency = 1000 * kMs;
constexpr int kBlock = 1024;

int64_t at_frame(int64_t frame)
{
    return kOrigin + frame * kNs / kRate;
}

// A source that captures frame n at `first_capture` + n / (kRate * `speed`),
// each frame's value given by `value` (in both channels, or in `channel`
// only), and hands its frames over in blocks of `block` frames, each `late`
// after its last frame was captured.
struct Source {
    Source(int index, std::function<int16_t(int64_t)> value) : index(index), value(std::move(value)) {}

    int index;
    std::function<int16_t(int64_t)> value;
    int64_t first_capture = kOrigin;
    int block = kBlock;
    int64_t late = 5 * kMs;
    double speed = 1.0;
    int channel = -1;
    int64_t given = 0;  // frames handed over so far

    int64_t capture_time(int64_t n) const
    {
        return first_capture + std::llround(static_cast<double>(n) * kNs / (kRate * speed));
    }
    int64_t ready_time(int64_t block_start) const { return capture_time(block_start + block) + late; }

    // Hands every block that is ready at `now` to add(samples, frames, capture time).
    template <typename Add> void deliver_to(Add add, int64_t now)
    {
        while (ready_time(given) <= now) {
            std::vector<int16_t> samples;
            for (int64_t n = given; n < given + block; ++n)
                for (int c = 0; c < kChannels; ++c)
                    samples.push_back(channel < 0 || c == channel ? value(n) : int16_t{0});
            add(samples.data(), block, capture_time(given));
            given += block;
        }
    }

    void deliver(SoundMix &mix, int64_t now)
    {
        deliver_to([&](const int16_t *samples, int frames,
                       int64_t capture) { mix.add_block(index, samples, frames, capture); },
                   now);
    }
};

// Runs the clock from the origin to `end` in steps of 10 ms, delivering what
// each source has ready and taking what the mix gives, then finishes at `end`.
// `check` sees the mix's length after each step.
std::vector<int16_t> run(SoundMix &mix, std::vector<Source *> sources, int64_t end,
                         const std::function<void(int64_t now, int64_t mixed)> &check = nullptr)
{
    std::vector<int16_t> out;
    for (int64_t now = kOrigin; now < end; now += 10 * kMs) {
        for (Source *s : sources)
            s->deliver(mix, now);
        while (mix.take(out, kBlock, now) > 0) {
        }
        if (check)
            check(now, static_cast<int64_t>(out.size()) / kChannels);
    }
    mix.finish(end);
    while (mix.take(out, kBlock, end) > 0) {
    }
    return out;
}

int16_t sample(const std::vector<int16_t> &track, int64_t frame, int channel)
{
    return track[static_cast<size_t>(frame * kChannels + channel)];
}

int16_t left(const std::vector<int16_t> &track, int64_t frame)
{
    return sample(track, frame, 0);
}

// The first frame at or after `from` whose left sample is not 0, or -1.
int64_t first_sound(const std::vector<int16_t> &track, int64_t from = 0)
{
    for (int64_t f = from; f < static_cast<int64_t>(track.size()) / kChannels; ++f)
        if (left(track, f) != 0)
            return f;
    return -1;
}

// A click of `height` at device frame `at`, silence elsewhere.
std::function<int16_t(int64_t)> click(int64_t at, int16_t height)
{
    return [at, height](int64_t n) { return n == at ? height : int16_t{0}; };
}

std::function<int16_t(int64_t)> constant(int16_t value)
{
    return [value](int64_t) { return value; };
}

TEST(SoundMix, EachSourceLandsWhereItsCaptureTimeSays)
{
    // The same click captured at 2.0 s by both sources: the first source's
    // device began 0.1 s before the origin, the second's 0.37 s after it, and
    // they hand over in blocks of different sizes with different delays.
    const int64_t click_at = 2 * kNs;
    Source a(0, click(kRate * 21 / 10, 10000));  // 2.1 s after its first frame
    a.first_capture = kOrigin - 100 * kMs;
    Source b(1, click(kRate * 163 / 100, 10000));  // 1.63 s after its first frame
    b.first_capture = kOrigin + 370 * kMs;
    b.block = 441;
    b.late = 40 * kMs;
    SoundMix mix(kRate, kChannels, kOrigin, 2);
    std::vector<int16_t> track = run(mix, {&a, &b}, kOrigin + 4 * kNs);

    ASSERT_EQ(static_cast<int64_t>(track.size()), 4 * kRate * kChannels);
    const int64_t expected = click_at * kRate / kNs;
    const int64_t found = first_sound(track);
    EXPECT_NEAR(found, expected, 1);
    EXPECT_EQ(left(track, found), 20000) << "the two clicks are one";
    EXPECT_EQ(first_sound(track, found + 1), -1);
}

TEST(SoundMix, TwoClocksThatDriftApartStayTogether)
{
    // One pulse every half second, captured at the same instants by two
    // sources whose clocks run 0.2% fast and 0.2% slow: alone, each would
    // drift 20 ms off before its track jumps back, and the two copies of a
    // pulse could be 40 ms apart. Mixed, each copy lies within about a
    // millisecond of its instant. The first source is in the left channel,
    // the second in the right.
    constexpr int64_t kEvery = kNs / 2;
    constexpr int64_t kPulse = kNs / 1000;
    auto pulses = [](const Source &s) {
        return [&s](int64_t n) {
            return (s.capture_time(n) - s.first_capture) % kEvery < kPulse ? int16_t{8000} : int16_t{0};
        };
    };
    Source a(0, nullptr), b(1, nullptr);
    a.value = pulses(a);
    b.value = pulses(b);
    a.speed = 1.002;
    a.channel = 0;
    b.speed = 0.998;
    b.block = 441;
    b.late = 12 * kMs;
    b.channel = 1;
    SoundMix mix(kRate, kChannels, kOrigin, 2);
    constexpr int64_t kSeconds = 30;
    std::vector<int16_t> track = run(mix, {&a, &b}, kOrigin + kSeconds * kNs);
    ASSERT_EQ(static_cast<int64_t>(track.size()), kSeconds * kRate * kChannels);
    double worst_ms = 0;
    for (int64_t k = 1; k < kSeconds * 2 - 1; ++k) {
        const int64_t due = k * kEvery * kRate / kNs;
        for (int channel : {0, 1}) {
            int64_t f = due - kRate / 20;
            while (sample(track, f, channel) < 4000)
                ++f;
            worst_ms = std::max(worst_ms, std::fabs(static_cast<double>(f - due) * 1000 / kRate));
        }
    }
    EXPECT_LT(worst_ms, 2.0);
    EXPECT_GT(mix.stats(0).stretched_frames, 0);
    EXPECT_EQ(mix.stats(0).gaps + mix.stats(0).drops + mix.stats(1).gaps + mix.stats(1).drops, 0);
}

TEST(SoundMix, SamplesAddWithSaturation)
{
    struct Case {
        int16_t a, b, sum;
    };
    const Case cases[] = {
        {16384, 16383, 32767},    {16384, 16384, 32767}, {30000, 30000, 32767}, {-16384, -16384, -32768},
        {-30000, -30000, -32768}, {30000, -30000, 0},    {12, -5, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        Source a(0, constant(c.a)), b(1, constant(c.b));
        SoundMix mix(kRate, kChannels, kOrigin, 2);
        std::vector<int16_t> track = run(mix, {&a, &b}, kOrigin + kNs);
        ASSERT_EQ(static_cast<int64_t>(track.size()), kRate * kChannels);
        // Between the fade-in of the first block and the fade-out after the
        // last one, every sample is the sum.
        for (size_t i = kRate / 10 * kChannels; i < kRate * 9 / 10 * kChannels; ++i)
            ASSERT_EQ(track[i], c.sum) << "sample " << i;
    }
}

// As run(), for every track at once.
std::vector<std::vector<int16_t>> run_tracks(SoundMix &mix, std::vector<Source *> sources, int64_t end)
{
    std::vector<std::vector<int16_t>> out;
    for (int64_t now = kOrigin; now < end; now += 10 * kMs) {
        for (Source *s : sources)
            s->deliver(mix, now);
        while (mix.take_tracks(out, kBlock, now) > 0) {
        }
    }
    mix.finish(end);
    while (mix.take_tracks(out, kBlock, end) > 0) {
    }
    return out;
}

TEST(SoundMix, TracksOfSomeSourcesAreCutFromTheSamePlacedSound)
{
    // The mix, the first source alone and the second alone: the second hands
    // over late and in other blocks, and its click lands at 1.5 s.
    Source a(0, constant(1000));
    Source b(1, click(kRate * 3 / 2, 8000));
    b.block = 441;
    b.late = 60 * kMs;
    SoundMix mix(kRate, kChannels, kOrigin, 2, {0b11, 0b01, 0b10});
    ASSERT_EQ(mix.track_count(), 3);
    const std::vector<std::vector<int16_t>> tracks = run_tracks(mix, {&a, &b}, kOrigin + 2 * kNs);
    ASSERT_EQ(tracks.size(), 3u);
    const std::vector<int16_t> &both = tracks[0], &first = tracks[1], &second = tracks[2];
    ASSERT_EQ(static_cast<int64_t>(both.size()), 2 * kRate * kChannels);
    ASSERT_EQ(first.size(), both.size());
    ASSERT_EQ(second.size(), both.size());
    for (size_t i = 0; i < both.size(); ++i)
        ASSERT_EQ(both[i], first[i] + second[i]) << "sample " << i;
    EXPECT_EQ(left(first, kRate), 1000);
    EXPECT_EQ(first_sound(second), kRate * 3 / 2);
    EXPECT_EQ(left(second, kRate * 3 / 2), 8000);

    // One source in several tracks: each a copy of it.
    Source alone(0, click(kRate / 2, 5000));
    SoundMix copies(kRate, kChannels, kOrigin, 1, {0b1, 0b1});
    const std::vector<std::vector<int16_t>> same = run_tracks(copies, {&alone}, kOrigin + kNs);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(static_cast<int64_t>(same[0].size()), kRate * kChannels);
    EXPECT_EQ(same[0], same[1]);
    EXPECT_EQ(first_sound(same[1]), kRate / 2);
}

TEST(SoundMix, ASilentSourceDoesNotHoldTheOtherBack)
{
    // The second source hands over nothing at all, as a monitor with nothing
    // playing may: the mix still follows the clock, a latency behind it.
    Source a(0, click(kRate * 3, 10000));
    Source b(1, constant(0));
    b.late = 100 * kNs;  // never, within the recording
    SoundMix mix(kRate, kChannels, kOrigin, 2);
    int64_t worst_lag = 0;
    std::vector<int16_t> track = run(mix, {&a, &b}, kOrigin + 5 * kNs, [&](int64_t now, int64_t mixed) {
        if (now > kOrigin + 2 * kNs)
            worst_lag = std::max(worst_lag, (now - kOrigin) * kRate / kNs - mixed);
    });
    EXPECT_LE(worst_lag, (kLatency + 20 * kMs) * kRate / kNs);
    ASSERT_EQ(static_cast<int64_t>(track.size()), 5 * kRate * kChannels);
    EXPECT_NEAR(first_sound(track), 3 * kRate, 1);
}

TEST(SoundMix, SoundDeliveredLaterThanTheLatencyIsLeftOutTheRestKeepsItsPlace)
{
    // The second source hands over 2 s at a time, each block as soon as its
    // last frame is captured: the first half of every block comes more than
    // the latency late and is left out, the second half sits where it was
    // captured. A click every 0.5 s, 0.1 s after the half second.
    Source a(0, constant(0));
    Source b(1, [](int64_t n) { return n % (kRate / 2) == kRate / 10 ? int16_t{9000} : int16_t{0}; });
    b.block = 2 * kRate;
    SoundMix mix(kRate, kChannels, kOrigin, 2);
    std::vector<int16_t> track = run(mix, {&a, &b}, kOrigin + 8 * kNs);
    ASSERT_EQ(static_cast<int64_t>(track.size()), 8 * kRate * kChannels);
    std::vector<int64_t> clicks;
    for (int64_t f = first_sound(track); f >= 0; f = first_sound(track, f + 1)) {
        EXPECT_EQ(left(track, f), 9000) << "frame " << f;
        clicks.push_back(f);
    }
    // The blocks of 0-2, 2-4 and 4-6 s came before the end.
    const std::vector<int64_t> kept = {kRate * 11 / 10, kRate * 16 / 10, kRate * 31 / 10,
                                       kRate * 36 / 10, kRate * 51 / 10, kRate * 56 / 10};
    EXPECT_EQ(clicks, kept);
}

TEST(SoundMix, OneSourceIsItsOwnTrackAndWaitsForIt)
{
    // Alone, a source is never cut short: its late blocks are all in the
    // track, at their places, however long they take.
    Source a(0, [](int64_t n) { return static_cast<int16_t>(1 + n % 1000); });
    a.block = 2 * kRate;
    a.late = 1500 * kMs;
    SoundMix mix(kRate, kChannels, kOrigin, 1);
    std::vector<int16_t> track = run(mix, {&a}, kOrigin + 8 * kNs);
    ASSERT_EQ(static_cast<int64_t>(track.size()), 8 * kRate * kChannels);
    // The blocks of 0-2, 2-4 and 4-6 s came before the end; from the first
    // fade-in to the fade-out after them every frame is the device's own, in order.
    for (int64_t f = kRate / 10; f < 6 * kRate - kRate / 100; ++f)
        ASSERT_EQ(left(track, f), 1 + f % 1000) << "frame " << f;
}

TEST(SoundMix, OneSourceIsExactlyWhatItsTimelineAloneGives)
{
    // A microphone recorded alone is placed as it always was: with a clock 1%
    // fast (so that the track jumps) and blocks of 600 frames 30 ms late, the
    // mix of one source gives the very track, and the very corrections, of an
    // SoundTimeline of its own.
    const auto value = [](int64_t n) { return static_cast<int16_t>(1 + n % 3000); };
    Source a(0, value);
    a.speed = 1.01;
    a.block = 600;
    a.late = 30 * kMs;
    Source b = a;
    SoundMix mix(kRate, kChannels, kOrigin, 1);
    std::vector<int16_t> mixed = run(mix, {&a}, kOrigin + 6 * kNs);

    SoundTimeline timeline(kRate, kChannels, kOrigin);
    std::vector<int16_t> alone;
    for (int64_t now = kOrigin; now < kOrigin + 6 * kNs; now += 10 * kMs) {
        b.deliver_to(
            [&](const int16_t *samples, int frames, int64_t capture) { timeline.add_block(samples, frames, capture); },
            now);
        timeline.take(alone, 1 << 20);
    }
    timeline.finish(kOrigin + 6 * kNs);
    timeline.take(alone, 1 << 20);

    EXPECT_GT(timeline.stats().drops, 0);
    EXPECT_EQ(mix.stats(0).drops, timeline.stats().drops);
    EXPECT_EQ(mix.stats(0).dropped_frames, timeline.stats().dropped_frames);
    EXPECT_EQ(mix.stats(0).stretched_frames, 0);
    EXPECT_TRUE(mixed == alone) << "the mix of one source differs from its timeline's track";
}

TEST(SoundMix, ALostSourceLeavesSilenceAndTheOtherGoesOn)
{
    Source a(0, constant(1000)), b(1, constant(2000));
    SoundMix mix(kRate, kChannels, kOrigin, 2);
    std::vector<int16_t> out;
    const int64_t lost_at = kOrigin + 2 * kNs;
    for (int64_t now = kOrigin; now < kOrigin + 4 * kNs; now += 10 * kMs) {
        a.deliver(mix, now);
        if (now < lost_at)
            b.deliver(mix, now);
        else
            mix.fill_until(1, now);
        while (mix.take(out, kBlock, now) > 0) {
        }
    }
    mix.finish(kOrigin + 4 * kNs);
    while (mix.take(out, kBlock, kOrigin + 4 * kNs) > 0) {
    }
    ASSERT_EQ(static_cast<int64_t>(out.size()), 4 * kRate * kChannels);
    EXPECT_EQ(left(out, kRate), 3000);
    // What the lost source had captured reaches to about its loss.
    EXPECT_EQ(left(out, 2 * kRate - kRate / 20), 3000);
    EXPECT_EQ(left(out, 2 * kRate + kRate / 10), 1000);
    EXPECT_EQ(left(out, 4 * kRate - kRate / 10), 1000);
}

TEST(SoundMix, ReachesAsksOneSource)
{
    Source a(0, constant(1)), b(1, constant(1));
    SoundMix mix(kRate, kChannels, kOrigin, 2);
    a.deliver(mix, kOrigin + 3 * kNs);
    EXPECT_TRUE(mix.reaches(0, at_frame(2 * kRate)));
    EXPECT_FALSE(mix.reaches(0, at_frame(4 * kRate)));
    EXPECT_FALSE(mix.reaches(1, at_frame(1)));
    mix.fill_until(1, at_frame(kRate));
    EXPECT_TRUE(mix.reaches(1, at_frame(kRate)));
}

}  // namespace
