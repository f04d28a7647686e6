// The ALSA capture device against a real sound server: PulseAudio with a null
// sink "rec" whose monitor is ALSA's "default" capture device, so what paplay
// plays into "rec" is what the device captures, at the server's real-time pace.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "microphone_reads.h"
#include "process.h"
#include "sound.h"
#include "tone.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameBytes = kChannels * 2;
constexpr int kBlockFrames = 1024;
constexpr int kBlockBytes = kBlockFrames * kFrameBytes;  // the sound worker's block

constexpr double kToneA = 440.0;   // played throughout
constexpr double kToneB = 1500.0;  // played only while capture is off
// Goertzel power over one block: a tone at half of full scale gives about
// 0.06; leakage of the other tone and silence stay below 1e-4.
constexpr double kCarries = 0.01;
constexpr double kAbsent = 0.001;

struct AudioDeleter {
    void operator()(AudioContext *ctx) const { audio_cleanup(ctx); }
};
using AudioPtr = std::unique_ptr<AudioContext, AudioDeleter>;

// The clock that capture times are given on.
int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double seconds_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::string scratch_dir()
{
    static const std::string dir = testsupport::make_temp_dir("audio");
    return dir;
}

std::string write_file(const std::string &name, const std::string &text)
{
    std::string path = scratch_dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

using testsupport::Player;
using testsupport::StderrCapture;

std::string tone_wav(double frequency, double seconds)
{
    return testsupport::tone_wav(scratch_dir(), frequency, seconds);
}

struct Block {
    int result = 0;                // what audio_capture returned
    Clock::time_point done;        // when it returned
    std::vector<int16_t> samples;  // the frames it delivered
};

double power(const Block &b, double frequency)
{
    if (b.result <= 0)
        return 0.0;
    return testsupport::tone_power(b.samples.data(), static_cast<size_t>(b.result), kChannels, 0, frequency, kRate);
}

bool all_zero(const Block &b)
{
    return std::all_of(b.samples.begin(), b.samples.end(), [](int16_t s) { return s == 0; });
}

// The longest run of frames in which every sample is zero, across blocks.
int longest_zero_run(const std::vector<Block> &blocks, size_t from, size_t to)
{
    int best = 0, run = 0;
    for (size_t i = from; i < to && i < blocks.size(); ++i) {
        const auto &s = blocks[i].samples;
        for (size_t f = 0; f + 1 < s.size(); f += kChannels) {
            run = (s[f] == 0 && s[f + 1] == 0) ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

// Reads blocks the way the recording's sound worker does (one block, then a
// 5 ms pause) until the device says it has been stopped.
class Reader {
public:
    static constexpr std::chrono::milliseconds kPause{5};

    explicit Reader(AudioContext *ctx) : ctx_(ctx), thread_([this] { run(); }) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    // A test that gave up early still ends the reader.
    ~Reader()
    {
        if (thread_.joinable()) {
            audio_stop(ctx_);
            thread_.join();
        }
    }

    size_t count() const { return count_; }

    // A held reader leaves the device alone, as a worker busy elsewhere would,
    // so that sound piles up in the device's buffer.
    void hold(bool held) { held_ = held; }

    // Index of the first block from `from` on that passes `test`, waiting up
    // to `timeout` for it; SIZE_MAX if none came.
    size_t wait_for_block(size_t from, const std::function<bool(const Block &)> &test,
                          std::chrono::milliseconds timeout)
    {
        auto deadline = Clock::now() + timeout;
        for (size_t i = from; Clock::now() < deadline;) {
            if (i < count_) {
                std::lock_guard lock(mutex_);
                if (test(blocks_[i]))
                    return i;
                ++i;
            } else {
                std::this_thread::sleep_for(2ms);
            }
        }
        return SIZE_MAX;
    }

    // Every block, once the device has been stopped and the reader has ended.
    const std::vector<Block> &join()
    {
        thread_.join();
        return blocks_;
    }

private:
    void run()
    {
        std::vector<int16_t> buffer(kBlockBytes / 2);
        for (;;) {
            if (held_) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            std::fill(buffer.begin(), buffer.end(), int16_t{0x5555});
            int n = audio_capture(ctx_, buffer.data(), kBlockBytes);
            if (n == -1)
                return;
            Block b{n, Clock::now(), {}};
            if (n > 0)
                b.samples.assign(buffer.begin(), buffer.begin() + n * kChannels);
            {
                std::lock_guard lock(mutex_);
                blocks_.push_back(std::move(b));
            }
            ++count_;
            std::this_thread::sleep_for(kPause);
        }
    }

    AudioContext *ctx_;
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::atomic<size_t> count_{0};
    std::atomic<bool> held_{false};
    std::thread thread_;
};

bool carries_a(const Block &b)
{
    return power(b, kToneA) > kCarries;
}

long frames_in(const std::vector<Block> &blocks, size_t from, size_t to)
{
    long frames = 0;
    for (size_t i = from; i < to && i < blocks.size(); ++i)
        frames += std::max(blocks[i].result, 0);
    return frames;
}

size_t first_block(const std::vector<Block> &blocks, size_t from, const std::function<bool(const Block &)> &test)
{
    for (size_t i = from; i < blocks.size(); ++i)
        if (test(blocks[i]))
            return i;
    return SIZE_MAX;
}

// Frames delivered by blocks [from, to) against the wall time they took.
void expect_device_pace(const std::vector<Block> &blocks, size_t from, size_t to)
{
    ASSERT_LT(from + 1, to);
    ASSERT_LE(to, blocks.size());
    long frames = frames_in(blocks, from + 1, to);
    double wall = seconds_between(blocks[from].done, blocks[to - 1].done);
    double sound = static_cast<double>(frames) / kRate;
    // The server hands sound over in chunks of up to a quarter second and the
    // device buffers half a second, so a stretch can run that much ahead or behind.
    EXPECT_NEAR(sound, wall, 0.7) << "frames " << frames << " in " << wall << " s";
}

class AudioCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx_.reset(audio_init());
        ASSERT_NE(ctx_, nullptr);
    }

    // Tone A played into the device, the device started, and a Reader on it.
    void start_reading_tone_a()
    {
        tone_a_ = std::make_unique<Player>(tone_wav(kToneA, 30));
        ASSERT_TRUE(tone_a_->started());
        ASSERT_EQ(audio_start(ctx_.get()), 0);
        reader_ = std::make_unique<Reader>(ctx_.get());
    }

    // start_reading_tone_a, then the index of the first block that carries the tone.
    void read_until_tone_a(size_t &first)
    {
        ASSERT_NO_FATAL_FAILURE(start_reading_tone_a());
        first = reader_->wait_for_block(0, carries_a, 10s);
        ASSERT_NE(first, SIZE_MAX) << "the played tone never arrived";
    }

    // Stops the device; every block the reader got.
    const std::vector<Block> &stop_reading()
    {
        audio_stop(ctx_.get());
        return reader_->join();
    }

    // Declared in this order so that the reader ends first and the device is
    // cleaned up last.
    AudioPtr ctx_;
    std::unique_ptr<Player> tone_a_;
    std::unique_ptr<Reader> reader_;
};

TEST_F(AudioCapture, OpensTheDefaultCaptureStreamConfiguredAndIdle)
{
    EXPECT_NE(ctx_->pcm, nullptr);
    EXPECT_EQ(ctx_->is_running, 0);
    EXPECT_EQ(ctx_->capture_enabled, 1);
    EXPECT_EQ(ctx_->sample_rate, kRate);
    EXPECT_EQ(ctx_->channels, kChannels);
    EXPECT_EQ(snd_pcm_stream(ctx_->pcm), SND_PCM_STREAM_CAPTURE);
    EXPECT_EQ(snd_pcm_state(ctx_->pcm), SND_PCM_STATE_PREPARED);

    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    ASSERT_EQ(snd_pcm_hw_params_current(ctx_->pcm, hw), 0);
    snd_pcm_format_t format{};
    snd_pcm_access_t access{};
    unsigned channels = 0, rate = 0;
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_hw_params_get_format(hw, &format);
    snd_pcm_hw_params_get_access(hw, &access);
    snd_pcm_hw_params_get_channels(hw, &channels);
    snd_pcm_hw_params_get_rate(hw, &rate, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    EXPECT_EQ(format, SND_PCM_FORMAT_S16_LE);
    EXPECT_EQ(access, SND_PCM_ACCESS_RW_INTERLEAVED);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(rate, 44100u);
    // Room for the 2 s a sink's idle monitor hands out at once; sound comes a period (1024 frames) at a time.
    EXPECT_NEAR(static_cast<double>(buffer) / kRate, 2.5, 0.1);
    EXPECT_NEAR(static_cast<double>(period), 1024, 64);
}

TEST_F(AudioCapture, ReadsWholeFramesThatFitTheBuffer)
{
    struct Case {
        int size;
        int frames;
    };
    const Case cases[] = {{4096, 1024}, {4098, 1024}, {8, 2}, {3, 0}, {1, 0}, {0, 0}, {-4096, 0}};
    ASSERT_EQ(audio_start(ctx_.get()), 0);
    for (int enabled : {1, 0}) {
        audio_set_capture(ctx_.get(), enabled);
        for (const auto &c : cases) {
            SCOPED_TRACE("size " + std::to_string(c.size) + ", capture " + std::to_string(enabled));
            std::vector<unsigned char> buffer(static_cast<size_t>(std::max(c.size, 0)) + 16, 0x55);
            EXPECT_EQ(audio_capture(ctx_.get(), buffer.data(), c.size), c.frames);
            size_t delivered = static_cast<size_t>(c.frames) * kFrameBytes;
            auto untouched = [](unsigned char byte) { return byte == 0x55; };
            EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(delivered), buffer.end(), untouched))
                << "bytes past the last whole frame were written";
            if (!enabled) {
                EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + static_cast<long>(delivered),
                                        [](unsigned char byte) { return byte == 0; }))
                    << "a muted block is not silence";
            }
        }
    }
}

