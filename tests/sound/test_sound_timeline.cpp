// The sound timeline alone, fed by a model of a capture device and of the
// worker that reads it: frames captured at known instants, handed over in
// chunks, read in blocks of 1024 frames when the reader comes round to it, and
// stamped the way the worker stamps them (the time of the read minus what is
// still readable). Every frame carries its own index, so the track says where
// each frame of the device went.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sound_timeline.h"
#include "tone.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBlock = 1024;
constexpr int64_t kNs = 1000000000;
constexpr int64_t kMs = 1000000;
// Any CLOCK_MONOTONIC instant; none of the arithmetic may depend on it.
constexpr int64_t kOrigin = 987654321012345;
// The length of the fades around a jump, in frames (3 ms).
constexpr int64_t kFade = kRate * 3 / 1000;
// How long the worker looks for more sound once its track has reached the end.
constexpr int64_t kStragglerLook = 5 * kMs;
// Frame indices wrap at this in the samples.
constexpr int64_t kWrap = 30000;

int64_t frames_to_ns(double frames)
{
    return static_cast<int64_t>(std::llround(frames * kNs / kRate));
}

// Device frame n as a stereo frame: its index in the left channel, a check of
// it in the right, so that a frame scaled by a fade is told from a whole one.
int16_t left_of(int64_t n)
{
    return static_cast<int16_t>(1 + n % kWrap);
}
int16_t right_of(int64_t n)
{
    return static_cast<int16_t>(-1 - (n * 7919) % kWrap);
}

struct Stall {
    int64_t after_frame;  // the device captures nothing after this frame ...
    int64_t ns;           // ... for this long, then goes on in real time
};

// When a device captures its frames, hands them over, and when they are read.
struct Device {
    int64_t first_capture = 0;  // capture time of frame 0, from the origin
    double speed = 1.0;         // frames the device captures per frame of system time
    int chunk = 1024;           // the device hands frames over in chunks of this many,
    int burst = 1;              // this many chunks at a time, each 0.3 ms after the one before
    std::vector<Stall> stalls;
    // How late the reader comes to chunk j after it became readable.
    std::function<int64_t(int64_t)> lateness = [](int64_t) { return 0; };
    // A sound other than frame indices: the value of frame n, both channels.
    std::function<int16_t(int64_t)> sound;

    int64_t capture_time(int64_t n) const
    {
        int64_t t = first_capture + frames_to_ns(static_cast<double>(n) / speed);
        for (const Stall &s : stalls)
            if (n > s.after_frame)
                t += s.ns;
        return t;
    }
    // Readable once the last frame of its burst has been captured.
    int64_t chunk_ready(int64_t j) const
    {
        const int64_t last = (j / burst + 1) * burst * chunk - 1;
        return capture_time(last) + frames_to_ns(1) + (j % burst) * 300000;
    }
};

// Reads `device` into `timeline` as the sound worker does, until the track
// reaches `until` (from the origin) and nothing more comes within a short
// look (the rest of a burst handed over in parts), or everything captured by
// then when `only_captured` is set.
void read_device(const Device &device, SoundTimeline &timeline, int64_t until, std::vector<int16_t> &track,
                 bool only_captured = false)
{
    int64_t read = 0, now = INT64_MIN;
    std::vector<int16_t> block;
    for (int64_t j = 0;; ++j) {
        if (only_captured ? device.chunk_ready(j) > until
                          : timeline.reaches(kOrigin + until) && device.chunk_ready(j) > now + kStragglerLook)
            return;
        now = std::max(now, device.chunk_ready(j) + device.lateness(j));
        int64_t readable = (j + 1) * device.chunk;
        // Chunks that became readable before the reader came count too.
        while (device.chunk_ready(readable / device.chunk) <= now)
            readable += device.chunk;
        while (read < readable) {
            int64_t got = std::min<int64_t>(kBlock, readable - read);
            block.clear();
            for (int64_t n = read; n < read + got; ++n) {
                block.push_back(device.sound ? device.sound(n) : left_of(n));
                block.push_back(device.sound ? device.sound(n) : right_of(n));
            }
            int64_t still = readable - read - got;
            timeline.add_block(block.data(), static_cast<int>(got),
                               kOrigin + now - frames_to_ns(static_cast<double>(still + got)));
            read += got;
            timeline.take(track, 1 << 20);
        }
        j = readable / device.chunk - 1;
    }
}

