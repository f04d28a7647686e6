#pragma once

#include <alsa/asoundlib.h>

#include <atomic>

// The ALSA capture stream of one recording.
struct AudioContext {
    snd_pcm_t *pcm;                     // the opened capture stream
    std::atomic<int> is_running;        // reads are served only while set
    int sample_rate;                    // 44100
    int channels;                       // 2
    std::atomic<int> capture_enabled;   // the user's capture switch
};

AudioContext *audio_init(void);
int audio_start(AudioContext *ctx);
int audio_stop(AudioContext *ctx);
void audio_set_capture(AudioContext *ctx, int enabled);
int audio_capture(AudioContext *ctx, void *buffer, int size);
void audio_cleanup(AudioContext *ctx);