TEST_F(AudioCapture, RefusesReadsWithoutARunningRecord)
{
    std::vector<char> buffer(kBlockBytes);
    EXPECT_EQ(audio_start(nullptr), -1);
    EXPECT_EQ(audio_stop(nullptr), -1);
    EXPECT_EQ(audio_capture(nullptr, buffer.data(), kBlockBytes), -1);
    audio_set_capture(nullptr, 1);
    audio_cleanup(nullptr);

    for (int enabled : {1, 0}) {
        audio_set_capture(ctx_.get(), enabled);
        EXPECT_EQ(audio_capture(ctx_.get(), buffer.data(), kBlockBytes), -1) << "never started, capture " << enabled;
    }
    ASSERT_EQ(audio_start(ctx_.get()), 0);
    audio_set_capture(ctx_.get(), 1);
    EXPECT_EQ(audio_capture(ctx_.get(), nullptr, kBlockBytes), -1) << "read into no buffer";
    EXPECT_EQ(audio_capture(ctx_.get(), buffer.data(), kBlockBytes), kBlockFrames);
    ASSERT_EQ(audio_stop(ctx_.get()), 0);
    for (int enabled : {1, 0, 1}) {
        audio_set_capture(ctx_.get(), enabled);
        auto start = Clock::now();
        EXPECT_EQ(audio_capture(ctx_.get(), buffer.data(), kBlockBytes), -1) << "after stop, capture " << enabled;
        EXPECT_LT(seconds_between(start, Clock::now()), 0.01) << "a stopped device still waited for sound";
    }
}

