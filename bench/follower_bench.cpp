// The clock follower's quality and cost, on a model of a sound device whose
// clock is off: a 1 kHz tone at -6 dBFS in the left channel and a 7 Hz pilot
// in the right (its phase tells where each moment of the device's sound lies
// in the track, without the 1 ms ambiguity of the tone's), captured at the
// device's rate, handed over in chunks, read up to 3 ms late and stamped as
// the audio worker stamps them, laid into an SoundTimeline.
//
//   build/bench/follower_bench OUTDIR SECONDS PPM [CHUNK]
//   /usr/bin/python3 bench/follower_quality.py --reference OUTDIR/reference.raw OUTDIR/track.raw
//
// Standard output: the timeline's CPU time per second of sound, its jumps,
// and the track's offset from the device's capture times at every minute
// (mean over the minute's last ten seconds). The track goes to track.raw, and
// the device's own samples, as a recorder on its clock gets them, to
// reference.raw.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "sound_timeline.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBlock = 1024;
constexpr double kTone = 1000.0, kPilot = 7.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr int64_t kNs = 1000000000;
constexpr int64_t kOrigin = 5000 * kNs;

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sample_at(int64_t n, int16_t *frame)
{
    const double t = static_cast<double>(n) / kRate;
    frame[0] = static_cast<int16_t>(std::lround(16384 * std::sin(kTwoPi * kTone * t)));
    frame[1] = static_cast<int16_t>(std::lround(16384 * std::sin(kTwoPi * kPilot * t)));
}

bool write_raw(const std::string &path, const std::vector<int16_t> &samples)
{
    FILE *f = fopen(path.c_str(), "wb");
    const bool ok = f && fwrite(samples.data(), sizeof(int16_t), samples.size(), f) == samples.size();
    if (f)
        fclose(f);
    return ok;
}

// The track's lag behind the device's capture times, in ms, over `frames`
// frames from `first`: from the pilot's phase against the phase it had when
// captured (the device's frame n, captured at n / (rate * speed)).
double offset_ms(const std::vector<int16_t> &track, int64_t first, int64_t frames, double speed)
{
    double re = 0, im = 0;
    for (int64_t f = first; f < first + frames; ++f) {
        const double heard = kTwoPi * kPilot * speed * static_cast<double>(f) / kRate;
        const double s = track[static_cast<size_t>(f * kChannels + 1)];
        re += s * std::cos(heard);
        im += s * std::sin(heard);
    }
    // s = sin(heard - lag): its correlation with sin and cos of `heard` gives the lag.
    return std::atan2(-re, im) / (kTwoPi * kPilot * speed) * 1000;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUTDIR SECONDS PPM [CHUNK]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const double seconds = atof(argv[2]);
    const double speed = 1.0 + atof(argv[3]) * 1e-6;
    const int chunk = argc > 4 ? atoi(argv[4]) : kBlock;
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> late(0, 3000000);

    SoundTimeline timeline(kRate, kChannels, kOrigin);
    std::vector<int16_t> track, reference, block;
    const auto device_frames = static_cast<int64_t>(seconds * kRate * speed);
    track.reserve(static_cast<size_t>(seconds * kRate * kChannels) + 1024);
    double cpu = 0;
    for (int64_t read = 0; read + chunk <= device_frames; read += chunk) {
        block.resize(static_cast<size_t>(chunk) * kChannels);
        for (int64_t n = 0; n < chunk; ++n)
            sample_at(read + n, &block[static_cast<size_t>(n * kChannels)]);
        reference.insert(reference.end(), block.begin(), block.end());
        // Readable once its last frame is captured, read a little later;
        // stamped as the read time less what it holds.
        const auto ready = static_cast<int64_t>(static_cast<double>(read + chunk) * kNs / (kRate * speed));
        const int64_t stamp = ready + late(random) - static_cast<int64_t>(chunk) * kNs / kRate;
        const double before = thread_seconds();
        timeline.add_block(block.data(), chunk, kOrigin + stamp);
        timeline.take(track, 1 << 20);
        cpu += thread_seconds() - before;
    }
    const double before = thread_seconds();
    timeline.finish(kOrigin + static_cast<int64_t>(seconds * kNs));
    timeline.take(track, 1 << 30);
    cpu += thread_seconds() - before;

    const SoundTimelineStats &s = timeline.stats();
    printf("cost: %.3f%% of one core (%.3f ms per second of sound)\n", cpu / seconds * 100, cpu / seconds * 1000);
    printf("jumps: %lld gaps, %lld drops; %+.1f ms made good by resampling\n", static_cast<long long>(s.gaps),
           static_cast<long long>(s.drops), static_cast<double>(s.stretched_frames) * 1000 / kRate);
    const int64_t frames = static_cast<int64_t>(track.size()) / kChannels;
    for (int64_t minute = 1; minute * 60 * kRate <= frames; ++minute)
        printf("offset at %lld min: %+.3f ms\n", static_cast<long long>(minute),
               offset_ms(track, (minute * 60 - 10) * kRate, 10 * kRate, speed));
    if (frames >= 20 * kRate && frames % (60 * kRate) != 0)
        printf("offset at the end: %+.3f ms\n", offset_ms(track, frames - 10 * kRate, 10 * kRate, speed));
    if (!write_raw(dir + "/track.raw", track) || !write_raw(dir + "/reference.raw", reference)) {
        fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
