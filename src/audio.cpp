#include "audio.h"

AudioContext *audio_init(void) { return nullptr; }
int audio_start(AudioContext *) { return -1; }
int audio_stop(AudioContext *) { return -1; }
void audio_set_capture(AudioContext *, int) {}
int audio_capture(AudioContext *, void *, int) { return -1; }
void audio_cleanup(AudioContext *) {}