TEST_F(AudioCapture, BlocksCarryThePlayedToneAtTheDevicePace)
{
    size_t first = 0;
    ASSERT_NO_FATAL_FAILURE(read_until_tone_a(first));
    std::this_thread::sleep_for(2500ms);
    size_t last = reader_->count();
    const auto &blocks = stop_reading();

    for (size_t i = first; i < last; ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_EQ(blocks[i].result, kBlockFrames);
        EXPECT_GT(power(blocks[i], kToneA), kCarries);
        EXPECT_LT(power(blocks[i], kToneB), kAbsent);
    }
    expect_device_pace(blocks, first, last);
}

// Capture off, a second tone played only while it is off, capture on again:
// the track gets silence as long as the pause and none of the second tone,
// not even what the device still holds from the pause when the switch comes on.
TEST_F(AudioCapture, MutedIntervalIsSilenceOfItsLengthAndNothingPlayedInItLeaks)
{
    std::string b_wav = tone_wav(kToneB, 1.0);
    size_t first = 0;
    ASSERT_NO_FATAL_FAILURE(read_until_tone_a(first));
    std::this_thread::sleep_for(1s);

    size_t muted_at = reader_->count();
    audio_set_capture(ctx_.get(), 0);
    auto mute_time = Clock::now();
    std::this_thread::sleep_for(300ms);
    {
        Player b(b_wav);
        ASSERT_TRUE(b.started());
        // Its last half second, and a little after, waits in the device.
        std::this_thread::sleep_for(600ms);
        reader_->hold(true);
        ASSERT_TRUE(b.finish());
    }
    audio_set_capture(ctx_.get(), 1);
    auto unmute_time = Clock::now();
    size_t unmuted_at = reader_->count();
    reader_->hold(false);
    std::this_thread::sleep_for(2s);
    size_t last = reader_->count();
    const auto &blocks = stop_reading();

    for (size_t i = first; i < last; ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_EQ(blocks[i].result, kBlockFrames);
        EXPECT_LT(power(blocks[i], kToneB), kAbsent) << "sound played while muted reached the caller";
    }
    for (size_t i = first; i < muted_at; ++i)
        EXPECT_GT(power(blocks[i], kToneA), kCarries) << "block " << i << " before the mute";
    for (size_t i = muted_at + 1; i < unmuted_at; ++i)
        EXPECT_TRUE(all_zero(blocks[i])) << "block " << i << " read while muted is not silence";

    // The silence lasts as long as the mute: the blocks read while muted and
    // what the device still held from the muted stretch when the switch came on.
    size_t back = first_block(blocks, unmuted_at, carries_a);
    ASSERT_LT(back, last) << "the tone did not come back after capture was switched on";
    double silence = static_cast<double>(frames_in(blocks, muted_at, back)) / kRate;
    EXPECT_NEAR(silence, seconds_between(mute_time, unmute_time), 0.2);
    expect_device_pace(blocks, first, last);
    for (size_t i = back; i < last; ++i)
        EXPECT_GT(power(blocks[i], kToneA), kCarries) << "block " << i << " after capture came back";
}

