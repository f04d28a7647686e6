#pragma once

// The audio worker of a recording: reads blocks of samples from the capture
// device and hands each to the encoder, until is_recording is cleared. It
// borrows audio_ctx and enc_ctx, ends at once when audio_ctx is null (no
// capture device: the recording carries video only) and never calls GTK.

// Start routine of the audio worker; the argument is not used. Returns null.
void *audio_thread_func(void *arg);
