#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "capture_clock.h"
#include "frame_rate_watch.h"
#include "source_watch.h"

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

class VideoEncoding;

// What the screen worker of one recording shares with the main thread. The
// recording owns it and hands it to the worker as the thread's argument.
struct ScreenWorker {
    // --- set by the main thread before it creates the worker
    int fps = 1;                          // the rate the encoder was opened with
    const CaptureClock *clock = nullptr;  // the recording's
    // Runs on the worker, once, when the source has ended; must not call GTK.
    void (*source_ended)() = nullptr;

    // --- counted by the worker, read by the status line (it locks itself)
    FrameRateWatch frame_rate_watch;
    SourceWatch source_watch;  // what the source meets, and how it ended

    // --- the worker's encoding while the worker runs, null otherwise, for a
    // stop that finds the worker parked for good on its broken connection
    std::atomic<VideoEncoding *> running_encoding{nullptr};
};

// Start routine of the screen worker, given its ScreenWorker. Returns null.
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
void screen_worker_finish_encoding_after_park(ScreenWorker &worker);

// For the status line, main thread: while the running recording keeps fewer
// than 95% of its frames (over the last few seconds), appends to `text`, a
// string in a buffer of `size` bytes, a line that says how many frames per
// second it keeps and what to do about it.
void append_frame_rate_warning(const ScreenWorker &worker, char *text, size_t size);