TEST_F(AudioCapture, MutedFromTheStartGivesSilenceAtTheDevicePace)
{
    audio_set_capture(ctx_.get(), 0);
    ASSERT_NO_FATAL_FAILURE(start_reading_tone_a());
    // Give the tone time to be heard by the device, then a stretch of muted blocks.
    std::this_thread::sleep_for(3s);
    size_t first = reader_->count();
    std::this_thread::sleep_for(2500ms);
    size_t unmuted_at = reader_->count();
    audio_set_capture(ctx_.get(), 1);
    size_t back = reader_->wait_for_block(unmuted_at, carries_a, 5s);
    const auto &blocks = stop_reading();

    ASSERT_GT(first, 0u) << "no block came while muted";
    for (size_t i = 0; i < unmuted_at; ++i) {
        EXPECT_EQ(blocks[i].result, kBlockFrames) << "block " << i;
        EXPECT_TRUE(all_zero(blocks[i])) << "block " << i << " read while muted is not silence";
    }
    expect_device_pace(blocks, first, unmuted_at);
    EXPECT_NE(back, SIZE_MAX) << "the tone did not arrive once capture was switched on";
}

// An off-on flick quicker than a block: no read ever sees the switch off, yet
// what the device captured around it is still blanked.
TEST_F(AudioCapture, MuteTooShortForAnyReadToSeeStillBlanks)
{
    size_t first = 0;
    ASSERT_NO_FATAL_FAILURE(read_until_tone_a(first));
    std::this_thread::sleep_for(1s);
    size_t flick_at = reader_->count();
    audio_set_capture(ctx_.get(), 0);
    audio_set_capture(ctx_.get(), 1);
    std::this_thread::sleep_for(1s);
    const auto &blocks = stop_reading();

    // The tone is zero at most one sample at a time, at its crossings, so a
    // run of zero frames is the blanking. It takes what the input held when
    // the first read after the flick began: at least what the input captured
    // during the reader's pause before that read, half of it for an input
    // that hands its frames over in steps.
    EXPECT_LT(longest_zero_run(blocks, first + 1, flick_at), 2);
    const int paused_frames = static_cast<int>(kRate * Reader::kPause.count() / 1000);
    EXPECT_GE(longest_zero_run(blocks, flick_at, flick_at + 4), paused_frames / 2);
}

