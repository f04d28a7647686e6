/*
 * Scales samples in place by a factor that moves linearly from where the last block ended to the
 * one `db` asks for.
 */
#include "sound_gain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

void SoundGain::apply(int16_t *samples, int frames, int channels, double db)
{
    const double target = std::pow(10.0, std::clamp(db, kVolumeMinDb, kVolumeMaxDb) / 20.0);
    if (frames <= 0)
        return;
    // Both must be 1: a return to 0 dB from a lower factor still has to ramp up.
    if (target == 1.0 && factor_ == 1.0)
        return;
    const double step = (target - factor_) / frames;
    for (int f = 0; f < frames; ++f) {
        // From 1.0 to 0.5 over 4 frames: 0.875, 0.75, 0.625, 0.5. The channels of a frame share
        // one factor.
        const double factor = factor_ + step * (f + 1);
        for (int c = 0; c < channels; ++c) {
            int16_t &sample = samples[static_cast<ptrdiff_t>(f) * channels + c];
            sample = static_cast<int16_t>(std::clamp(std::lround(sample * factor),
                                                     static_cast<long>(std::numeric_limits<int16_t>::min()),
                                                     static_cast<long>(std::numeric_limits<int16_t>::max())));
        }
    }
    factor_ = target;
}
