// The resamplers that could follow a sound source whose clock is not the
// recording's, compared on the same task: a 1 kHz tone at -6 dBFS from a
// source whose clock is off by a given amount, turned back to the
// recording's rate with a ratio that moves a little every 10 ms, as a control
// loop on noisy capture times moves it. Each candidate's output goes to a raw
// file (interleaved s16 stereo, 44100 Hz) for bench/follower_quality.py, and
// its cost, in thread CPU time per second of sound, to standard output:
//
//   build/bench/resampler_bench OUTDIR [SECONDS] [PPM] [WANDER_PPM]
//   /usr/bin/python3 bench/follower_quality.py OUTDIR/*.raw
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBlockFrames = 441;
constexpr double kTwoPi = 6.283185307179586;

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One candidate: takes `frames` input frames and the output/input ratio in
// force for them, appends what comes out.
using Step = std::function<void(const float *in, int frames, double ratio, std::vector<float> &out)>;

struct Candidate {
    std::string name;
    std::function<Step()> make;
};

Step swr_step(int filter_size, int phase_shift)
{
    SwrContext *raw = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kRate, &stereo, AV_SAMPLE_FMT_FLT, kRate, 0, nullptr);
    av_opt_set_int(raw, "filter_size", filter_size, 0);
    av_opt_set_int(raw, "phase_shift", phase_shift, 0);
    av_opt_set_int(raw, "linear_interp", 1, 0);
    swr_init(raw);
    std::shared_ptr<SwrContext> swr(raw, [](SwrContext *s) { swr_free(&s); });
    // Compensation over a long distance gives a ratio that holds until the next call.
    constexpr int kDistance = kRate * 10;
    return [swr](const float *in, int frames, double ratio, std::vector<float> &out) {
        const int delta = static_cast<int>(std::lround((ratio - 1.0) * kDistance));
        swr_set_compensation(swr.get(), delta, kDistance);
        const int room = frames * 2 + 64;
        const size_t first = out.size();
        out.resize(first + static_cast<size_t>(room) * kChannels);
        uint8_t *dst = reinterpret_cast<uint8_t *>(out.data() + first);
        const uint8_t *src = reinterpret_cast<const uint8_t *>(in);
        const int got = swr_convert(swr.get(), &dst, room, &src, frames);
        out.resize(first + static_cast<size_t>(std::max(got, 0)) * kChannels);
    };
}

Step soxr_step(unsigned long quality)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(quality, SOXR_VR);
    // Variable-rate soxr takes the largest input/output ratio it will see as its rates.
    std::shared_ptr<soxr> s(soxr_create(2.0, 1.0, kChannels, &error, &io, &q, nullptr), soxr_delete);
    if (error)
        fprintf(stderr, "soxr: %s\n", error);
    soxr_set_io_ratio(s.get(), 1.0, 0);
    return [s](const float *in, int frames, double ratio, std::vector<float> &out) {
        soxr_set_io_ratio(s.get(), 1.0 / ratio, static_cast<size_t>(frames));
        const size_t room = static_cast<size_t>(frames) * 2 + 64;
        const size_t first = out.size();
        out.resize(first + room * kChannels);
        size_t done = 0, got = 0;
        soxr_process(s.get(), in, static_cast<size_t>(frames), &done, out.data() + first, room, &got);
        out.resize(first + got * kChannels);
    };
}

Step speex_step(int quality)
{
    int error = 0;
    std::shared_ptr<SpeexResamplerState> s(speex_resampler_init(kChannels, kRate, kRate, quality, &error),
                                           speex_resampler_destroy);
    speex_resampler_skip_zeros(s.get());
    return [s](const float *in, int frames, double ratio, std::vector<float> &out) {
        // The ratio as a fraction in millionths, as sound servers give it.
        constexpr spx_uint32_t kDen = 1000000;
        const auto num = static_cast<spx_uint32_t>(std::lround(kDen / ratio));
        speex_resampler_set_rate_frac(s.get(), num, kDen, kRate, kRate);
        auto in_len = static_cast<spx_uint32_t>(frames);
        auto out_len = static_cast<spx_uint32_t>(frames * 2 + 64);
        const size_t first = out.size();
        out.resize(first + out_len * kChannels);
        speex_resampler_process_interleaved_float(s.get(), in, &in_len, out.data() + first, &out_len);
        out.resize(first + out_len * kChannels);
    };
}

// The ratio a control loop asks for over time: the source's clock made good,
// with a wander of a few ppm from block to block (noise in the measured
// offset that the loop's gain lets through).
std::vector<double> ratio_path(int blocks, double ppm, double wander_ppm)
{
    std::mt19937 random(7);
    std::normal_distribution<double> wander(0.0, wander_ppm * 1e-6);
    std::vector<double> ratios(static_cast<size_t>(blocks));
    const double target = 1.0 / (1.0 + ppm * 1e-6);
    double r = 1.0;
    for (double &x : ratios) {
        r += (target - r) * 0.01 + wander(random);
        x = r;
    }
    return ratios;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTDIR [SECONDS] [PPM] [WANDER_PPM]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const double seconds = argc > 2 ? atof(argv[2]) : 60.0;
    const double ppm = argc > 3 ? atof(argv[3]) : 5000.0;
    const int blocks = static_cast<int>(seconds * kRate / kBlockFrames);
    std::vector<float> tone(static_cast<size_t>(blocks) * kBlockFrames * kChannels);
    for (size_t i = 0; i < tone.size() / kChannels; ++i)
        for (int c = 0; c < kChannels; ++c)
            tone[i * kChannels + static_cast<size_t>(c)] =
                static_cast<float>(0.5 * std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / kRate));
    const double wander_ppm = argc > 4 ? atof(argv[4]) : 3.0;
    const std::vector<double> ratios = ratio_path(blocks, ppm, wander_ppm);

    const std::vector<Candidate> candidates = {
        {"swr_default", [] { return swr_step(32, 10); }}, {"swr_64_12", [] { return swr_step(64, 12); }},
        {"soxr_hq", [] { return soxr_step(SOXR_HQ); }},   {"soxr_mq", [] { return soxr_step(SOXR_MQ); }},
        {"speex_3", [] { return speex_step(3); }},        {"speex_5", [] { return speex_step(5); }},
    };
    printf("%-12s %12s %14s\n", "resampler", "cpu_ms_per_s", "share_of_core");
    for (const Candidate &c : candidates) {
        Step step = c.make();
        std::vector<float> out;
        out.reserve(tone.size() * 11 / 10);
        const double before = thread_seconds();
        for (int b = 0; b < blocks; ++b)
            step(tone.data() + static_cast<size_t>(b) * kBlockFrames * kChannels, kBlockFrames,
                 ratios[static_cast<size_t>(b)], out);
        const double cpu = thread_seconds() - before;
        printf("%-12s %12.3f %13.4f%%\n", c.name.c_str(), cpu * 1000 / seconds, cpu / seconds * 100);
        std::vector<int16_t> pcm(out.size());
        for (size_t i = 0; i < out.size(); ++i)
            pcm[i] = static_cast<int16_t>(std::lround(std::clamp(out[i], -1.0f, 1.0f) * 32767.0f));
        const std::string path = dir + "/" + c.name + ".raw";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(pcm.data(), sizeof(int16_t), pcm.size(), f) != pcm.size()) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        fclose(f);
    }
    return 0;
}