// The worker's reads: what the device has, at once, each block stamped with
// the capture time of its first frame. The stamps of consecutive blocks lie
// as far apart as their frames last, and none is later than the read.
TEST_F(AudioCapture, TimedReadsStampEachBlockWithItsCaptureTime)
{
    struct Read {
        int frames;
        int64_t first_frame_ns, returned_ns;
        double took;
    };
    Player tone(tone_wav(kToneA, 10));
    ASSERT_TRUE(tone.started());
    ASSERT_EQ(audio_start(ctx_.get()), 0);
    std::vector<int16_t> buffer(kBlockBytes / 2);
    std::vector<Read> reads;
    const auto start = Clock::now();
    while (Clock::now() - start < 3s) {
        int64_t first = 0;
        const auto before = Clock::now();
        int n = audio_capture_timed(ctx_.get(), buffer.data(), kBlockBytes, 100, &first);
        const int64_t returned = monotonic_ns();
        ASSERT_GE(n, 0);
        reads.push_back({n, first, returned, seconds_between(before, Clock::now())});
    }
    long frames = 0;
    int64_t earliest = INT64_MAX, latest = INT64_MIN;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read &r = reads[i];
        SCOPED_TRACE("read " + std::to_string(i));
        EXPECT_LT(r.took, 0.15) << "a read waited longer than its timeout";
        EXPECT_LE(r.frames, kBlockFrames);
        if (r.frames == 0)
            continue;
        const int64_t end = r.first_frame_ns + static_cast<int64_t>(r.frames) * 1000000000 / kRate;
        EXPECT_LE(end, r.returned_ns + 1000000) << "frames stamped as captured after they were read";
        // Where the device's first frame lies by this block's stamp.
        const int64_t origin = r.first_frame_ns - static_cast<int64_t>(frames) * 1000000000 / kRate;
        // The first blocks of a stream come in a burst, stamped late; what counts is the flow.
        if (frames > kRate / 2) {
            earliest = std::min(earliest, origin);
            latest = std::max(latest, origin);
        }
        frames += r.frames;
    }
    EXPECT_NEAR(static_cast<double>(frames) / kRate, 3.0, 0.7);
    // A stamp can only be late, by the period the server hands over at most.
    EXPECT_LT(static_cast<double>(latest - earliest) / 1e6, 30.0) << "the stamps wander";
}

