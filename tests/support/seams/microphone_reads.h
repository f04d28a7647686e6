#pragma once

// A blocking read of the microphone, for the tests: the sound worker reads
// with a timeout (audio_capture_timed) so that it can look at its other
// input and the stop between reads.

#include "audio.h"

// Fills `buffer` with `size` bytes of whole frames, a read at a time, looking
// between reads whether the device has been stopped. The frame count, or the
// negative error of the read that failed (-1 for no record, no buffer, or a
// stopped device).
int audio_capture(AudioContext *ctx, void *buffer, int size);
