/*
 * Puts the microphone and the desktop's sound behind one kind of reader, so that a worker can read
 * both in the same loop. Building a reader ties a device to its read function, error text, meter
 * and volume. Reading a block then applies the volume, measures the result and notes when the
 * delivery came.
 */
#include "sound_inputs.h"

#include <alsa/asoundlib.h>

#include "audio.h"
#include "clock.h"
#include "desktop_sound.h"
#include "settings.h"

namespace {

int read_microphone(void *device, void *buffer, int size, int timeout_ms, int64_t *first_frame_ns)
{
    return audio_capture_timed(static_cast<AudioContext *>(device), buffer, size, timeout_ms, first_frame_ns);
}

int read_desktop_sound(void *device, void *buffer, int size, int timeout_ms, int64_t *first_frame_ns)
{
    return desktop_sound_capture_timed(static_cast<DesktopSoundContext *>(device), buffer, size, timeout_ms,
                                       first_frame_ns);
}

// The samples of a block as the recording gets them, and measured there: the
// volume goes on first, so that the mix, the meters and whatever else looks
// at the block from here on take the input as the user set it.
void take_block(SoundInputReader &in, int16_t *samples, int frames, int64_t captured_ns)
{
    // Without a volume the samples stay as captured. The volume is loaded once per block, so a
    // change takes effect from the next block on.
    if (in.volume_db)
        in.gain.apply(samples, frames, kSoundTrackChannels, in.volume_db->load(std::memory_order_relaxed));
    in.meter->add(samples, frames, kSoundTrackChannels, captured_ns);
}

}  // namespace

SoundInputReader sound_input_reader(SoundInputKind kind, AudioContext *microphone, DesktopSoundContext *desktop,
                                    SoundMeters &meters, const std::atomic<double> *volume_db, int64_t now_ns)
{
    if (kind == SoundInputKind::microphone)
        return {"microphone",       read_microphone, snd_strerror, microphone,
                &meters.microphone, volume_db,       !microphone,  now_ns};
    return {
        "desktop sound", read_desktop_sound, desktop_sound_error_text, desktop, &meters.desktop, volume_db, !desktop,
        now_ns};
}

SoundInputReader microphone_source_reader(DesktopSoundContext *source, SoundMeters &meters,
                                          const std::atomic<double> *volume_db, int64_t now_ns)
{
    // Built as the desktop kind because the source is read through the desktop sound functions;
    // name and meter are then replaced, or its level would move the desktop's meter.
    SoundInputReader in = sound_input_reader(SoundInputKind::desktop, nullptr, source, meters, volume_db, now_ns);
    in.name = "microphone";
    in.meter = &meters.microphone;
    return in;
}

std::vector<SoundInputReader> sound_input_readers(AudioContext *microphone, DesktopSoundContext *desktop,
                                                  SoundMeters &meters, const std::atomic<double> *volume_db,
                                                  int64_t now_ns)
{
    std::vector<SoundInputReader> inputs;
    for (SoundInputKind kind : {SoundInputKind::microphone, SoundInputKind::desktop}) {
        // Here `volume_db` is an array indexed by kind, while the functions for a single reader
        // take a pointer to one volume.
        SoundInputReader in =
            sound_input_reader(kind, microphone, desktop, meters, &volume_db[static_cast<int>(kind)], now_ns);
        if (!in.gone)
            inputs.push_back(in);
    }
    return inputs;
}

int read_sound_input(SoundInputReader &in, std::vector<int16_t> &block, int wait_ms, int64_t *captured_ns)
{
    // The size goes in as bytes but the result counts frames: a block of 2048 samples is offered
    // as 4096 bytes.
    const int frames =
        in.read(in.device, block.data(), static_cast<int>(block.size() * sizeof(int16_t)), wait_ms, captured_ns);
    // Zero or a negative result goes back to the caller unchanged, with the meter and
    // `last_delivery` untouched.
    if (frames > 0) {
        take_block(in, block.data(), frames, *captured_ns);
        in.last_delivery = monotonic_now_ns();
    }
    return frames;
}