// A child process with its own ALSA configuration: stderr and exit status of `body`.
testsupport::ProcessResult run_with_alsa_config(const std::string &asoundrc, const std::function<int()> &body)
{
    std::string home = testsupport::make_temp_dir("alsa-home");
    std::ofstream(home + "/.asoundrc") << asoundrc;
    int err_pipe[2];
    testsupport::ProcessResult result;
    if (pipe(err_pipe) != 0)
        return result;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[0]);
        close(err_pipe[1]);
        setenv("HOME", home.c_str(), 1);
        snd_config_update_free_global();
        _exit(body());
    }
    close(err_pipe[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(err_pipe[0], buf, sizeof buf)) > 0)
        result.err.append(buf, static_cast<size_t>(n));
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(AudioDeviceMissing, ReportsALSAsReasonAndGivesNoRecord)
{
    struct Case {
        const char *what;
        const char *asoundrc;
        std::string message;
    };
    const Case cases[] = {
        {"no such card", "pcm.!default { type hw; card 9 }\n",
         std::string("Unable to open PCM device: ") + snd_strerror(-ENOENT) + "\n"},
        {"no 16-bit linear capture", "pcm.!default { type mulaw; slave { pcm \"null\"; format S16_LE } }\n",
         std::string("Unable to set PCM parameters: ") + snd_strerror(-EINVAL) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run_with_alsa_config(c.asoundrc, [] {
            AudioContext *ctx = audio_init();
            audio_cleanup(ctx);
            return ctx ? 1 : 0;
        });
        EXPECT_EQ(r.exit_status, 0) << "audio_init gave a record";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A server that stops answering (SIGSTOP) holds no read longer than its
// timeout, and a stop reaches a reader that waits for a whole block.
TEST(AudioServerFrozen, NoReadWaitsLongerThanItsTimeoutAndAStopIsSeen)
{
    AudioPtr ctx(audio_init());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(audio_start(ctx.get()), 0);
    std::vector<int16_t> buffer(kBlockBytes / 2);
    int64_t first = 0;
    auto deadline = Clock::now() + 10s;
    while (audio_capture_timed(ctx.get(), buffer.data(), kBlockBytes, 100, &first) <= 0)
        ASSERT_LT(Clock::now(), deadline) << "nothing was read before the server froze";

    const int server = testsupport::pulse_server_pid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{server};
    const auto frozen = Clock::now();
    while (Clock::now() - frozen < 1s) {
        auto before = Clock::now();
        int n = audio_capture_timed(ctx.get(), buffer.data(), kBlockBytes, 100, &first);
        EXPECT_GE(n, 0);
        EXPECT_LT(seconds_between(before, Clock::now()), 0.15) << "a read waited past its timeout";
    }
    std::atomic<int> result{1};
    Clock::time_point returned;
    std::thread reader([&] {
        result = audio_capture(ctx.get(), buffer.data(), kBlockBytes);
        returned = Clock::now();
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(result, 1) << "a whole block came from a frozen server";
    const auto stopped = Clock::now();
    audio_stop(ctx.get());
    reader.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(seconds_between(stopped, returned), 0.1) << "the stop did not reach the waiting reader";

    kill(server, SIGCONT);
    ASSERT_EQ(audio_start(ctx.get()), 0);
    deadline = Clock::now() + 5s;
    while (audio_capture_timed(ctx.get(), buffer.data(), kBlockBytes, 100, &first) <= 0)
        ASSERT_LT(Clock::now(), deadline) << "no sound came once the server went on";
}

// A server that goes away for good: reads return the error at once, quietly,
// and the reader stops when the device is stopped.
TEST(AudioServerLoss, ReadsReturnTheErrorWithoutFloodingOrSpinning)
{
    // libpulse hangs forever on a lost connection while the ALSA plugin holds
    // a partly read shared-memory fragment; copying through the socket keeps
    // the loss observable.
    setenv("PULSE_CLIENTCONFIG", write_file("client.conf", "enable-shm = no\n").c_str(), 1);
    AudioPtr ctx(audio_init());
    unsetenv("PULSE_CLIENTCONFIG");
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(audio_start(ctx.get()), 0);

    StderrCapture err(scratch_dir() + "/stderr.txt");
    size_t lost_at = 0;
    std::vector<Block> blocks;
    double cpu = 0;
    {
        Reader reader(ctx.get());
        size_t first = reader.wait_for_block(
            0, [](const Block &b) { return b.result > 0; }, 10s);
        ASSERT_NE(first, SIZE_MAX) << "nothing was read before the server went";
        auto r = testsupport::run_process({"pactl", "exit"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        lost_at = reader.count();
        timespec before{}, after{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        std::this_thread::sleep_for(2s);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        cpu = static_cast<double>(after.tv_sec - before.tv_sec) +
              static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
        audio_stop(ctx.get());
        blocks = reader.join();
    }
    std::vector<std::string> lines = err.release();
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";

    ASSERT_GT(blocks.size(), lost_at + 100) << "the reader did not go on turning after the loss";
    const Block &final_block = blocks.back();
    EXPECT_LT(final_block.result, 0) << "a lost device still reports success";
    EXPECT_NE(final_block.result, -1) << "the loss looks like a stopped device";
    for (size_t i = blocks.size() - 100; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i].result, final_block.result) << "block " << i;
    EXPECT_LE(lines.size(), 4u) << text;
    EXPECT_LT(cpu, 0.5) << "CPU seconds spent over two seconds after the loss";
    // The same error again from a direct call, at once.
    std::vector<char> buffer(kBlockBytes);
    ASSERT_EQ(audio_start(ctx.get()), 0);
    auto start = Clock::now();
    EXPECT_EQ(audio_capture(ctx.get(), buffer.data(), kBlockBytes), final_block.result);
    EXPECT_LT(seconds_between(start, Clock::now()), 0.05);
}

}  // namespace
