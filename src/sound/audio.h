#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>

#include "mute_gate.h"

// The ALSA capture stream of one recording.
struct AudioContext {
    snd_pcm_t *pcm;                    // the opened capture stream
    std::atomic<int> is_running;       // reads are served only while set
    int sample_rate;                   // 44100
    int channels;                      // 2
    std::atomic<int> capture_enabled;  // the user's capture switch, turned through mute_gate
    MuteGate mute_gate{capture_enabled};
    int failure;  // reader only: the error of a device that could not be recovered
};

AudioContext *audio_init(void);
int audio_start(AudioContext *ctx);
int audio_stop(AudioContext *ctx);
void audio_set_capture(AudioContext *ctx, int enabled);
// One read of what the device has, at most `size` bytes of whole frames,
// waiting at most `timeout_ms` for it: the frame count, 0 when nothing came in
// time, or a negative error (-1 for no record, no buffer or a stopped device). With frames read, `*first_frame_ns` is the
// CLOCK_MONOTONIC time, in nanoseconds, at which the first of them was captured.
int audio_capture_timed(AudioContext *ctx, void *buffer, int size, int timeout_ms, int64_t *first_frame_ns);
void audio_cleanup(AudioContext *ctx);
