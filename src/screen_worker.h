#pragma once

#include <cstdint>

// The screen worker of a recording: grabs the recorder's area once per frame
// period, on a grid that runs from the recording's origin (capture_clock.h),
// and hands each frame to the encoder, until is_recording is cleared. It
// borrows rec_ctx and enc_ctx and never calls GTK.

// The thread argument that carries the frame rate to the worker.
inline void *screen_worker_argument(int fps)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(fps));
}

// Start routine of the screen worker, given screen_worker_argument(fps), the
// rate the encoder was opened with. Returns null.
void *record_thread_func(void *arg);
