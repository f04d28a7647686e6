#pragma once

#include <cstdint>

#include "settings.h"

// An input's volume, applied to its blocks as they are read, before they are
// mixed (and before their levels are measured). A change goes in as a ramp
// across one block rather than as a step, which would click. Samples pushed
// past full scale are clipped.
class SoundGain {
public:
    // Brings `frames` interleaved frames of `channels` samples to `db`
    // (held within kVolumeMinDb and kVolumeMaxDb).
    void apply(int16_t *samples, int frames, int channels, double db);

private:
    double factor_ = 1.0;  // where the last block ended
};
