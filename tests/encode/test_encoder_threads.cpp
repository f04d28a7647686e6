// The screen worker and the sound worker feed one encoder at the same time.
// Run in the sanitizer builds, this is where overlapping container writes or
// shared state between the two halves would show.

#include <chrono>
#include <thread>

#include "encoder_rgb.h"
#include "media.h"
#include "test_encoder_fixture.h"

using namespace encodertest;
using Clock = std::chrono::steady_clock;

namespace {

struct ThreadCase {
    const char *label;
    int audio_codec;
};

void PrintTo(const ThreadCase &c, std::ostream *os)
{
    *os << c.label;
}

class TwoWorkers : public testing::TestWithParam<ThreadCase> {};

TEST_P(TwoWorkers, EncodeAtTheSameTimeForSeconds)
{
    const int width = 640, height = 360, fps = 30, frames = 90;  // three seconds of each
    const double seconds = static_cast<double>(frames) / fps;
    PrivateHome home;
    testing::internal::CaptureStderr();
    EncoderContext *ctx = open_encoder(GetParam().audio_codec, width, height, fps);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(ctx, nullptr);
    ToneBlocks tone = tone_blocks(seconds);

    // Both paced at real time from one start, as the capture workers are, so
    // that they overlap for the whole run.
    const Clock::time_point start = Clock::now();
    std::thread video([&] {
        std::vector<Image> pictures;
        for (int n = 0; n < 8; ++n)
            pictures.push_back(moving_image(width, height, n));
        for (int n = 0; n < frames; ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * n / fps));
            encoder_encode_video_frame_at(ctx, pictures[static_cast<size_t>(n) % pictures.size()].data(), n);
        }
    });
    std::thread audio([&] {
        size_t offset = 0;
        for (int block : tone.block_frames) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(
                                                      1e6 * static_cast<double>(offset) / kCaptureRate)));
            encoder_encode_audio_frame(ctx, reinterpret_cast<const uint8_t *>(&tone.samples[offset * kCaptureChannels]),
                                       block * kCaptureChannels * 2);
            offset += static_cast<size_t>(block);
        }
    });
    video.join();
    audio.join();
    std::string path = home.path_of(ctx);
    EXPECT_EQ(encoder_finalize(ctx), 0);
    encoder_cleanup(ctx);

    EXPECT_EQ(testsupport::decode_video(path).frames, frames);
    auto sound = testsupport::decode_audio(path, 0);
    ASSERT_TRUE(sound.ok);
    EXPECT_GE(sound.seconds(), seconds - 0.005);
    EXPECT_LE(sound.seconds(), seconds * 1.02);
}

INSTANTIATE_TEST_SUITE_P(Encoder, TwoWorkers,
                         testing::Values(ThreadCase{"aac", AUDIO_CODEC_AAC}, ThreadCase{"opus", AUDIO_CODEC_OPUS},
                                         ThreadCase{"pcm", AUDIO_CODEC_PCM}),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
