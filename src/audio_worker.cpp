#include "audio_worker.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "app_state.h"
#include "audio.h"
#include "encoder.h"

namespace {

// Pause of the audio worker between two reads; the device's half-second buffer absorbs it.
constexpr useconds_t kAudioPause = 5000;

}  // namespace

void *audio_thread_func(void *)
{
    if (!audio_ctx)
        return nullptr;
    const int channels = audio_ctx->channels;
    const int size = channels * 2048;
    auto *block = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (!block)
        return nullptr;
    while (is_recording.load(std::memory_order_relaxed)) {
        int frames = audio_capture(audio_ctx, block, size);
        if (frames > 0)
            encoder_encode_audio_frame(enc_ctx, block, frames * channels * 2);
        usleep(kAudioPause);
    }
    free(block);
    return nullptr;
}
