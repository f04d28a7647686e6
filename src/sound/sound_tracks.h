#pragma once

#include <vector>

#include "settings.h"

// The sound inputs of a recording, in the order in which the sound worker
// reads them and the mix numbers its sources.
enum class SoundInputKind { microphone, desktop };

// One sound track of the file: the inputs mixed into it, one bit per place
// in `inputs` of its SoundTrackPlan, and its title.
struct SoundTrack {
    unsigned sources;
    const char *title;
};

// The inputs a recording reads and the tracks it writes, as the user chose
// them. Tracks other than the mix are made only when both inputs are
// recorded; the first track is the default one.
struct SoundTrackPlan {
    std::vector<SoundInputKind> inputs;
    std::vector<SoundTrack> tracks;
};

SoundTrackPlan sound_track_plan(SoundInput input, SoundTracks tracks);
