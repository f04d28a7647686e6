// The desktop's sound against a real sound server: PulseAudio with a null
// sink "rec" as its default output, so that what paplay plays into "rec" is
// what the monitor of the default output carries. The cases that take the
// server's sinks away or end it run under a server of their own.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_sound.h"
#include "process.h"
#include "sound.h"
#include "tone.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBlockFrames = 1024;
constexpr int kBlockBytes = kBlockFrames * kChannels * 2;
constexpr int64_t kNs = 1000000000;
constexpr int64_t kMs = 1000000;
constexpr double kToneA = 440.0;   // played throughout
constexpr double kToneB = 1500.0;  // played only while capture is off
// Goertzel power over one block: a tone at half of full scale gives about
// 0.06; leakage of the other tone and silence stay below 1e-4.
constexpr double kCarries = 0.01;
constexpr double kAbsent = 0.001;
// A player connecting to the null sink moves its clock for a while: sound is
// measured only this long after the player started.
constexpr auto kPlayerSettles = 3s;
// What the null sink holds before it plays (measured: 5 to 95 ms).
constexpr int64_t kOutputLatency = 150 * kMs;

struct DesktopSoundDeleter {
    void operator()(DesktopSoundContext *ctx) const { desktop_sound_cleanup(ctx); }
};
using DesktopSoundPtr = std::unique_ptr<DesktopSoundContext, DesktopSoundDeleter>;

int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNs + now.tv_nsec;
}

std::string scratch_dir()
{
    static const std::string dir = testsupport::make_temp_dir("desktop_sound");
    return dir;
}

struct Read {
    int result = 0;
    int64_t first_frame_ns = 0;  // as the read stamped it
    int64_t returned_ns = 0;     // when it returned
    int64_t took_ns = 0;
    std::vector<int16_t> samples;

    double power(double frequency) const
    {
        if (result <= 0)
            return 0.0;
        return testsupport::tone_power(samples.data(), static_cast<size_t>(result), kChannels, 0, frequency, kRate);
    }
    bool silent() const
    {
        return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
    }
};

Read read_once(DesktopSoundContext *ctx, int timeout_ms)
{
    std::vector<int16_t> buffer(kBlockBytes / 2, 0x5555);
    Read r;
    const int64_t before = monotonic_ns();
    r.result = desktop_sound_capture_timed(ctx, buffer.data(), kBlockBytes, timeout_ms, &r.first_frame_ns);
    r.returned_ns = monotonic_ns();
    r.took_ns = r.returned_ns - before;
    if (r.result > 0)
        r.samples.assign(buffer.begin(), buffer.begin() + r.result * kChannels);
    return r;
}

// Reads as the recording's worker does, for `seconds`, calling `at` with the
// seconds since the start and the number of reads so far before each read.
std::vector<Read> read_for(DesktopSoundContext *ctx, double seconds, const std::function<void(double, size_t)> &at = {})
{
    std::vector<Read> reads;
    const auto start = Clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= seconds)
            return reads;
        if (at)
            at(elapsed, reads.size());
        reads.push_back(read_once(ctx, 20));
    }
}

class DesktopSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesktopSoundFailure failure{};
        ctx_.reset(desktop_sound_init(&failure));
        ASSERT_NE(ctx_, nullptr) << "failure " << static_cast<int>(failure);
    }

    // Tone A playing into the default output for long enough to be measured.
    void play_tone_a()
    {
        tone_a_ = std::make_unique<testsupport::Player>(testsupport::tone_wav(scratch_dir(), kToneA, 30));
        ASSERT_TRUE(tone_a_->started());
        ASSERT_EQ(desktop_sound_start(ctx_.get()), 0);
        read_for(ctx_.get(), std::chrono::duration<double>(kPlayerSettles).count());
    }

    DesktopSoundPtr ctx_;
    std::unique_ptr<testsupport::Player> tone_a_;
};