// A recording of `seconds` from `device`: the track as the worker hands it on.
std::vector<int16_t> record(const Device &device, double seconds, SoundTimelineStats *stats = nullptr,
                            ClockFollowing following = ClockFollowing::jumps_only)
{
    SoundTimeline timeline(kRate, kChannels, kOrigin, following);
    std::vector<int16_t> track;
    const int64_t end = static_cast<int64_t>(seconds * kNs);
    read_device(device, timeline, end, track);
    timeline.finish(kOrigin + end);
    timeline.take(track, 1 << 30);
    EXPECT_EQ(static_cast<int64_t>(track.size()) / kChannels, timeline.length());
    if (stats)
        *stats = timeline.stats();
    return track;
}

struct Placement {
    int64_t frames = 0;                               // frames of the device found whole in the track
    int64_t silent = 0;                               // frames of silence
    int64_t faded = 0;                                // frames neither (scaled by a fade)
    double worst_error_ms = 0;                        // the largest |place in the track - capture time|
    int64_t out_of_order = 0;                         // whole frames not following the frame before them
    std::vector<std::pair<double, double>> silences;  // (start, end) in seconds
};

// Where each device frame landed. A frame index is told from its wrapped
// value by the capture time nearest its place.
Placement examine(const std::vector<int16_t> &track, const Device &device)
{
    Placement p;
    const int64_t frames = static_cast<int64_t>(track.size()) / kChannels;
    int64_t previous = -1, silence_start = -1;
    int64_t guess = 0;  // device frame captured near the current place
    for (int64_t f = 0; f < frames; ++f) {
        int16_t l = track[static_cast<size_t>(f * kChannels)], r = track[static_cast<size_t>(f * kChannels + 1)];
        if (l == 0 && r == 0) {
            ++p.silent;
            if (silence_start < 0)
                silence_start = f;
            continue;
        }
        if (silence_start >= 0) {
            // Frames of a fade that round to nothing are no silence.
            if (f - silence_start > kFade)
                p.silences.emplace_back(static_cast<double>(silence_start) / kRate, static_cast<double>(f) / kRate);
            silence_start = -1;
        }
        const int64_t place = frames_to_ns(static_cast<double>(f));
        while (device.capture_time(guess + 1) <= place)
            ++guess;
        while (guess > 0 && device.capture_time(guess) > place)
            --guess;
        int64_t n = guess - (guess % kWrap) + (l - 1);
        for (int64_t candidate : {n - kWrap, n + kWrap})
            if (std::llabs(candidate - guess) < std::llabs(n - guess))
                n = candidate;
        if (n < 0 || l != left_of(n) || r != right_of(n)) {
            ++p.faded;
            continue;
        }
        ++p.frames;
        if (previous >= 0 && n != previous + 1)
            ++p.out_of_order;
        previous = n;
        double error = static_cast<double>(place - device.capture_time(n)) / kMs;
        p.worst_error_ms = std::max(p.worst_error_ms, std::fabs(error));
    }
    if (silence_start >= 0)
        p.silences.emplace_back(static_cast<double>(silence_start) / kRate, static_cast<double>(frames) / kRate);
    return p;
}

// Pseudo-random and the same on every run.
uint32_t scramble(int64_t j)
{
    uint64_t x = static_cast<uint64_t>(j) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>((x ^ (x >> 29)) >> 16);
}

std::string describe(const Placement &p)
{
    std::ostringstream text;
    text << "silences";
    for (auto [a, b] : p.silences)
        text << " " << a << "-" << b;
    text << ", worst error " << p.worst_error_ms << " ms";
    return text.str();
}

