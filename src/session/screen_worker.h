#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recorder.h"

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
//
// While the source cannot be grabbed as it was, the frames go on at every
// period: the recorder's last picture while the window is hidden or the grab
// is refused, black beyond the edge of a shrunk screen. Once the window has
// closed or the monitor has gone, the worker grabs no more and says so.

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

// For the status line, main thread: what the running recording's source
// meets while it cannot be grabbed as it was (a hidden window, a shrunk
// screen, refused grabs), to be added to the line; empty otherwise. Each kind
// is written on standard error too, once per recording, when it first comes.
std::string screen_worker_source_notice();

// How the running recording's source ended: the window closed or the monitor
// went (`trouble`, none while it lasts), at `at_seconds` into the recording.
struct SourceEnd {
    SourceTrouble trouble = SourceTrouble::none;
    int at_seconds = 0;
};
SourceEnd screen_worker_source_end();

// Main thread, while no screen worker runs: `callback` runs on the screen
// worker when the source has ended, once per recording; it must not call GTK.
void screen_worker_when_source_ends(void (*callback)());

// For the status line, main thread: while the running recording keeps fewer
// than 95% of its frames (over the last few seconds), appends to `text`, a
// string in a buffer of `size` bytes, a line that says how many frames per
// second it keeps and what to do about it.
void append_frame_rate_warning(char *text, size_t size);
