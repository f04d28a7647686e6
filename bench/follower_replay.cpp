// The clock follower on capture times a real device gave: each line of
// STAMPS is one block, "FRAMES CAPTURE_NS" (the capture time of its first
// frame from the recording's origin), as the sound worker hands blocks to
// SoundTimeline::add_block. The blocks are filled with a 1 kHz tone by frame
// index, laid into a timeline, and the track's pitch is measured in every
// 100 ms window: printed is the worst window against the median, from
// 0.5, 1, 2, 5 and 10 s on.
//
//   build/bench/follower_replay STAMPS [SPEED [EXTRA_MS FROM_S LENGTH_S]...]
//
// SPEED stretches the times as a device clock that much fast would (1.005:
// 0.5%); each EXTRA_MS FROM_S LENGTH_S makes the blocks captured in that
// stretch that much later. bench/data/microphone_stamps_*.txt are two
// microphones (ALSA "default" through PulseAudio's plugin, on a loaded
// machine), logged from add_block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sound_timeline.h"
#include "tone.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kTone = 1000.0;

struct Block {
    int frames;
    int64_t capture_ns;
};

struct Lateness {
    double ms, from_s, length_s;
};

std::vector<Block> read_stamps(const char *path)
{
    std::vector<Block> blocks;
    FILE *file = fopen(path, "r");
    if (!file)
        return blocks;
    int frames = 0;
    long long capture = 0;
    while (fscanf(file, "%d %lld", &frames, &capture) == 2)
        blocks.push_back({frames, capture});
    fclose(file);
    return blocks;
}

std::vector<int16_t> replay(const std::vector<Block> &blocks, double speed, const std::vector<Lateness> &late)
{
    SoundTimeline timeline(kRate, kChannels, 0);
    std::vector<int16_t> track, samples;
    int64_t n = 0, last = 0;
    for (const Block &b : blocks) {
        samples.clear();
        for (int i = 0; i < b.frames; ++i) {
            const auto v = static_cast<int16_t>(
                std::lround(16384 * std::sin(2 * M_PI * kTone * static_cast<double>(n + i) / kRate)));
            samples.insert(samples.end(), kChannels, v);
        }
        auto capture = static_cast<int64_t>(static_cast<double>(b.capture_ns) / speed);
        const double seconds = static_cast<double>(b.capture_ns) / 1e9;
        for (const Lateness &l : late)
            if (seconds >= l.from_s && seconds < l.from_s + l.length_s)
                capture += static_cast<int64_t>(l.ms * 1e6);
        timeline.add_block(samples.data(), b.frames, capture);
        timeline.take(track, 1 << 20);
        n += b.frames;
        last = capture;
    }
    // The end a recording would have: everything captured has been placed.
    timeline.finish(last - 600'000'000);
    timeline.take(track, 1 << 30);
    return track;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s STAMPS [SPEED [EXTRA_MS FROM_S LENGTH_S]...]\n", argv[0]);
        return 2;
    }
    const std::vector<Block> blocks = read_stamps(argv[1]);
    if (blocks.empty()) {
        fprintf(stderr, "%s: no blocks\n", argv[1]);
        return 1;
    }
    const double speed = argc > 2 ? atof(argv[2]) : 1.0;
    std::vector<Lateness> late;
    for (int i = 3; i + 2 < argc; i += 3)
        late.push_back({atof(argv[i]), atof(argv[i + 1]), atof(argv[i + 2])});
    const std::vector<int16_t> track = replay(blocks, speed, late);
    const std::vector<double> cents =
        testsupport::pitch_cents(track.data(), track.size() / kChannels, kChannels, kTone, kRate);
    // The median after the first 5 s: the pitch the device's clock gives.
    std::vector<double> settled(cents.begin() + std::min<size_t>(50, cents.size()), cents.end());
    if (settled.empty())
        return 1;
    std::nth_element(settled.begin(), settled.begin() + settled.size() / 2, settled.end());
    const double median = settled[settled.size() / 2];
    printf("median %+.2f cents; worst window off it", median);
    for (double from : {0.5, 1.0, 2.0, 5.0, 10.0}) {
        double worst = 0;
        for (size_t w = static_cast<size_t>(from * 10); w < cents.size(); ++w)
            worst = std::max(worst, std::fabs(cents[w] - median));
        printf(", from %g s %.2f", from, worst);
    }
    printf("\n");
    return 0;
}
