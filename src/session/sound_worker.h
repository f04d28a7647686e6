#pragma once

// The sound worker of a recording: reads blocks of samples from the capture
// device and lays each into the sound track where the device captured it on
// the recording's clock (capture_clock.h), so that sound the device failed to
// deliver becomes silence at its place instead of moving all later sound
// forward. After the stop it reads on until the track reaches the end of the
// video (at most half a second longer). It borrows audio_ctx and enc_ctx,
// ends at once when audio_ctx is null (no capture device: the recording
// carries video only) and never calls GTK.

#include <atomic>

#include "capture_clock.h"

// What the sound worker of one recording shares with the main thread. The
// recording owns it and hands it to the worker as the thread's argument.
struct SoundWorker {
    // --- set by the main thread before it creates the worker
    const CaptureClock *clock = nullptr;  // the recording's

    // --- written by the worker, read by the status line: seconds into the
    // recording at which its sound was lost for good, or -1 while it comes
    std::atomic<int> sound_lost_at{-1};
};

// Start routine of the sound worker, given its SoundWorker. Returns null.
void *audio_thread_func(void *arg);