TEST_F(DesktopSound, ReadsNothingUntilStartedAndAfterStopped)
{
    EXPECT_EQ(read_once(ctx_.get(), 20).result, -1);
    ASSERT_EQ(desktop_sound_start(ctx_.get()), 0);
    EXPECT_GE(read_once(ctx_.get(), 20).result, 0);
    ASSERT_EQ(desktop_sound_stop(ctx_.get()), 0);
    const Read r = read_once(ctx_.get(), 500);
    EXPECT_EQ(r.result, -1);
    EXPECT_LT(r.took_ns, 50 * kMs);
    EXPECT_EQ(desktop_sound_start(nullptr), -1);
    EXPECT_EQ(desktop_sound_stop(nullptr), -1);
    EXPECT_EQ(read_once(nullptr, 0).result, -1);
    desktop_sound_set_capture(nullptr, 0);
    desktop_sound_cleanup(nullptr);
}

// What the default output plays arrives at its own pace, each block stamped
// with the time its first frame is played, from the moment a player starts:
// the stamps of consecutive blocks lie as far apart as their frames last. A
// stamp may come late (the first, before the server has reported the sink's
// new latency), never early, so each is measured against the earliest. A
// monitor hands its sound over as the output renders it, before it is heard:
// a stamp may lie after the read, by the output's latency at most, and the
// reads that come soonest after the sound arrived lie before it is heard.
TEST_F(DesktopSound, CapturesTheDefaultOutputWithCaptureTimes)
{
    tone_a_ = std::make_unique<testsupport::Player>(testsupport::tone_wav(scratch_dir(), kToneA, 30));
    ASSERT_TRUE(tone_a_->started());
    ASSERT_EQ(desktop_sound_start(ctx_.get()), 0);
    const std::vector<Read> reads = read_for(ctx_.get(), 4.0);
    std::vector<int64_t> offsets;  // each stamp less the length of the sound before it
    int64_t frames = 0;
    int64_t latest_heard = INT64_MIN;  // the largest time from a read to when its last frame is heard
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read &r = reads[i];
        SCOPED_TRACE("read " + std::to_string(i));
        ASSERT_GE(r.result, 0);
        EXPECT_LT(r.took_ns, 100 * kMs) << "a read waited longer than its timeout";
        if (r.result == 0)
            continue;
        // The stream is open from init on: what it held from before the
        // player began is silence, and comes first.
        if (offsets.empty() && r.power(kToneA) <= kCarries)
            continue;
        if (!offsets.empty()) {
            EXPECT_GT(r.power(kToneA), kCarries);
            const int64_t end = r.first_frame_ns + r.result * kNs / kRate;
            EXPECT_LT(end, r.returned_ns + kOutputLatency) << "a block played long after it was read";
            // The server hands over 100 ms at a time: the first block read of
            // it ends that much before the read, and more on a busy machine.
            EXPECT_GT(end, r.returned_ns - 200 * kMs) << "a block stamped far before its read";
            latest_heard = std::max(latest_heard, end - r.returned_ns);
        }
        offsets.push_back(r.first_frame_ns - frames * kNs / kRate);
        frames += r.result;
    }
    ASSERT_GT(offsets.size(), 100U);
    EXPECT_GT(latest_heard, 0) << "every block is stamped as heard before it was read, the latest by "
                               << static_cast<double>(-latest_heard) / kMs
                               << " ms: the output's latency is taken off the stamps instead of added to them";
    const int64_t earliest = *std::min_element(offsets.begin(), offsets.end());
    // Within what the timeline lets pass before it moves the track.
    const auto on_time = std::count_if(offsets.begin(), offsets.end(),
                                       [earliest](int64_t offset) { return offset - earliest < 20 * kMs; });
    EXPECT_GE(on_time, static_cast<std::ptrdiff_t>(offsets.size()) - 2) << "of " << offsets.size() << " blocks";
    EXPECT_GT(static_cast<double>(frames) / kRate, 1.5);  // the player takes a while to begin
}

