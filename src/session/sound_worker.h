#pragma once

// The sound worker of a recording: reads blocks of samples from the capture
// device and lays each into the sound track where the device captured it on
// the recording's clock (capture_clock.h), so that sound the device failed to
// deliver becomes silence at its place instead of moving all later sound
// forward. After the stop it reads on until the track reaches the end of the
// video (at most half a second longer). It borrows audio_ctx and enc_ctx,
// ends at once when audio_ctx is null (no capture device: the recording
// carries video only) and never calls GTK.

// Start routine of the sound worker; the argument is not used. Returns null.
void *audio_thread_func(void *arg);

// Seconds into the running recording at which its capture device was lost
// for good, or -1 while it delivers. From any thread.
int sound_worker_sound_lost_at();
