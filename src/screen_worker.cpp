#include "screen_worker.h"

#include <cstdlib>

#include "app_state.h"
#include "capture_clock.h"
#include "encoder.h"
#include "failure_reports.h"
#include "recorder.h"

void *record_thread_func(void *arg)
{
    const int64_t fps = reinterpret_cast<intptr_t>(arg);
    if (!is_recording.load(std::memory_order_relaxed))
        return nullptr;
    // Frames are grabbed on a fixed grid of deadlines from the recording's
    // origin, and each is stamped with the period it was grabbed in: a slow grab
    // or encode leaves the previous picture on screen longer instead of speeding
    // the video up.
    const timespec &start = capture_origin();
    RepeatedFailure encode_failure("encoding video frame");
    for (;;) {
        int64_t period = nanos_since(start) * fps / kNanosPerSecond;
        // A refresh that fails keeps the previous geometry; the recorder says why.
        if (rec_ctx->is_window)
            recorder_update_window_geometry(rec_ctx);
        // No frame: the grab failed (the recorder says why) or capture has
        // stopped; the next period tries again.
        unsigned char *frame = recorder_capture_frame(rec_ctx, nullptr);
        if (frame) {
            encode_failure.check_encoder_result(encoder_encode_video_frame_at(enc_ctx, frame, period));
            free(frame);
        }
        sleep_until(start, (period + 1) * kNanosPerSecond / fps);
        if (!is_recording.load(std::memory_order_relaxed))
            return nullptr;
    }
}
