#pragma once

#include <pthread.h>

#include <atomic>
#include <ctime>

struct AudioContext;
struct DesktopSoundContext;
struct EncoderContext;
struct GuiContext;
struct RecorderContext;

// The program's global state. Everything is written on the main thread only,
// except camera_thread_running, which the webcam worker writes. The capture
// workers borrow the recording's objects through these pointers, which do not
// change while the workers run; the flags are polled across threads, and
// relaxed order is enough for them, since creating and joining a thread
// orders everything else.

extern GuiContext *gui;  // the control window, from gui_init until gui_cleanup

// The running recording's objects; null when none runs (audio_ctx, the
// microphone, also when that input was not chosen or could not be opened).
// desktop_sound_ctx, the desktop's sound, is open while that input is chosen,
// between recordings too (on_audio_input_changed), and null otherwise.
extern RecorderContext *rec_ctx;
extern EncoderContext *enc_ctx;
extern AudioContext *audio_ctx;
extern DesktopSoundContext *desktop_sound_ctx;
// The microphone when the user chose one of the sound server's sources by
// name, for the running recording only; audio_ctx is then null.
extern DesktopSoundContext *microphone_source_ctx;
extern std::atomic<int> is_recording;  // a recording runs; cleared to end both capture workers
extern time_t recording_start_time;    // wall-clock second of the start, for the status line

extern pthread_t record_thread;  // the screen worker
extern pthread_t audio_thread;   // the sound worker
extern pthread_t webcam_thread;  // the webcam worker

extern std::atomic<int> camera_running;         // the preview is asked to run
extern std::atomic<int> camera_thread_running;  // the webcam worker is alive
extern std::atomic<int> g_debug;                // write the "[DEBUG]" lines
