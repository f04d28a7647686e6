/*
 * Repeats short timed reads until the whole frames asked for have arrived or a read fails.
 */
#include "microphone_reads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// How long one read waits before it looks again whether the device stopped.
constexpr int kStopPollMs = 50;

}  // namespace

int audio_capture(AudioContext *ctx, void *buffer, int size)
{
    if (!ctx || !buffer)
        return -1;
    const int frame_bytes = ctx->channels * static_cast<int>(sizeof(int16_t));
    // A trailing part of a frame is not asked for: 10 bytes of stereo make 2 frames of 4 bytes.
    const int wanted = std::max(size, 0) / frame_bytes;
    int filled = 0;
    // The body runs once even when no whole frame fits, so that the read's error still reaches the
    // caller.
    do {
        int got = audio_capture_timed(ctx, static_cast<char *>(buffer) + static_cast<ptrdiff_t>(filled) * frame_bytes,
                                      (wanted - filled) * frame_bytes, kStopPollMs, nullptr);
        if (got < 0)
            return got;
        filled += got;
    } while (filled < wanted);
    return filled;
}
