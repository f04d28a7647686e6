#pragma once

#include <cstddef>
#include <cstdint>

// The screen worker of a recording: grabs the recorder's area once per frame
// period, on a grid that runs from the recording's origin (capture_clock.h),
// until is_recording is cleared. It grabs and converts only: each picture is
// converted from the grabbed image straight into one of a few reused frames
// of the encoder's format and goes, with its period, to a thread of the
// worker's own that encodes it, so that a slow encode never delays a grab. A
// picture that finds every frame still waiting is dropped, and the previous
// one stays on screen for its period. The worker starts the
// encoding thread, and drains the queue and joins the thread before it
// returns: once record_thread is joined, every frame kept is in the encoder.
// It borrows rec_ctx and enc_ctx and never calls GTK.

// The thread argument that carries the frame rate to the worker.
inline void *screen_worker_argument(int fps)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(fps));
}

// Start routine of the screen worker, given screen_worker_argument(fps), the
// rate the encoder was opened with. Returns null.
void *record_thread_func(void *arg);

// Start routine of the encoding thread, which the screen worker starts with
// an argument of its own. Should it fail to start, the worker encodes each
// frame itself between its grabs.
void *video_encode_thread_func(void *arg);

// For the stop, main thread, once it has given up on a screen worker parked
// for good on its broken connection (display_loss.h): ends that worker's
// encoding thread as the worker's return would (what it queued is encoded)
// and joins it, so that the encoder can be finished. Nothing happens when no
// worker runs.
void screen_worker_finish_encoding_after_park();

// For the status line, main thread: while the running recording keeps fewer
// than 95% of its frames (over the last few seconds), appends to `text`, a
// string in a buffer of `size` bytes, a line that says how many frames per
// second it keeps and what to do about it.
void append_frame_rate_warning(char *text, size_t size);