// Off for a second, with tone B played only then: every block read while off
// is silence, the silence lasts as long as the switch was off, and nothing of
// tone B comes afterwards, also when the reader falls behind meanwhile and
// finds all of it waiting when the switch is back on. The tones are told apart
// over 20 ms of what was read: a read on a busy machine may give a
// millisecond, too short for that.
TEST_F(DesktopSound, MutedSoundIsSilenceOfItsLengthAndNeverHeardLater)
{
    ASSERT_NO_FATAL_FAILURE(play_tone_a());
    const std::string b_wav = testsupport::tone_wav(scratch_dir(), kToneB, 0.6);
    for (const bool reader_waits : {false, true}) {
        SCOPED_TRACE(reader_waits ? "the reader waits while muted" : "the reader reads on while muted");
        std::unique_ptr<testsupport::Player> b;
        bool b_played = false;
        size_t muted_from = SIZE_MAX, muted_to = SIZE_MAX;
        const std::vector<Read> reads = read_for(ctx_.get(), 3.5, [&](double t, size_t count) {
            if (t >= 1.0 && muted_from == SIZE_MAX) {
                const auto unmute_at = Clock::now() + 1s;
                desktop_sound_set_capture(ctx_.get(), 0);
                muted_from = count;
                if (reader_waits) {
                    std::this_thread::sleep_for(200ms);
                    b = std::make_unique<testsupport::Player>(b_wav);
                    b_played = b->finish();
                    std::this_thread::sleep_until(unmute_at);
                }
            }
            if (t >= 1.2 && !b)
                b = std::make_unique<testsupport::Player>(b_wav);
            if (t >= 2.0 && muted_to == SIZE_MAX) {
                b_played = b->finish() || b_played;
                desktop_sound_set_capture(ctx_.get(), 1);
                muted_to = count;
            }
        });
        ASSERT_TRUE(b_played);
        ASSERT_LE(muted_from, muted_to);
        std::vector<int16_t> sound;
        for (size_t i = 0; i < reads.size(); ++i) {
            const Read &r = reads[i];
            if (i >= muted_from && i < muted_to) {
                EXPECT_TRUE(r.silent()) << "read " << i << ", while muted, carries sound";
            }
            sound.insert(sound.end(), r.samples.begin(), r.samples.begin() + std::max(r.result, 0) * kChannels);
        }
        const size_t frames = sound.size() / kChannels, window = kRate / 50;
        ASSERT_GT(frames, window);
        for (size_t at = 0; at + window <= frames; at += window) {
            EXPECT_LT(testsupport::tone_power(sound.data() + at * kChannels, window, kChannels, 0, kToneB, kRate),
                      kAbsent)
                << "tone B, played while muted, was heard " << static_cast<double>(at) / kRate << " s into the sound";
        }
        EXPECT_GT(
            testsupport::tone_power(sound.data() + (frames - window) * kChannels, window, kChannels, 0, kToneA, kRate),
            kCarries)
            << "the tone did not come back";
        int64_t zero_run = 0, longest = 0;
        for (size_t f = 0; f < frames; ++f) {
            zero_run = (sound[f * kChannels] == 0 && sound[f * kChannels + 1] == 0) ? zero_run + 1 : 0;
            longest = std::max(longest, zero_run);
        }
        const double muted = std::chrono::duration<double>(1.0s).count();
        EXPECT_GT(static_cast<double>(longest) / kRate, muted - 0.05);
        EXPECT_LT(static_cast<double>(longest) / kRate, muted + 0.4);
    }
}

