#pragma once

#include <cstdint>

// The desktop's sound: what the sound server plays on its default output,
// captured from that output's monitor (`@DEFAULT_MONITOR@`, which PulseAudio
// and PipeWire's PulseAudio service both offer) through libpulse, as
// interleaved signed 16-bit stereo at 44100 frames per second.
//
// The server hands its sound over on a thread of libpulse's own; the reader
// takes it from there with a wait of its choosing, so that a server that stops
// answering never holds the reader up for longer than that. Each block comes
// with the CLOCK_MONOTONIC time at which its first frame was captured: when
// the output plays it, which may be a little after the block is read, or
// long before it (the stream is kept open between recordings, and what it
// holds then is the last seconds' sound, each frame stamped when it is heard).
//
// desktop_sound_init, _start, _stop, _set_capture and _cleanup run on the main
// thread, desktop_sound_capture_timed on one reader thread.

struct DesktopSoundContext;

// Why the desktop's sound cannot be recorded.
enum class DesktopSoundFailure {
    no_server,   // no sound server answers
    no_monitor,  // the server has no monitor of its output to record, or refused it
};

// Connects to the sound server and opens a capture stream on the monitor of
// its default output. Null when that fails: the reason in `*failure` (when
// given), and a message on standard error.
DesktopSoundContext *desktop_sound_init(DesktopSoundFailure *failure);

// The same for any source of the server, named as the server names it (a
// microphone, or another output's monitor), in a stream that the server's
// mixer shows as `stream_name`. A source that does not exist fails as
// DesktopSoundFailure::no_monitor.
DesktopSoundContext *sound_source_init(const char *source, const char *stream_name, DesktopSoundFailure *failure);

// Whether a sound server answers at all: what a microphone behind the sound
// server (ALSA's "default" on a desktop) that cannot be opened lacks.
bool desktop_sound_server_answers();

int desktop_sound_start(DesktopSoundContext *ctx);
int desktop_sound_stop(DesktopSoundContext *ctx);

// The user's capture switch, as audio_set_capture: muted sound is handed on as
// silence of its own length, and nothing captured while muted is heard later.
void desktop_sound_set_capture(DesktopSoundContext *ctx, int enabled);

// One read of what the server has handed over, at most `size` bytes of whole
// frames, waiting at most `timeout_ms` for it: the number of frames, 0 when
// nothing came in time, -1 when the context is null or not running, or a
// negative libpulse error code once the server or the stream is gone (for
// desktop_sound_error_text). With frames read, `*first_frame_ns` is the
// CLOCK_MONOTONIC time, in nanoseconds, at which the first of them was captured.
int desktop_sound_capture_timed(DesktopSoundContext *ctx, void *buffer, int size, int timeout_ms,
                                int64_t *first_frame_ns);

// Whether the server or the stream is gone (or the context is null): a
// context kept open between recordings is opened afresh then.
bool desktop_sound_lost(DesktopSoundContext *ctx);

// The text of an error that desktop_sound_capture_timed returned.
const char *desktop_sound_error_text(int error);

void desktop_sound_cleanup(DesktopSoundContext *ctx);
