#pragma once

// The sound worker of a recording: reads blocks of samples from the capture
// device and lays each into the sound track where the device captured it on
// the recording's clock (capture_clock.h), so that sound the device failed to
// deliver becomes silence at its place instead of moving all later sound
// forward. After the stop it reads on until the track reaches the end of the
// video (at most half a second longer). It borrows audio_ctx and enc_ctx,
// ends at once when audio_ctx is null (no capture device: the recording
// carries video only, and the encoder is told so) and never calls GTK.

#include <atomic>

#include "capture_clock.h"
#include "sound_tracks.h"

struct SoundMeters;

// What the sound worker of one recording shares with the main thread. The
// recording owns it and hands it to the worker as the thread's argument.
struct SoundWorker {
    // --- set by the main thread before it creates the worker
    const CaptureClock *clock = nullptr;  // the recording's
    SoundMeters *meters = nullptr;        // what each input's meter is given, lent for the recording
    // The inputs read and the tracks handed to the encoder, one for each of
    // its sound tracks, in order. With a single track, an input that did not
    // open is left out of it; with several, it is silence in them.
    SoundTrackPlan plan;

    // --- written by the main thread at any time, read by the worker at each
    // block: the volume of each input in dB (by SoundInputKind)
    std::atomic<double> volume_db[2] = {0.0, 0.0};

    // --- written by the worker, read by the status line: seconds into the
    // recording at which its sound was lost for good, or -1 while it comes
    std::atomic<int> sound_lost_at{-1};
};

// Start routine of the sound worker, given its SoundWorker. Returns null.
void *audio_thread_func(void *arg);