// A server that stops answering: every read still returns within its wait.
TEST_F(DesktopSound, ReadsWaitNoLongerThanAskedWhenTheServerFreezes)
{
    ASSERT_NO_FATAL_FAILURE(play_tone_a());
    const pid_t server = testsupport::pulse_server_pid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    const std::vector<Read> reads = read_for(ctx_.get(), 1.0);
    kill(server, SIGCONT);
    ASSERT_FALSE(reads.empty());
    for (const Read &r : reads) {
        EXPECT_GE(r.result, 0);
        EXPECT_LT(r.took_ns, 60 * kMs);
    }
    EXPECT_EQ(reads.back().result, 0) << "sound from a frozen server";
}

TEST(DesktopSoundOpen, WithoutAServerSaysSo)
{
    setenv("PULSE_SERVER", ("unix:" + scratch_dir() + "/no-such-server").c_str(), 1);
    testsupport::StderrCapture err(scratch_dir() + "/stderr.txt");
    DesktopSoundFailure failure = DesktopSoundFailure::no_monitor;
    DesktopSoundPtr ctx(desktop_sound_init(&failure));
    const std::vector<std::string> lines = err.release();
    unsetenv("PULSE_SERVER");
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(failure, DesktopSoundFailure::no_server);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[desktop sound] No sound server: ", 0), 0u) << lines[0];
}

TEST(DesktopSoundOpen, AFrozenServerDoesNotHoldUpTheOpen)
{
    const pid_t server = testsupport::pulse_server_pid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    DesktopSoundFailure failure = DesktopSoundFailure::no_monitor;
    const int64_t before = monotonic_ns();
    DesktopSoundPtr ctx(desktop_sound_init(&failure));
    const int64_t took = monotonic_ns() - before;
    kill(server, SIGCONT);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(failure, DesktopSoundFailure::no_server);
    EXPECT_LT(took, 3 * kNs);
}

void pactl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testsupport::run_process(argv);
    ASSERT_EQ(r.exit_status, 0) << r.err;
}

// Run in this order, under a server of their own.
TEST(DesktopSoundServerChanges, WithoutAnOutputThereIsNoMonitorToRecord)
{
    // Without module-always-sink no stand-in sink appears once "rec" is gone.
    ASSERT_NO_FATAL_FAILURE(pactl({"unload-module", "module-always-sink"}));
    ASSERT_NO_FATAL_FAILURE(pactl({"unload-module", "module-null-sink"}));
    testsupport::StderrCapture err(scratch_dir() + "/stderr.txt");
    DesktopSoundFailure failure = DesktopSoundFailure::no_server;
    DesktopSoundPtr ctx(desktop_sound_init(&failure));
    const std::vector<std::string> lines = err.release();
    pactl({"load-module", "module-null-sink", "sink_name=rec"});
    pactl({"set-default-sink", "rec"});
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(failure, DesktopSoundFailure::no_monitor);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[desktop sound] Unable to record the desktop's sound: ", 0), 0u) << lines[0];
}

// The server dies: what it had handed over is still read, then every read
// gives the error at once.
TEST(DesktopSoundServerChanges, AServerThatDiesEndsTheStreamWithAnError)
{
    DesktopSoundPtr ctx(desktop_sound_init(nullptr));
    ASSERT_NE(ctx, nullptr);
    testsupport::Player tone(testsupport::tone_wav(scratch_dir(), kToneA, 30));
    ASSERT_EQ(desktop_sound_start(ctx.get()), 0);
    // The first stream after the server's start waits a second or two for its first sound.
    const std::vector<Read> before = read_for(ctx.get(), 3.0);
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const Read &r) { return r.result > 0; }));
    const pid_t server = testsupport::pulse_server_pid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    std::this_thread::sleep_for(300ms);
    Read r;
    for (int i = 0; i < 100 && (r = read_once(ctx.get(), 20)).result >= 0; ++i) {
    }
    ASSERT_LT(r.result, -1);
    EXPECT_LT(r.took_ns, 10 * kMs);
    EXPECT_STRNE(desktop_sound_error_text(r.result), "");
    EXPECT_EQ(read_once(ctx.get(), 20).result, r.result) << "the error is given again";
}

}  // namespace