std::string describe(const SoundTimelineStats &s)
{
    return "gaps " + std::to_string(s.gaps) + " (" + std::to_string(s.gap_frames) + " frames), drops " +
           std::to_string(s.drops) + " (" + std::to_string(s.dropped_frames) + " frames), tail " +
           std::to_string(s.tail_frames) + ", cut " + std::to_string(s.cut_frames);
}

// --- the start, and a device with its own small jitter --------------------------------------

TEST(SoundTimeline, TheTrackStartsAtTheOriginWhereverTheDeviceStarts)
{
    struct Case {
        const char *what;
        int64_t first_capture;
    };
    const Case cases[] = {
        {"at the origin", 0},
        {"12 ms after it: silence first", 12 * kMs},
        {"half a frame after it", 11337},
        {"50 ms before it: those frames are left out", -50 * kMs},
        {"a whole block before it", -frames_to_ns(kBlock + 17)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        device.first_capture = c.first_capture;
        SoundTimelineStats stats;
        auto track = record(device, 3.0, &stats);
        Placement p = examine(track, device);
        EXPECT_EQ(static_cast<int64_t>(track.size()) / kChannels, 3 * kRate);
        EXPECT_LT(p.worst_error_ms, 0.05) << describe(stats);
        EXPECT_EQ(p.out_of_order, 0);
        EXPECT_EQ(stats.gaps, 0);
        EXPECT_EQ(stats.drops, 0);
        // Only the start fades in; silence only before a late start.
        EXPECT_LE(p.faded, kFade);
        int64_t lead = std::max<int64_t>(0, std::llround(static_cast<double>(c.first_capture) * kRate / kNs));
        EXPECT_NEAR(static_cast<double>(p.silent), static_cast<double>(lead), 1.0);
    }
}

TEST(SoundTimeline, ReadsLateByUpTo20MsNeverMakeAGapOrAnOverlap)
{
    struct Case {
        const char *what;
        int chunk;
        std::function<int64_t(int64_t)> lateness;
        double worst_error_ms;  // no read is later than this, so no frame is placed further off
    };
    const Case cases[] = {
        {"every read late by 0-8 ms", 1024, [](int64_t j) { return static_cast<int64_t>(scramble(j) % (8 * kMs)); }, 8},
        {"every read late by 0-20 ms, 441-frame chunks", 441,
         [](int64_t j) { return static_cast<int64_t>(scramble(j) % (20 * kMs)); }, 20},
        {"a read 150 ms late every second", 1024, [](int64_t j) { return j % 43 == 7 ? 150 * kMs : 0; }, 0.05},
        {"the device hands over 125 ms at a time", 5512, [](int64_t j) { return j % 3 ? 2 * kMs : 0; }, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        device.first_capture = 10 * kMs;
        device.chunk = c.chunk;
        device.lateness = c.lateness;
        SoundTimelineStats stats;
        auto track = record(device, 8.0, &stats);
        Placement p = examine(track, device);
        EXPECT_EQ(stats.gaps, 0) << describe(stats);
        EXPECT_EQ(stats.drops, 0) << describe(stats);
        EXPECT_EQ(p.out_of_order, 0);
        EXPECT_LT(p.worst_error_ms, c.worst_error_ms + 0.05);
        EXPECT_EQ(p.silences.size(), 1u) << "only the start";
    }
}

// --- a device that stops delivering, or delivers late -----------------------------------------

TEST(SoundTimeline, AStallIsFilledWithSilenceWhereItFell)
{
    // The device stalls after the last frame of a chunk it hands over.
    constexpr int64_t kLastBefore = 86 * 1024 - 1;
    struct Case {
        const char *what;
        int64_t stall;
        int64_t gaps;
    };
    const Case cases[] = {
        {"300 ms", 300 * kMs, 1},
        {"1.2 s", 1200 * kMs, 1},
        {"25 ms: just over the tolerance", 25 * kMs, 1},
        {"15 ms: under it, the track follows on", 15 * kMs, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        device.stalls = {{kLastBefore, c.stall}};
        device.lateness = [](int64_t j) { return static_cast<int64_t>(scramble(j) % (5 * kMs)); };
        SoundTimelineStats stats;
        auto track = record(device, 5.0, &stats);
        Placement p = examine(track, device);
        EXPECT_EQ(stats.gaps, c.gaps) << describe(stats);
        EXPECT_EQ(stats.drops, 0) << describe(stats);
        EXPECT_EQ(p.out_of_order, c.gaps) << "the filled stall is the one break in the frames";
        EXPECT_EQ(static_cast<int64_t>(track.size()) / kChannels, 5 * kRate);
        if (c.gaps) {
            // Reads up to 5 ms late place a frame up to that much late.
            EXPECT_LT(p.worst_error_ms, 5.05) << describe(p);
            ASSERT_EQ(p.silences.size(), 1u) << describe(p);
            const double at = static_cast<double>(device.capture_time(kLastBefore + 1) - c.stall) / kNs;
            EXPECT_NEAR(p.silences[0].first, at, 0.0055) << describe(p);
            EXPECT_NEAR(p.silences[0].second - p.silences[0].first, static_cast<double>(c.stall) / kNs, 0.0085)
                << describe(p);
            EXPECT_NEAR(static_cast<double>(stats.gap_frames) / kRate, static_cast<double>(c.stall) / kNs, 0.0051);
        } else {
            EXPECT_LT(p.worst_error_ms, 20.05) << describe(p);
            EXPECT_TRUE(p.silences.empty()) << describe(p);
        }
    }
}

// A chunk the device hands over after a stall may hold frames from before it.
// Nothing tells where in the chunk the stall fell: the whole chunk goes after
// the silence, and the silence starts up to a chunk early.
TEST(SoundTimeline, AStallInsideAChunkMovesAtMostThatChunk)
{
    constexpr int64_t kLastBefore = 2 * kRate + 123;
    Device device;
    device.stalls = {{kLastBefore, 300 * kMs}};
    SoundTimelineStats stats;
    auto track = record(device, 5.0, &stats);
    Placement p = examine(track, device);
    EXPECT_EQ(stats.gaps, 1) << describe(stats);
    ASSERT_EQ(p.silences.size(), 1u) << describe(p);
    const double at = static_cast<double>(device.capture_time(kLastBefore)) / kNs;
    const double chunk = static_cast<double>(device.chunk) / kRate;
    EXPECT_LE(p.silences[0].first, at);
    EXPECT_GE(p.silences[0].first, at - chunk - 0.001);
    EXPECT_NEAR(p.silences[0].second - p.silences[0].first, 0.3, 0.004) << describe(p);
    EXPECT_LT(p.worst_error_ms, 300.1);
}

TEST(SoundTimeline, BlocksHandedOverLateGoWhereTheyWereCaptured)
{
    struct Case {
        const char *what;
        int chunk, burst;
    };
    const Case cases[] = {
        {"500 ms at a time", kRate / 2, 1},
        {"500 ms at a time, in two parts a moment apart", kRate / 4, 2},
        {"500 ms at a time, in five parts", kRate / 10, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        device.first_capture = -200 * kMs;
        device.chunk = c.chunk;
        device.burst = c.burst;
        SoundTimelineStats stats;
        auto track = record(device, 5.2, &stats);
        Placement p = examine(track, device);
        EXPECT_EQ(stats.gaps, 0) << describe(stats);
        EXPECT_EQ(stats.drops, 0) << describe(stats);
        EXPECT_EQ(p.out_of_order, 0);
        // Each part comes 0.3 ms after the one before: the last is that late.
        EXPECT_LT(p.worst_error_ms, 0.05 + 0.3 * (c.burst - 1)) << describe(p);
        EXPECT_EQ(p.silent, 0);
    }
}

// --- a device whose clock is not the system's ---------------------------------------------------

TEST(SoundTimeline, ADeviceClockOffBySomeTenthsOfAPercentStaysWithin20Ms)
{
    struct Case {
        const char *what;
        double speed;
        bool drops;
    };
    const Case cases[] = {{"0.5% fast: sound left out", 1.005, true}, {"0.5% slow: silence put in", 0.995, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        device.speed = c.speed;
        device.lateness = [](int64_t j) { return static_cast<int64_t>(scramble(j) % (3 * kMs)); };
        SoundTimelineStats stats;
        auto track = record(device, 20.0, &stats);
        Placement p = examine(track, device);
        // 100 ms of drift over 20 s, made good 20 ms and a little at a time.
        const int64_t corrections = c.drops ? stats.drops : stats.gaps;
        EXPECT_GE(corrections, 3) << describe(stats);
        EXPECT_LE(corrections, 5) << describe(stats);
        EXPECT_EQ(c.drops ? stats.gaps : stats.drops, 0) << describe(stats);
        const int64_t moved = c.drops ? stats.dropped_frames : stats.gap_frames;
        EXPECT_NEAR(static_cast<double>(moved) / kRate, 0.1, 0.025) << describe(stats);
        // Up to the tolerance and what a block adds to it, and up to 3 ms late reads.
        EXPECT_LT(p.worst_error_ms, 23.2);
        EXPECT_EQ(static_cast<int64_t>(track.size()) / kChannels, 20 * kRate);
    }
}

// Following closely, as sources mixed into one track do: the track is drawn
// back by resampling instead of jumping, and lies within about a millisecond
// of the clock where it would lie up to 20 ms off. Resampled frames are no
// device frame's own, so the error is measured on the frames left whole.
TEST(SoundTimeline, FollowingCloselyKeepsTheTrackWithinAMillisecond)
{
    struct Case {
        const char *what;
        double speed;
        int chunk;
        int64_t late_ms;  // every read late by up to this
        double drift_ms;  // what the device's clock drifts over the recording
    };
    const Case cases[] = {
        {"reads late by 0-8 ms", 1.0, 1024, 8, 0},
        {"a clock 0.2% fast", 1.002, 1024, 3, 40},
        {"a clock 0.2% slow", 0.998, 1024, 3, -40},
        {"a clock 0.4% fast, 441-frame chunks", 1.004, 441, 3, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        device.first_capture = 10 * kMs;
        device.speed = c.speed;
        device.chunk = c.chunk;
        device.lateness = [&c](int64_t j) { return static_cast<int64_t>(scramble(j) % (c.late_ms * kMs)); };
        SoundTimelineStats stats;
        auto track = record(device, 20.0, &stats, ClockFollowing::closely);
        Placement p = examine(track, device);
        EXPECT_EQ(stats.gaps, 0) << describe(stats);
        EXPECT_EQ(stats.drops, 0) << describe(stats);
        // The millisecond, and what the block being drawn back adds to it.
        EXPECT_LT(p.worst_error_ms, 2.0) << describe(p);
        EXPECT_GT(p.frames, 10 * kRate) << "most frames are left whole";
        // The drift is what is made good, and little more.
        EXPECT_NEAR(static_cast<double>(stats.stretched_frames) * 1000 / kRate, std::fabs(c.drift_ms),
                    2 + std::fabs(c.drift_ms) / 10)
            << describe(stats);
        EXPECT_EQ(p.silences.size(), 1u) << "only the start";
        EXPECT_EQ(static_cast<int64_t>(track.size()) / kChannels, 20 * kRate);
    }
}

TEST(SoundTimeline, OneBlockStampedLateMovesNothing)
{
    // A capture time can only be too late; one that is 200 ms late (a read
    // held up while frames sat uncounted) must not open a gap.
    SoundTimeline timeline(kRate, kChannels, kOrigin);
    std::vector<int16_t> block(kBlock * kChannels, 1000), track;
    for (int b = 0; b < 40; ++b) {
        int64_t capture = kOrigin + frames_to_ns(static_cast<double>(b) * kBlock) + (b == 20 ? 200 * kMs : 0);
        timeline.add_block(block.data(), kBlock, capture);
    }
    timeline.finish(kOrigin + frames_to_ns(40.0 * kBlock));
    timeline.take(track, 1 << 20);
    EXPECT_EQ(timeline.stats().gaps, 0);
    EXPECT_EQ(timeline.stats().drops, 0);
    EXPECT_EQ(std::count(track.begin(), track.end(), 0), 0);
}

// --- no clicks -------------------------------------------------------------------------------

// The largest step between neighbouring samples of the left channel.
int largest_step(const std::vector<int16_t> &track)
{
    int largest = 0;
    for (size_t i = kChannels; i < track.size(); i += kChannels)
        largest = std::max(largest, std::abs(track[i] - track[i - kChannels]));
    return largest;
}

TEST(SoundTimeline, JumpsFadeInsteadOfClicking)
{
    // A 1 kHz sine at half of full scale: its own steps are at most 2 pi f / rate of it.
    const auto sine = [](int64_t n) {
        return static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / kRate)));
    };
    const int own_step = static_cast<int>(std::ceil(16384 * 2 * M_PI * 1000.0 / kRate));
    struct Case {
        const char *what;
        std::vector<Stall> stalls;
        double speed;
        double sound_until;  // the device's sound ends here, before the end at 4 s (0: it does not)
    };
    const Case cases[] = {
        {"a 300 ms stall", {{kRate + 77, 300 * kMs}}, 1.0, 0},
        {"a stall of 21 ms", {{kRate + 301, 21 * kMs}}, 1.0, 0},
        {"a fast clock: drops", {}, 1.01, 0},
        {"sound that ends before the end: the silence after it", {}, 1.0, 3.3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        device.sound = sine;
        device.stalls = c.stalls;
        device.speed = c.speed;
        SoundTimeline timeline(kRate, kChannels, kOrigin);
        std::vector<int16_t> track;
        const bool to_end = c.sound_until == 0;
        read_device(device, timeline, static_cast<int64_t>((to_end ? 4.0 : c.sound_until) * kNs), track, !to_end);
        timeline.finish(kOrigin + 4 * kNs);
        timeline.take(track, 1 << 30);
        const SoundTimelineStats &stats = timeline.stats();
        EXPECT_GT(stats.gaps + stats.drops + stats.tail_frames, 0) << describe(stats);
        // A fade of 132 frames over a sine: its own step plus a 132nd of it.
        EXPECT_LE(largest_step(track), own_step + 16384 / kFade + 2)
            << describe(stats) << ": the sound steps into or out of silence instead of fading";
    }
}

TEST(SoundTimeline, ResamplingMakesNoStep)
{
    // The same sine from a clock 0.4% fast, followed closely: the blocks drawn
    // back join those beside them, and inside them no step is larger than the
    // sine's own.
    const auto sine = [](int64_t n) {
        return static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / kRate)));
    };
    // A block pressed together by 1% at most makes the sine's steps that much larger.
    const int own_step = static_cast<int>(std::ceil(16384 * 2 * M_PI * 1000.0 / kRate * 1.01));
    Device device;
    device.sound = sine;
    device.speed = 1.004;
    SoundTimelineStats stats;
    auto track = record(device, 4.0, &stats, ClockFollowing::closely);
    EXPECT_GT(stats.stretched_frames, 0) << describe(stats);
    EXPECT_EQ(stats.gaps + stats.drops, 0) << describe(stats);
    // After the start's fade-in, and before the end.
    std::vector<int16_t> inside(track.begin() + kFade * kChannels * 2, track.end() - kFade * kChannels * 2);
    EXPECT_LE(largest_step(inside), own_step + 1) << describe(stats);
}

// --- the end, and a lost device -----------------------------------------------------------------

TEST(SoundTimeline, TheTrackEndsExactlyAtTheEnd)
{
    struct Case {
        const char *what;
        double end;          // where the track is ended, in seconds
        double sound_until;  // read until the device's sound reaches the end (0), or only up to this
    };
    const Case cases[] = {
        {"read until the sound reaches the end: what is after it is cut", 3.0, 0},
        {"an end between two frames", 2.0000123, 0},
        {"sound up to just before the end: silence fills the rest", 3.0, 2.99},
        {"a device that stopped a second before the end", 3.0, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        SoundTimeline timeline(kRate, kChannels, kOrigin);
        std::vector<int16_t> track;
        const bool to_end = c.sound_until == 0;
        read_device(device, timeline, static_cast<int64_t>((to_end ? c.end : c.sound_until) * kNs), track, !to_end);
        const int64_t taken_before = static_cast<int64_t>(track.size()) / kChannels;
        timeline.finish(kOrigin + static_cast<int64_t>(c.end * kNs));
        timeline.take(track, 1 << 30);
        const int64_t end_frames = std::llround(c.end * kRate);
        EXPECT_EQ(static_cast<int64_t>(track.size()) / kChannels, end_frames);
        EXPECT_LE(taken_before, end_frames) << "frames after the end were handed out before it was known";
        Placement p = examine(track, device);
        EXPECT_EQ(p.out_of_order, 0);
        EXPECT_LT(p.worst_error_ms, 0.05);
        const SoundTimelineStats &s = timeline.stats();
        if (to_end) {
            EXPECT_EQ(s.tail_frames, 0);
            EXPECT_GT(s.cut_frames, 0);
            EXPECT_TRUE(p.silences.empty());
        } else {
            // The device's last whole chunk before `sound_until` ends the sound.
            const double sound_end = std::floor(c.sound_until * kRate / device.chunk) * device.chunk / kRate;
            EXPECT_EQ(s.cut_frames, 0);
            EXPECT_NEAR(static_cast<double>(s.tail_frames) / kRate, c.end - sound_end, 1.5 / kRate);
            ASSERT_EQ(p.silences.size(), 1u);
            EXPECT_NEAR(p.silences[0].first, sound_end, 0.004) << "the fade-out before the silence";
        }
    }
}

// The last blocks have nothing after them to say whether their capture times
// are late: only a gap larger than a late read makes (a stall) goes in there.
TEST(SoundTimeline, NearTheEndOnlyAStallMakesAGap)
{
    {
        SCOPED_TRACE("the last of 500 ms bursts read 40 ms late");
        Device device;
        device.chunk = kRate / 2;
        device.lateness = [](int64_t j) { return j == 10 ? 40 * kMs : 0; };
        SoundTimelineStats stats;
        auto track = record(device, 5.2, &stats);
        Placement p = examine(track, device);
        EXPECT_EQ(stats.gaps, 0) << describe(stats);
        EXPECT_LT(p.worst_error_ms, 0.05) << describe(p);
        EXPECT_TRUE(p.silences.empty()) << describe(p);
    }
    {
        SCOPED_TRACE("a stall of 300 ms 0.3 s before the end");
        constexpr int64_t kLastBefore = 215 * 1024 - 1;  // 4.99 s
        Device device;
        device.stalls = {{kLastBefore, 300 * kMs}};
        SoundTimelineStats stats;
        auto track = record(device, 5.6, &stats);
        Placement p = examine(track, device);
        EXPECT_EQ(stats.gaps, 1) << describe(stats);
        ASSERT_EQ(p.silences.size(), 1u) << describe(p);
        EXPECT_NEAR(p.silences[0].first, static_cast<double>(kLastBefore + 1) / kRate, 0.004);
        EXPECT_NEAR(p.silences[0].second - p.silences[0].first, 0.3, 0.007);
        EXPECT_LT(p.worst_error_ms, 0.05) << describe(p);
    }
}

TEST(SoundTimeline, NoSoundAtAllGivesSilenceOfTheWholeLength)
{
    SoundTimeline timeline(kRate, kChannels, kOrigin);
    EXPECT_TRUE(timeline.reaches(kOrigin)) << "an empty track reaches its start";
    EXPECT_FALSE(timeline.reaches(kOrigin + kMs));
    timeline.finish(kOrigin + 2 * kNs);
    std::vector<int16_t> track;
    EXPECT_EQ(timeline.take(track, 1 << 20), 2 * kRate);
    EXPECT_EQ(std::count(track.begin(), track.end(), 0), 2 * kRate * kChannels);
    EXPECT_EQ(timeline.stats().tail_frames, 2 * kRate);
}

TEST(SoundTimeline, ReachesAnInstantOnceTheDevicesSoundHasPassedIt)
{
    SoundTimeline timeline(kRate, kChannels, kOrigin);
    std::vector<int16_t> block(kBlock * kChannels, 500);
    const int64_t block_ns = frames_to_ns(kBlock);
    for (int b = 0; b < 10; ++b) {
        // Stamped up to 3 ms late: the earliest stamp counts.
        timeline.add_block(block.data(), kBlock, kOrigin + b * block_ns + (b % 2) * 3 * kMs);
        const int64_t sound_end = kOrigin + (b + 1) * block_ns;
        EXPECT_TRUE(timeline.reaches(sound_end - kMs)) << "block " << b;
        EXPECT_FALSE(timeline.reaches(sound_end + kMs)) << "block " << b;
    }
}

TEST(SoundTimeline, ALostDeviceLeavesSilenceThatKeepsPace)
{
    Device device;
    SoundTimeline timeline(kRate, kChannels, kOrigin);
    std::vector<int16_t> track;
    read_device(device, timeline, 2 * kNs, track, true);
    for (int64_t t = 2100 * kMs; t <= 4 * kNs; t += 100 * kMs) {
        timeline.fill_until(kOrigin + t);
        timeline.take(track, 1 << 20);
        EXPECT_NEAR(static_cast<double>(timeline.length()) / kRate, static_cast<double>(t) / kNs, 1.0 / kRate);
        // All but the fade's frames are handed on at once.
        EXPECT_EQ(static_cast<int64_t>(track.size()) / kChannels, timeline.length());
    }
    timeline.finish(kOrigin + 5 * kNs);
    timeline.take(track, 1 << 20);
    Placement p = examine(track, device);
    EXPECT_EQ(static_cast<int64_t>(track.size()) / kChannels, 5 * kRate);
    ASSERT_EQ(p.silences.size(), 1u);
    EXPECT_NEAR(p.silences[0].first, std::floor(2.0 * kRate / kBlock) * kBlock / kRate, 0.004);
    EXPECT_EQ(p.silences[0].second, 5.0);
    EXPECT_EQ(timeline.stats().gaps, 0);
}

// --- handing the track on ---------------------------------------------------------------------------

TEST(SoundTimeline, TakeGivesAtMostWhatIsAskedAndHoldsBackOnlyTheFade)
{
    SoundTimeline timeline(kRate, kChannels, kOrigin);
    std::vector<int16_t> block(kBlock * kChannels, 700), track;
    const int64_t block_ns = frames_to_ns(kBlock);
    constexpr int kBlocks = 30;
    for (int b = 0; b < kBlocks; ++b)
        timeline.add_block(block.data(), kBlock, kOrigin + b * block_ns);
    // A block waits until half a second of sound has come after it; of those
    // placed, the fade's frames wait for the next.
    const int64_t waiting = (kRate / 2 + kBlock - 1) / kBlock + 1;
    const int64_t placed = (kBlocks - waiting + 1) * kBlock;
    const int64_t settled = placed - kFade;
    EXPECT_EQ(timeline.length(), placed);
    EXPECT_EQ(timeline.take(track, 100), 100);
    EXPECT_EQ(track.size(), 100u * kChannels);
    EXPECT_EQ(timeline.take(track, 1 << 20), settled - 100);
    EXPECT_EQ(timeline.take(track, 1 << 20), 0);
    timeline.finish(kOrigin + kBlocks * block_ns);
    EXPECT_EQ(timeline.take(track, 1 << 20), kBlocks * kBlock - settled);
    EXPECT_EQ(static_cast<int64_t>(track.size()), kBlocks * kBlock * kChannels);
    timeline.add_block(block.data(), kBlock, kOrigin + kBlocks * block_ns);
    EXPECT_EQ(timeline.take(track, 1 << 20), 0) << "a finished track takes nothing more";
}

}  // namespace
