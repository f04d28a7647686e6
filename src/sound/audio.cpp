#include "audio.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "clock.h"
#include "log.h"

namespace {

constexpr const char *kAudioDevice = "default";
constexpr int kAudioSampleRate = 44100;
constexpr int kAudioChannels = 2;
constexpr int kAudioBytesPerSample = 2;
// The device's buffer must hold what a source hands out at once: a sink's
// monitor with nothing playing gives up to 2 s in one go, and a buffer that
// overflows loses sound for good. Space costs nothing; the reader takes each
// period as it comes.
constexpr unsigned kAudioBufferUs = 2500000;
// Sound servers hand capture streams their sound a period at a time: the
// period is how late a block can come, and how finely its capture time is known.
constexpr snd_pcm_uframes_t kAudioPeriodFrames = 1024;

struct PcmCloser {
    void operator()(snd_pcm_t *pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

PcmPtr open_capture_stream()
{
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, kAudioDevice, SND_PCM_STREAM_CAPTURE, 0);
    if (err < 0) {
        log_fixed(LogLevel::error, "Unable to open PCM device: %s\n", snd_strerror(err));
        return nullptr;
    }
    return PcmPtr(pcm);
}

// Reads never block: the reader waits for the device with a timeout instead,
// so that a device that stops delivering (a frozen sound server) cannot hold
// up the end of a recording.
bool configure_capture_stream(snd_pcm_t *pcm)
{
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t period = kAudioPeriodFrames;
    unsigned buffer_us = kAudioBufferUs;
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err >= 0)
        err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (err >= 0)
        err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0)
        err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    if (err >= 0)
        err = snd_pcm_hw_params_set_channels(pcm, hw, kAudioChannels);
    if (err >= 0)
        err = snd_pcm_hw_params_set_rate(pcm, hw, kAudioSampleRate, 0);
    if (err >= 0)
        err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    if (err >= 0)
        err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
    if (err >= 0)
        err = snd_pcm_hw_params(pcm, hw);
    if (err >= 0)
        err = snd_pcm_nonblock(pcm, 1);
    if (err < 0) {
        log_fixed(LogLevel::error, "Unable to set PCM parameters: %s\n", snd_strerror(err));
        return false;
    }
    return true;
}

// Frames the device holds that are already readable. A sound server's delay
// is no measure of them: it is an interpolation that runs on through a stall
// (300 ms too long after a 300 ms stall, for seconds) and falls to 0 while a
// burst of sound waits to be read (measured with PulseAudio).
snd_pcm_uframes_t frames_readable(snd_pcm_t *pcm)
{
    snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
    return static_cast<snd_pcm_uframes_t>(std::max<snd_pcm_sframes_t>(avail, 0));
}

// Every frame the device holds for us at this moment was captured before it:
// what waits in the buffer and what is still on its way through the device.
// The server's delay counts the latter as well, but it lags behind what is
// readable, and after a stall it counts frames that never come: what is on
// its way is at most the period the server is filling.
snd_pcm_uframes_t frames_captured_so_far(snd_pcm_t *pcm)
{
    snd_pcm_sframes_t avail = 0, delay = 0;
    if (snd_pcm_avail_delay(pcm, &avail, &delay) < 0)
        return 0;
    avail = std::max<snd_pcm_sframes_t>(avail, 0);
    const auto on_its_way = std::clamp<snd_pcm_sframes_t>(delay - avail, 0, kAudioPeriodFrames);
    return static_cast<snd_pcm_uframes_t>(avail + on_its_way);
}

// ALSA reports the cause itself (silent flag 0). A device that cannot be
// brought back keeps its error: asking ALSA again on every read would print
// its report every few milliseconds and never succeed.
int recover_stream(AudioContext *ctx, int error)
{
    int result = snd_pcm_recover(ctx->pcm, error, 0);
    if (result < 0)
        ctx->failure = result;
    return result;
}

}  // namespace

AudioContext *audio_init(void)
{
    std::unique_ptr<AudioContext> ctx(new (std::nothrow) AudioContext{});
    if (!ctx)
        return nullptr;
    PcmPtr pcm = open_capture_stream();
    if (!pcm)
        return nullptr;
    ctx->sample_rate = kAudioSampleRate;
    ctx->channels = kAudioChannels;
    if (!configure_capture_stream(pcm.get()))
        return nullptr;
    ctx->pcm = pcm.release();
    ctx->is_running = 0;
    ctx->capture_enabled = 1;
    return ctx.release();
}

int audio_start(AudioContext *ctx)
{
    if (!ctx)
        return -1;
    ctx->is_running = 1;
    return 0;
}

int audio_stop(AudioContext *ctx)
{
    if (!ctx)
        return -1;
    ctx->is_running = 0;
    return 0;
}

void audio_set_capture(AudioContext *ctx, int enabled)
{
    if (!ctx)
        return;
    ctx->mute_gate.set_capture(enabled);
}

namespace {

// A stream that is prepared (new, or brought back after an overrun) captures
// nothing until it is started; waiting on it would wait for ever.
int start_if_prepared(AudioContext *ctx)
{
    if (snd_pcm_state(ctx->pcm) != SND_PCM_STATE_PREPARED)
        return 0;
    int err = snd_pcm_start(ctx->pcm);
    return err < 0 ? recover_stream(ctx, err) : 0;
}

// Waits at most `timeout_ms` for the device, then reads what it has, up to
// `frames`: the number read (0 when none came), or the error.
snd_pcm_sframes_t read_what_is_there(AudioContext *ctx, void *buffer, snd_pcm_uframes_t frames, int timeout_ms)
{
    int err = start_if_prepared(ctx);
    if (err < 0)
        return err;
    err = snd_pcm_wait(ctx->pcm, timeout_ms);
    if (err < 0)
        return recover_stream(ctx, err);
    snd_pcm_sframes_t got = snd_pcm_readi(ctx->pcm, buffer, frames);
    if (got == -EAGAIN)
        return 0;
    if (got < 0)
        return recover_stream(ctx, static_cast<int>(got));
    return got;
}

}  // namespace

// One read of what the device has, blanked as muting requires (mute_gate.h),
// with the capture time of its first frame: the time of the read less what is
// still readable after it (the newest frame was captured at the latest when it
// was read, so the time can only be late, by the period at most).
int audio_capture_timed(AudioContext *ctx, void *buffer, int size, int timeout_ms, int64_t *first_frame_ns)
{
    if (!ctx || !ctx->is_running || !buffer)
        return -1;
    if (ctx->failure)
        return ctx->failure;
    const int frame_bytes = ctx->channels * kAudioBytesPerSample;
    if (size < frame_bytes)
        return 0;

    ctx->mute_gate.begin_read([ctx] { return frames_captured_so_far(ctx->pcm); });
    snd_pcm_sframes_t got =
        read_what_is_there(ctx, buffer, static_cast<snd_pcm_uframes_t>(size / frame_bytes), timeout_ms);
    if (got <= 0)
        return static_cast<int>(got);
    if (first_frame_ns) {
        const auto counted = static_cast<int64_t>(frames_readable(ctx->pcm)) + got;
        *first_frame_ns = monotonic_now_ns() - counted * kNanosPerSecond / ctx->sample_rate;
    }
    ctx->mute_gate.blank_muted(buffer, got, static_cast<size_t>(frame_bytes));
    return static_cast<int>(got);
}

void audio_cleanup(AudioContext *ctx)
{
    if (!ctx)
        return;
    if (ctx->pcm)
        snd_pcm_close(ctx->pcm);
    delete ctx;
}
