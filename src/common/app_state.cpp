/*
 * Defines the shared globals in their idle state: null pointers, cleared flags and zeroed thread
 * handles, as they stand before anything has been started.
 */
#include "app_state.h"

GuiContext *gui = nullptr;
RecorderContext *rec_ctx = nullptr;
EncoderContext *enc_ctx = nullptr;
AudioContext *audio_ctx = nullptr;
DesktopSoundContext *desktop_sound_ctx = nullptr;
DesktopSoundContext *microphone_source_ctx = nullptr;
std::atomic<int> is_recording{0};
time_t recording_start_time = 0;
pthread_t record_thread{};
pthread_t audio_thread{};
pthread_t webcam_thread{};
std::atomic<int> camera_running{0};
std::atomic<int> camera_thread_running{0};
std::atomic<int> g_debug{0};
