#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Interleaved signed 16-bit samples of a sine tone.
std::vector<int16_t> make_tone(double frequency, int sample_rate, int channels, size_t frames, double amplitude = 0.5);

// Relative power of `frequency` in one channel of interleaved samples (Goertzel),
// normalised so that a full-scale sine at that frequency gives about 0.25.
double tone_power(const int16_t *samples, size_t frames, int channels, int channel, double frequency, int sample_rate);
double tone_power(const float *samples, size_t frames, double frequency, int sample_rate);

// Root mean square of one channel, in full-scale units (0 .. 1).
double rms(const int16_t *samples, size_t frames, int channels, int channel);

// The frequency with most power between lo and hi Hz, searched in 1 Hz steps.
double dominant_frequency(const float *samples, size_t frames, int sample_rate, double lo, double hi);

}  // namespace testsupport
