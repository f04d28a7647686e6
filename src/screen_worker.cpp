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
    // the video up. The grid is on the recording's clock: nothing is grabbed
    // while it is paused, and after the resume it goes on where it stood, the
    // period under way then not grabbed twice.
    const int64_t origin = capture_origin_ns();
    RepeatedFailure encode_failure("encoding video frame");
    int64_t next_period = 0;  // the first period not grabbed yet
    for (;;) {
        const int64_t period = (capture_recording_now_ns() - origin) * fps / kNanosPerSecond;
        if (period >= next_period && !capture_paused()) {
            next_period = period + 1;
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
        }
        sleep_until_recorded(next_period * kNanosPerSecond / fps);
        if (!is_recording.load(std::memory_order_relaxed))
            return nullptr;
    }
}
