#pragma once

// What the encoder tests share: a private HOME, synthetic pictures and sound,
// and the path of a record's file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder.h"
#include "media.h"
#include "process.h"
#include "tone.h"

namespace encodertest {

constexpr int kCaptureRate = 44100;
constexpr int kCaptureChannels = 2;
constexpr int kAudioBitRate = 64000;
constexpr int kFullBlock = 1024;  // sample frames of a full capture read

// Points HOME at a fresh directory for the life of the object, so that
// recordings land in HOME/Videos/Screenrecords/ of the test's own.
class PrivateHome {
public:
    PrivateHome() : home_(testsupport::make_temp_dir("home"))
    {
        const char *old = getenv("HOME");
        had_home_ = old != nullptr;
        if (old)
            saved_ = old;
        setenv("HOME", home_.c_str(), 1);
    }
    ~PrivateHome()
    {
        if (had_home_)
            setenv("HOME", saved_.c_str(), 1);
        else
            unsetenv("HOME");
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

    const std::string &home() const { return home_; }
    std::string recordings() const { return home_ + "/Videos/Screenrecords/"; }
    std::string path_of(const EncoderContext *ctx) const { return recordings() + ctx->filename; }

private:
    std::string home_, saved_;
    bool had_home_ = false;
};

inline EncoderContext *open_encoder(int audio_codec, int width = 320, int height = 240, int fps = 30,
                                    int quality = QUALITY_MEDIUM, int sample_rate = kCaptureRate)
{
    return encoder_init(quality, width, height, fps, sample_rate, kCaptureChannels, audio_codec, kAudioBitRate);
}

using Image = std::vector<uint8_t>;

inline Image solid_image(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    Image image(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < image.size(); i += 3) {
        image[i] = r;
        image[i + 1] = g;
        image[i + 2] = b;
    }
    return image;
}

// Red rising to the right, green rising downwards, blue constant.
inline Image gradient_image(int width, int height)
{
    Image image(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &image[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
            p[2] = 96;
        }
    return image;
}

// A picture that changes from frame to frame (a bar sweeping over a textured
// background), so that the encoder has motion to predict and B-frames to use.
inline Image moving_image(int width, int height, int n)
{
    Image image(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &image[(static_cast<size_t>(y) * width + x) * 3];
            bool bar = ((x + 4 * n) % width) < width / 8;
            p[0] = bar ? 250 : static_cast<uint8_t>((x * 7 + y * 3 + n) & 0xff);
            p[1] = bar ? 250 : static_cast<uint8_t>((x ^ y) & 0xff);
            p[2] = static_cast<uint8_t>((y * 5 + 2 * n) & 0xff);
        }
    return image;
}

// A 440 Hz stereo tone cut into capture blocks; every `short_every`-th block
// is a short read of `short_frames` (0: all blocks full).
struct ToneBlocks {
    std::vector<int16_t> samples;
    std::vector<int> block_frames;
    size_t total_frames() const { return samples.size() / kCaptureChannels; }
};

inline ToneBlocks tone_blocks(double seconds, int sample_rate = kCaptureRate, int short_every = 0, int short_frames = 0)
{
    ToneBlocks t;
    size_t frames = static_cast<size_t>(seconds * sample_rate);
    t.samples = testsupport::make_tone(440.0, sample_rate, kCaptureChannels, frames);
    size_t done = 0;
    for (int i = 1; done < frames; ++i) {
        size_t want = (short_every && i % short_every == 0) ? short_frames : kFullBlock;
        size_t n = std::min(want, frames - done);
        t.block_frames.push_back(static_cast<int>(n));
        done += n;
    }
    return t;
}

// What a call wrote to standard output and to standard error.
struct Written {
    std::string out, err;
};

// Runs `call` with both output streams captured.
template <typename Call> Written output_of(Call call)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    std::string out = testing::internal::GetCapturedStdout();
    return {out, testing::internal::GetCapturedStderr()};
}

// True when the encoder handed over every packet it had: nothing may wait
// inside it for a later call.
inline bool encoder_holds_no_ready_packet(AVCodecContext *codec_ctx)
{
    AVPacket *packet = av_packet_alloc();
    int ret = avcodec_receive_packet(codec_ctx, packet);
    av_packet_free(&packet);
    return ret == AVERROR(EAGAIN);
}

// The sound as a decoder gives it: mono floats from the first audio stream.
struct HeardSound {
    std::vector<float> samples;
    int rate = 0;

    double seconds() const { return rate ? static_cast<double>(samples.size()) / rate : 0.0; }
    // Seconds to the first sample above half of make_tone's amplitude, or -1.
    double onset() const
    {
        auto loud = std::find_if(samples.begin(), samples.end(), [](float x) { return std::abs(x) > 0.25f; });
        return loud == samples.end() ? -1.0 : static_cast<double>(loud - samples.begin()) / rate;
    }
};

inline HeardSound heard_by_libav(const std::string &path)
{
    auto decoded = testsupport::decode_audio(path);
    EXPECT_TRUE(decoded.ok) << path;
    return {decoded.samples, decoded.sample_rate};
}

// The mono floats a decoding process wrote to its standard output.
inline HeardSound heard_from(const testsupport::ProcessResult &r, int rate)
{
    EXPECT_EQ(r.exit_status, 0) << r.err;
    HeardSound heard{std::vector<float>(r.out.size() / sizeof(float)), rate};
    std::memcpy(heard.samples.data(), r.out.data(), heard.samples.size() * sizeof(float));
    return heard;
}

// GStreamer's demuxer applies the edit lists on its own, unlike libavformat's.
inline HeardSound heard_by_gstreamer(const std::string &path, int rate)
{
    return heard_from(testsupport::run_process(
                          {"gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "qtdemux", "name=demux",
                           "demux.audio_0", "!", "decodebin", "!", "audioconvert", "!", "audioresample", "!",
                           "audio/x-raw,format=F32LE,channels=1,rate=" + std::to_string(rate), "!", "fdsink", "fd=1"}),
                      rate);
}

}  // namespace encodertest
