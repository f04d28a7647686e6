/*
 * Makes sine tones and measures them. make_tone writes the same sine into every channel; goertzel
 * finds the power at a single frequency, and both tone_power overloads hand it their samples with
 * the scale and stride that fit them. dominant_frequency repeats the float measurement over a
 * range of frequencies. Nothing is kept between calls.
 */
#include "tone.h"

#include <cmath>

namespace testsupport {

std::vector<int16_t> make_tone(double frequency, int sample_rate, int channels, size_t frames, double amplitude)
{
    std::vector<int16_t> out(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        // The phase comes from the index instead of a running sum, so rounding errors do not build
        // up. An amplitude of 0.5 peaks at 0.5 x 32767 = 16383.5, rounded to 16384.
        double v = amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / sample_rate);
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lround(v * 32767.0));
    }
    return out;
}

namespace {

template <typename Sample>
double goertzel(const Sample *samples, size_t frames, size_t stride, double scale, double frequency, int sample_rate)
{
    if (frames == 0)
        return 0.0;
    double w = 2.0 * M_PI * frequency / sample_rate;
    double coeff = 2.0 * std::cos(w), s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        double s0 = static_cast<double>(samples[i * stride]) * scale + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Takes the length out of the result: a sine of amplitude 1 gives about (frames / 2) squared,
    // which divided by frames squared is 0.25.
    return power / (static_cast<double>(frames) * static_cast<double>(frames));
}

}  // namespace

double tone_power(const int16_t *samples, size_t frames, int channels, int channel, double frequency, int sample_rate)
{
    // Starts at the channel's first sample and steps over the other channels; 1/32768 brings the
    // samples to full-scale units.
    return goertzel(samples + channel, frames, static_cast<size_t>(channels), 1.0 / 32768.0, frequency, sample_rate);
}

double tone_power(const float *samples, size_t frames, double frequency, int sample_rate)
{
    return goertzel(samples, frames, 1, 1.0, frequency, sample_rate);
}

double rms(const int16_t *samples, size_t frames, int channels, int channel)
{
    if (frames == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        double v = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)] / 32768.0;
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(frames));
}

double dominant_frequency(const float *samples, size_t frames, int sample_rate, double lo, double hi)
{
    // Below every real power, so the first frequency is taken even for silence, which gives lo; on
    // a tie the lower frequency stays.
    double best = lo, best_power = -1.0;
    for (double f = lo; f <= hi; f += 1.0) {
        double p = tone_power(samples, frames, f, sample_rate);
        if (p > best_power) {
            best_power = p;
            best = f;
        }
    }
    return best;
}

}  // namespace testsupport
