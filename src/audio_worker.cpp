#include "audio_worker.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "app_state.h"
#include "audio.h"
#include "encoder.h"
#include "failure_reports.h"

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
    RepeatedFailure read_failure("reading audio");
    RepeatedFailure encode_failure("encoding audio block");
    while (is_recording.load(std::memory_order_relaxed)) {
        // -1 is the device stopped under a read that was under way; below it,
        // an error the device could not recover from and gives again each time.
        int frames = audio_capture(audio_ctx, block, size);
        if (frames > 0)
            encode_failure.check_encoder_result(encoder_encode_audio_frame(enc_ctx, block, frames * channels * 2));
        else if (frames < -1)
            read_failure.report(snd_strerror(frames));
        usleep(kAudioPause);
    }
    free(block);
    return nullptr;
}
