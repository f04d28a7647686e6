#include "tone.h"

#include <cmath>

namespace testsupport {

std::vector<int16_t> make_tone(double frequency, int sample_rate, int channels, size_t frames, double amplitude)
{
    std::vector<int16_t> out(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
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
    return power / (static_cast<double>(frames) * static_cast<double>(frames));
}

}  // namespace

double tone_power(const int16_t *samples, size_t frames, int channels, int channel, double frequency, int sample_rate)
{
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

std::vector<double> pitch_cents(const int16_t *samples, size_t frames, int channels, double frequency, int sample_rate)
{
    // Five periods per step, so that the sum frequency cancels in each.
    const auto step = static_cast<size_t>(std::lround(sample_rate * 5 / frequency));
    const auto stride = static_cast<size_t>(channels);
    std::vector<double> phase;
    for (size_t first = 0; first + step <= frames; first += step) {
        double re = 0, im = 0;
        for (size_t n = first; n < first + step; ++n) {
            const double angle = 2 * M_PI * frequency * static_cast<double>(n) / sample_rate;
            re += samples[n * stride] * std::cos(angle);
            im -= samples[n * stride] * std::sin(angle);
        }
        double p = std::atan2(im, re);
        if (!phase.empty())
            p += 2 * M_PI * std::round((phase.back() - p) / (2 * M_PI));
        phase.push_back(p);
    }
    const size_t per_window = static_cast<size_t>(std::lround(0.1 * sample_rate / static_cast<double>(step)));
    const double dt = static_cast<double>(step) / sample_rate;
    std::vector<double> cents;
    for (size_t w = 0; w + per_window <= phase.size(); w += per_window) {
        double st = 0, sp = 0, stt = 0, stp = 0;
        for (size_t k = 0; k < per_window; ++k) {
            const double t = static_cast<double>(k) * dt;
            st += t, sp += phase[w + k], stt += t * t, stp += t * phase[w + k];
        }
        const double n = static_cast<double>(per_window);
        const double slope = (n * stp - st * sp) / (n * stt - st * st);
        cents.push_back(1200 * std::log2((frequency + slope / (2 * M_PI)) / frequency));
    }
    return cents;
}

}  // namespace testsupport
