// What the stop of a long recording costs on top of draining the encoders:
// the fragmented file of a recording at the program's default settings
// (Medium, 400 kb/s, 30 fps, AAC) rewritten with its index in front, synced
// and renamed. Records MINUTES (10) of moving pictures through the encoder,
// then times remux_with_index_in_front() on copies of the file as it stands
// before the stop, and encoder_finalize() itself (drain, trailer, rewrite).
//
//   build/bench/remux_bench [MINUTES] [DIRECTORY]
//
// DIRECTORY (default: a fresh one below /var/tmp) should lie on the disk that
// recordings go to: the rewrite ends with an fsync of the whole new file.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder.h"
#include "encoder_rgb.h"
#include "remux.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640, kHeight = 360, kFps = 30;
constexpr int kSampleRate = 44100, kChannels = 2, kBlock = 1024, kAudioBitRate = 64000;
constexpr int kPictures = 48;  // distinct pictures, shown in turn
constexpr int kRuns = 3;

// Busy pictures (a sweeping bar over a shifting texture), so that the
// encoder spends its whole bit rate, as on a moving screen.
std::vector<std::vector<uint8_t>> busy_pictures()
{
    std::vector<std::vector<uint8_t>> pictures(kPictures, std::vector<uint8_t>(kWidth * kHeight * 3));
    for (int n = 0; n < kPictures; ++n)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t *p = &pictures[n][(static_cast<size_t>(y) * kWidth + x) * 3];
                const bool bar = ((x + 13 * n) % kWidth) < kWidth / 6;
                p[0] = bar ? 250 : static_cast<uint8_t>((x * 7 + y * 3 + 5 * n) ^ (y * n));
                p[1] = static_cast<uint8_t>((x ^ (y + 3 * n)) * 5);
                p[2] = static_cast<uint8_t>(y * 5 + 11 * n);
            }
    return pictures;
}

std::vector<int16_t> tone_block(int64_t first_sample)
{
    std::vector<int16_t> block(kBlock * kChannels);
    for (int i = 0; i < kBlock; ++i) {
        const double t = static_cast<double>(first_sample + i) / kSampleRate;
        const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        block[2 * i] = block[2 * i + 1] = v;
    }
    return block;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv)
{
    const double minutes = argc > 1 ? atof(argv[1]) : 10.0;
    std::string dir = argc > 2 ? argv[2] : "";
    if (dir.empty()) {
        char pattern[] = "/var/tmp/remux_bench.XXXXXX";
        if (!mkdtemp(pattern)) {
            perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    }
    setenv("HOME", dir.c_str(), 1);
    EncoderContext *ctx =
        encoder_init(QUALITY_MEDIUM, kWidth, kHeight, kFps, kSampleRate, kChannels, AUDIO_CODEC_AAC, kAudioBitRate);
    if (!ctx)
        return 1;
    const std::string path = dir + "/Videos/Screenrecords/" + ctx->filename;

    const auto pictures = busy_pictures();
    const auto frames = static_cast<int64_t>(minutes * 60 * kFps);
    int64_t samples = 0;
    const Clock::time_point recording = Clock::now();
    for (int64_t n = 0; n < frames; ++n) {
        encoder_encode_video_frame(ctx, pictures[static_cast<size_t>(n % kPictures)].data());
        for (; samples < (n + 1) * kSampleRate / kFps; samples += kBlock) {
            const auto block = tone_block(samples);
            encoder_encode_audio_frame(ctx, reinterpret_cast<const uint8_t *>(block.data()), kBlock * kChannels * 2);
        }
    }
    const auto size = fs::file_size(path);
    printf("recorded %.1f min (%lld frames) in %.0f s: %.1f MB, %.0f kb/s\n", minutes, static_cast<long long>(frames),
           seconds_since(recording), size / 1e6, size * 8 / (minutes * 60) / 1e3);

    // The file as it stands before the stop, copied anew for every run.
    std::vector<double> remux;
    for (int run = 0; run < kRuns; ++run) {
        const std::string copy = dir + "/Videos/Screenrecords/copy.mp4";
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        const Clock::time_point start = Clock::now();
        const int ret = remux_with_index_in_front(copy, ctx->format_ctx);
        remux.push_back(seconds_since(start));
        if (ret < 0) {
            fprintf(stderr, "remux failed: %d\n", ret);
            return 1;
        }
        fs::remove(copy);
    }
    std::sort(remux.begin(), remux.end());
    printf("rewrite with the index in front (remux, fsync, rename): median %.3f s (min %.3f, max %.3f)\n",
           remux[kRuns / 2], remux.front(), remux.back());

    const Clock::time_point stop = Clock::now();
    const int ret = encoder_finalize(ctx);
    const double finalize = seconds_since(stop);
    encoder_cleanup(ctx);
    printf("encoder_finalize (drain, trailer, rewrite): %.3f s, result %d, final file %.1f MB\n", finalize, ret,
           fs::file_size(path) / 1e6);
    if (argc <= 2)
        fs::remove_all(dir);
    return ret < 0 ? 1 : 0;
}
