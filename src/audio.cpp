#include "audio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr const char *kAudioDevice = "default";
constexpr int kAudioSampleRate = 44100;
constexpr int kAudioChannels = 2;
constexpr int kAudioBytesPerSample = 2;
// Half a second of device buffer absorbs the reader's pauses between blocks
// (its sleep plus encoding) many times over; a longer buffer would only delay
// the first read after the stream starts.
constexpr unsigned kAudioLatencyUs = 500000;

struct PcmCloser {
    void operator()(snd_pcm_t *pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

PcmPtr open_capture_stream()
{
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, kAudioDevice, SND_PCM_STREAM_CAPTURE, 0);
    if (err < 0) {
        fprintf(stderr, "Unable to open PCM device: %s\n", snd_strerror(err));
        return nullptr;
    }
    return PcmPtr(pcm);
}

bool configure_capture_stream(snd_pcm_t *pcm)
{
    int err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kAudioChannels,
                                 kAudioSampleRate, 1, kAudioLatencyUs);
    if (err < 0) {
        fprintf(stderr, "Unable to set PCM parameters: %s\n", snd_strerror(err));
        return false;
    }
    return true;
}

// Every frame the device holds for us at this moment was captured before it:
// what waits in the buffer and what is still on its way through the device.
// Sound servers estimate the delay from timing reports, which can lag behind
// what is already readable, so the larger of the two counts.
snd_pcm_uframes_t frames_captured_so_far(snd_pcm_t *pcm)
{
    snd_pcm_sframes_t avail = 0, delay = 0;
    if (snd_pcm_avail_delay(pcm, &avail, &delay) < 0)
        return 0;
    return static_cast<snd_pcm_uframes_t>(std::max<snd_pcm_sframes_t>({avail, delay, 0}));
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

// How many frames at the start of a block just read must become silence.
snd_pcm_uframes_t frames_to_blank(AudioContext *ctx, snd_pcm_uframes_t got, bool muted_during_read)
{
    if (muted_during_read)
        return got;
    snd_pcm_uframes_t stale = std::min(got, ctx->stale_frames);
    ctx->stale_frames -= stale;
    return stale;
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
    if (!enabled)
        ++ctx->mutes;
    ctx->capture_enabled = enabled;
}

// Muted reads still take their block from the device and hand it on as
// silence: the device's clock keeps running, the track gets silence of the
// muted interval's length, and the device never fills up with muted sound
// that would be heard once the switch is on again. A block is handed on with
// its samples only when capture stayed on through the whole read, and the
// first blocks after a mute blank what the device had captured before the
// switch came back on.
int audio_capture(AudioContext *ctx, void *buffer, int size)
{
    if (!ctx || !ctx->is_running || !buffer)
        return -1;
    if (ctx->failure)
        return ctx->failure;
    const int frame_bytes = ctx->channels * kAudioBytesPerSample;
    if (size < frame_bytes)
        return 0;

    const unsigned mutes_before = ctx->mutes;
    const bool enabled_before = ctx->capture_enabled != 0;
    if (enabled_before && mutes_before != ctx->mutes_seen) {
        ctx->mutes_seen = mutes_before;
        ctx->stale_frames = frames_captured_so_far(ctx->pcm);
    }

    snd_pcm_sframes_t got = snd_pcm_readi(ctx->pcm, buffer, static_cast<snd_pcm_uframes_t>(size / frame_bytes));
    if (got < 0)
        return recover_stream(ctx, static_cast<int>(got));

    const bool muted_during_read = !enabled_before || !ctx->capture_enabled || ctx->mutes != mutes_before;
    const snd_pcm_uframes_t blank = frames_to_blank(ctx, static_cast<snd_pcm_uframes_t>(got), muted_during_read);
    memset(buffer, 0, blank * static_cast<size_t>(frame_bytes));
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
