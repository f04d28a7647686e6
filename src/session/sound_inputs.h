#pragma once

// The sound inputs as a worker reads them: the microphone and the desktop's
// sound behind one reader each, and their meters. Both the sound worker of a
// recording and the sound check read them this way; neither calls GTK.

#include <cstdint>
#include <vector>

#include <atomic>

#include "level_meter.h"
#include "sound_gain.h"
#include "sound_tracks.h"

struct AudioContext;
struct DesktopSoundContext;

// The meter of each input, whichever worker reads it.
struct SoundMeters {
    SoundLevelMeter microphone;
    SoundLevelMeter desktop;
};

// One opened input.
struct SoundInputReader {
    const char *name;  // in messages, after "the"
    int (*read)(void *device, void *buffer, int size, int timeout_ms, int64_t *first_frame_ns);
    const char *(*error_text)(int error);
    void *device;
    SoundLevelMeter *meter;
    const std::atomic<double> *volume_db;  // the user's volume, in dB; null: as it comes
    bool gone = false;                     // failed for good, or never opened
    int64_t last_delivery = 0;             // when it last handed over sound
    SoundGain gain{};
};

// The reader of the input `kind`, whose device is `microphone` or `desktop`
// (gone when that is null), with its meter and volume; `now_ns` stands for
// its last delivery.
SoundInputReader sound_input_reader(SoundInputKind kind, AudioContext *microphone, DesktopSoundContext *desktop,
                                    SoundMeters &meters, const std::atomic<double> *volume_db, int64_t now_ns);

// The microphone when the user chose one of the sound server's sources:
// read as the desktop's sound is, measured as the microphone.
SoundInputReader microphone_source_reader(DesktopSoundContext *source, SoundMeters &meters,
                                          const std::atomic<double> *volume_db, int64_t now_ns);

// The inputs among these that are open (non-null), microphone first, each
// with its meter and its volume of `volume_db` (by SoundInputKind).
std::vector<SoundInputReader> sound_input_readers(AudioContext *microphone, DesktopSoundContext *desktop,
                                                  SoundMeters &meters, const std::atomic<double> *volume_db,
                                                  int64_t now_ns);

// One read of an input into `block`, waiting at most `wait_ms`: the frames
// read, each measured by its meter as the recording gets it, 0 when none came,
// negative once the input is gone (as its read says). `*captured_ns`: when
// the first frame was captured.
int read_sound_input(SoundInputReader &in, std::vector<int16_t> &block, int wait_ms, int64_t *captured_ns);

// One turn over the inputs: one read of the first that still works, waiting
// up to `wait_ms`, which paces the reader; everything the others hold,
// without waiting. Each block read (into `block`) goes to
// take(input index, frames, capture time); an input whose read fails for good
// is marked gone and given to lost(input, error). Whether any sound came.
template <typename Take, typename Lost>
bool read_sound_inputs(std::vector<SoundInputReader> &inputs, std::vector<int16_t> &block, int wait_ms, Take take,
                       Lost lost)
{
    bool came = false, paced = false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        SoundInputReader &in = inputs[i];
        if (in.gone)
            continue;
        int64_t captured = 0;
        int frames = read_sound_input(in, block, paced ? 0 : wait_ms, &captured);
        came = came || frames > 0;
        for (; frames > 0; frames = paced ? read_sound_input(in, block, 0, &captured) : 0)
            take(static_cast<int>(i), frames, captured);
        paced = true;
        if (frames < 0) {
            in.gone = true;
            lost(in, frames);
        }
    }
    return came;
}
