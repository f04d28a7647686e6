// What the encoder writes, read back from the file: containers and codecs,
// every frame and sample handed in, pictures and sound that survive the trip.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <regex>

#include "encoder_rgb.h"
#include "media.h"
#include "process.h"
#include "test_encoder_fixture.h"

using namespace encodertest;
using testsupport::decode_audio;
using testsupport::decode_video;
using testsupport::probe_media;
using testsupport::read_packets;
using testsupport::run_process;

namespace {

// Encodes `frames` moving pictures, checking after each call that the encoder
// kept no finished packet back.
void encode_moving_video(EncoderContext *ctx, int frames)
{
    int width = ctx->video_codec_ctx->width, height = ctx->video_codec_ctx->height;
    for (int n = 0; n < frames; ++n) {
        Image image = moving_image(width, height, n);
        int ret = encoder_encode_video_frame(ctx, image.data());
        ASSERT_TRUE(ret == 0 || ret == AVERROR(EAGAIN)) << "frame " << n << ": " << ret;
        ASSERT_EQ(ctx->frame_count, n + 1);
        ASSERT_TRUE(encoder_holds_no_ready_packet(ctx->video_codec_ctx)) << "frame " << n;
    }
}

// Hands the tone in block by block, checking after each call that the encoder
// kept no finished packet back and that the track keeps pace with the sound:
// what is not yet in a frame is less than one frame plus the resampler's delay.
void encode_tone(EncoderContext *ctx, const ToneBlocks &tone, int capture_rate)
{
    const double encoder_rate = ctx->audio_codec_ctx->sample_rate;
    size_t offset = 0;
    for (int frames : tone.block_frames) {
        auto *bytes = reinterpret_cast<const uint8_t *>(&tone.samples[offset * kCaptureChannels]);
        int ret = encoder_encode_audio_frame(ctx, bytes, frames * kCaptureChannels * 2);
        ASSERT_TRUE(ret == 0 || ret == AVERROR(EAGAIN)) << "block at " << offset << ": " << ret;
        ASSERT_TRUE(encoder_holds_no_ready_packet(ctx->audio_codec_ctx)) << "block at " << offset;
        offset += static_cast<size_t>(frames);
        double behind =
            static_cast<double>(offset) / capture_rate - static_cast<double>(ctx->samples_written) / encoder_rate;
        ASSERT_LT(behind, 0.040) << "block at " << offset;
    }
}

void finish(EncoderContext *ctx)
{
    EXPECT_EQ(encoder_finalize(ctx), 0);
    encoder_cleanup(ctx);
}

// Seconds between the time stamp in a recording's name and now.
double name_age(const std::string &name)
{
    struct tm stamp = {};
    if (!strptime(name.c_str(), "screenrecording_%Y%m%d_%H%M%S", &stamp))
        return 1e9;
    stamp.tm_isdst = -1;
    return difftime(time(nullptr), mktime(&stamp));
}

// ---- the three codec choices --------------------------------------------

struct CodecCase {
    const char *label;
    int audio_codec;
    int sample_rate;  // handed to encoder_init
    const char *extension;
    const char *brand;  // MP4 or MOV
    const char *audio_name;
    int encoder_rate;
    int64_t audio_bit_rate;  // PCM: the rate the encoder itself reports
    bool opus_notice;
};

const CodecCase kCodecCases[] = {
    {"aac", AUDIO_CODEC_AAC, 44100, "mp4", "isom", "aac", 44100, 64000, false},
    {"opus_from_44100", AUDIO_CODEC_OPUS, 44100, "mp4", "isom", "opus", 48000, 64000, true},
    {"opus_at_48000", AUDIO_CODEC_OPUS, 48000, "mp4", "isom", "opus", 48000, 64000, false},
    {"pcm", AUDIO_CODEC_PCM, 44100, "mov", "qt  ", "pcm_s16le", 44100, 1411200, false},
    {"unknown_kind_is_aac", 7, 44100, "mp4", "isom", "aac", 44100, 64000, false},
};

void PrintTo(const CodecCase &c, std::ostream *os)
{
    *os << c.label;
}

class CodecChoice : public testing::TestWithParam<CodecCase> {};

TEST_P(CodecChoice, SetsUpTheCodecsContainerAndName)
{
    const CodecCase &c = GetParam();
    PrivateHome home;
    EncoderContext *ctx = nullptr;
    auto [out, err] =
        output_of([&] { ctx = open_encoder(c.audio_codec, 320, 240, 30, QUALITY_MEDIUM, c.sample_rate); });
    ASSERT_NE(ctx, nullptr) << err;

    std::string name = ctx->filename;
    EXPECT_TRUE(std::regex_match(name, std::regex(std::string("screenrecording_[0-9]{8}_[0-9]{6}\\.") + c.extension)))
        << name;
    EXPECT_LE(std::fabs(name_age(name)), 5.0) << name;
    EXPECT_EQ(out, "Encoder initialized, output file: " + home.path_of(ctx) + "\n");
    const std::string notice = "Opus codec requires a sample rate of 48000 Hz, forcing sample_rate to 48000\n";
    size_t first = err.find(notice);
    EXPECT_EQ(first != std::string::npos, c.opus_notice) << err;
    if (first != std::string::npos) {
        EXPECT_EQ(err.find(notice, first + 1), std::string::npos) << "notice written twice";
    }

    const AVCodecContext *video = ctx->video_codec_ctx;
    EXPECT_EQ(video->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(video->bit_rate, 400000);
    EXPECT_EQ(video->gop_size, 12);
    EXPECT_EQ(video->max_b_frames, 2);
    EXPECT_EQ(video->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(av_cmp_q(video->time_base, AVRational{1, 30}), 0);
    EXPECT_EQ(av_cmp_q(video->framerate, AVRational{30, 1}), 0);
    const AVCodecContext *audio = ctx->audio_codec_ctx;
    EXPECT_EQ(audio->bit_rate, c.audio_bit_rate);
    EXPECT_EQ(audio->sample_rate, c.encoder_rate);
    EXPECT_EQ(audio->ch_layout.nb_channels, 2);
    EXPECT_EQ(av_cmp_q(audio->time_base, AVRational{1, c.encoder_rate}), 0);
    EXPECT_EQ(ctx->frame_count, 0);
    EXPECT_EQ(ctx->samples_written, 0);
    EXPECT_EQ(ctx->quality, QUALITY_MEDIUM);

    encode_moving_video(ctx, 60);
    encode_tone(ctx, tone_blocks(2.0, c.sample_rate), c.sample_rate);
    std::string path = home.path_of(ctx);
    finish(ctx);

    auto info = probe_media(path);
    ASSERT_TRUE(info.ok) << path;
    EXPECT_EQ(info.major_brand, c.brand);
    ASSERT_EQ(info.streams.size(), 2u);
    const auto *v = info.first(AVMEDIA_TYPE_VIDEO);
    const auto *a = info.first(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->codec_name, "h264");
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 240);
    EXPECT_EQ(a->codec_name, c.audio_name);
    EXPECT_EQ(a->sample_rate, c.encoder_rate);
    EXPECT_EQ(a->channels, 2);
    {
        double measured = read_packets(path, AVMEDIA_TYPE_AUDIO).measured_bit_rate();
        EXPECT_NEAR(measured, static_cast<double>(c.audio_bit_rate), 0.25 * static_cast<double>(c.audio_bit_rate));
    }

    // GOP 12: no more than 12 pictures from one key frame to the next.
    auto packets = read_packets(path, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(packets.ok);
    int since_key = 0, keys = 0;
    for (const auto &p : packets.packets) {
        since_key = p.key ? 1 : since_key + 1;
        keys += p.key;
        EXPECT_LE(since_key, 12);
    }
    EXPECT_GE(keys, 5);
    // Two B-frames at most between references, and the encoder uses them.
    auto decoded = decode_video(path);
    ASSERT_TRUE(decoded.ok);
    EXPECT_NE(decoded.picture_types.find('B'), std::string::npos) << decoded.picture_types;
    EXPECT_EQ(decoded.picture_types.find("BBB"), std::string::npos) << decoded.picture_types;
}

// The audio worker starts the sound with the first picture and ends it where
// the video ends; the file must keep both ends in every player. The encoder's
// priming is no sound (played, it would put the sound late by as much), nor
// is the padding of its last frame (played past the last picture, unless the
// picture is held for it). GStreamer and libavformat (ffmpeg, mpv) handle the
// container's edit lists differently, so both are asked.
TEST_P(CodecChoice, SoundStartsAndEndsWithThePicture)
{
    const CodecCase &c = GetParam();
    const int fps = 30, frames = 61;  // 2.033 s: the sound ends inside an audio frame
    const double seconds = static_cast<double>(frames) / fps, silent = 0.25;
    PrivateHome home;
    testing::internal::CaptureStderr();
    EncoderContext *ctx = open_encoder(c.audio_codec, 160, 120, fps, QUALITY_MEDIUM, c.sample_rate);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(ctx, nullptr);
    const double audio_frame = static_cast<double>(ctx->audio_codec_ctx->frame_size) / c.encoder_rate;
    ToneBlocks tone = tone_blocks(seconds, c.sample_rate);
    std::fill_n(tone.samples.begin(), static_cast<size_t>(silent * c.sample_rate) * kCaptureChannels, 0);
    encode_moving_video(ctx, frames);
    encode_tone(ctx, tone, c.sample_rate);
    std::string path = home.path_of(ctx);
    finish(ctx);

    const auto info = probe_media(path);
    ASSERT_TRUE(info.ok);
    // The last picture may be held for the padding of the sound's last frame.
    const double video = info.first(AVMEDIA_TYPE_VIDEO)->duration;
    EXPECT_GE(video, seconds - 0.001);
    EXPECT_LE(video, seconds + audio_frame + 0.001);
    EXPECT_NEAR(info.first(AVMEDIA_TYPE_AUDIO)->duration, video, 0.002);
    const struct {
        const char *name;
        HeardSound heard;
    } decoders[] = {{"libav", heard_by_libav(path)}, {"gstreamer", heard_by_gstreamer(path, c.encoder_rate)}};
    for (const auto &d : decoders) {
        EXPECT_NEAR(d.heard.seconds(), video, 0.002) << d.name;
        EXPECT_NEAR(d.heard.onset(), silent, 0.001) << d.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, CodecChoice, testing::ValuesIn(kCodecCases),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- every frame reaches the file ---------------------------------------

class FrameCount : public testing::TestWithParam<int> {};

TEST_P(FrameCount, EveryFrameHandedInIsInTheFile)
{
    const int frames = GetParam();
    const int fps = 30;
    PrivateHome home;
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC, 320, 240, fps);
    ASSERT_NE(ctx, nullptr);
    encode_moving_video(ctx, frames);
    std::string path = home.path_of(ctx);
    finish(ctx);

    auto packets = read_packets(path, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(packets.ok);
    EXPECT_EQ(static_cast<int>(packets.packets.size()), frames);
    auto decoded = decode_video(path);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.frames, frames);
    for (size_t i = 1; i < decoded.pts.size(); ++i)
        EXPECT_LT(decoded.pts[i - 1], decoded.pts[i]) << "picture " << i;
    EXPECT_NEAR(packets.span_seconds(), static_cast<double>(frames) / fps, 0.5 / fps);
    // The audio stream stays empty: no sound was handed in.
    EXPECT_TRUE(read_packets(path, AVMEDIA_TYPE_AUDIO).packets.empty());
}

// 3 pictures stay inside the encoder's look-ahead until the end; 240 are many GOPs.
INSTANTIATE_TEST_SUITE_P(Encoder, FrameCount, testing::Values(3, 240));

TEST(EncoderTimestamps, FramesKeepThePeriodTheyWereGrabbedIn)
{
    PrivateHome home;
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC, 320, 240, 10);
    ASSERT_NE(ctx, nullptr);
    // Period 3 comes after 5 was used: it is raised to the next free number, 6.
    const struct {
        int64_t period;
        int32_t next_free;
    } grabs[] = {{0, 1}, {5, 6}, {3, 7}, {10, 11}, {11, 12}};
    for (size_t i = 0; i < std::size(grabs); ++i) {
        Image image = moving_image(320, 240, static_cast<int>(i));
        encoder_encode_video_frame_at(ctx, image.data(), grabs[i].period);
        EXPECT_EQ(ctx->frame_count, grabs[i].next_free) << "grab " << i;
    }
    Image image = moving_image(320, 240, 9);
    encoder_encode_video_frame(ctx, image.data());
    EXPECT_EQ(ctx->frame_count, 13);
    std::string path = home.path_of(ctx);
    finish(ctx);

    auto decoded = decode_video(path);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.frames, 6);
    auto packets = read_packets(path, AVMEDIA_TYPE_VIDEO);
    double tick = 1.0 / av_q2d(packets.time_base) / 10.0;  // stream ticks per period
    std::vector<double> periods;
    for (int64_t pts : decoded.pts)
        periods.push_back(static_cast<double>(pts - decoded.pts[0]) / tick);
    std::vector<double> expected = {0, 5, 6, 10, 11, 12};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(periods[i], expected[i], 0.01) << "picture " << i;
}

// ---- pictures and sound survive ------------------------------------------

double mean_abs_difference(const testsupport::RgbImage &decoded, const Image &original)
{
    double sum = 0.0;
    for (size_t i = 0; i < original.size(); ++i)
        sum += std::abs(static_cast<int>(decoded.pixels[i]) - static_cast<int>(original[i]));
    return sum / static_cast<double>(original.size());
}

TEST(EncoderPictures, SolidColoursAndGradientComeBack)
{
    const int width = 320, height = 240, fps = 30, hold = 15;
    const struct {
        const char *label;
        Image image;
    } scenes[] = {
        {"red", solid_image(width, height, 255, 0, 0)},  {"green", solid_image(width, height, 0, 255, 0)},
        {"blue", solid_image(width, height, 0, 0, 255)}, {"white", solid_image(width, height, 255, 255, 255)},
        {"black", solid_image(width, height, 0, 0, 0)},  {"orange", solid_image(width, height, 230, 120, 40)},
        {"gradient", gradient_image(width, height)},
    };
    PrivateHome home;
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC, width, height, fps);
    ASSERT_NE(ctx, nullptr);
    for (const auto &scene : scenes)
        for (int i = 0; i < hold; ++i)
            encoder_encode_video_frame(ctx, scene.image.data());
    std::string path = home.path_of(ctx);
    finish(ctx);

    for (size_t s = 0; s < std::size(scenes); ++s) {
        double middle = (static_cast<double>(s * hold) + hold / 2.0) / fps;
        auto picture = testsupport::decode_video_frame_near(path, middle);
        ASSERT_TRUE(picture.ok) << scenes[s].label;
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);
        EXPECT_LT(mean_abs_difference(picture, scenes[s].image), 4.0) << scenes[s].label;
        const uint8_t *centre = picture.at(width / 2, height / 2);
        const uint8_t *want = &scenes[s].image[(static_cast<size_t>(height / 2) * width + width / 2) * 3];
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(centre[ch], want[ch], 8) << scenes[s].label << " channel " << ch;
    }
}

struct ToneCase {
    const char *label;
    int audio_codec;
    int sample_rate;
    int short_every;  // a short read every so many blocks (0: none)
    int short_frames;
};

const ToneCase kToneCases[] = {
    {"aac", AUDIO_CODEC_AAC, 44100, 0, 0},
    {"aac_with_short_reads", AUDIO_CODEC_AAC, 44100, 5, 600},
    {"opus_from_44100", AUDIO_CODEC_OPUS, 44100, 0, 0},
    {"opus_with_short_reads", AUDIO_CODEC_OPUS, 44100, 4, 333},
    {"opus_at_48000", AUDIO_CODEC_OPUS, 48000, 0, 0},
    {"pcm", AUDIO_CODEC_PCM, 44100, 0, 0},
    {"pcm_with_short_reads", AUDIO_CODEC_PCM, 44100, 3, 600},
};

void PrintTo(const ToneCase &c, std::ostream *os)
{
    *os << c.label;
}

class Tone : public testing::TestWithParam<ToneCase> {};

TEST_P(Tone, ComesBackAt440HzWithItsLength)
{
    const ToneCase &c = GetParam();
    const double seconds = 4.0;
    PrivateHome home;
    testing::internal::CaptureStderr();
    EncoderContext *ctx = open_encoder(c.audio_codec, 320, 240, 30, QUALITY_MEDIUM, c.sample_rate);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(ctx, nullptr);
    ToneBlocks tone = tone_blocks(seconds, c.sample_rate, c.short_every, c.short_frames);
    encode_tone(ctx, tone, c.sample_rate);
    std::string path = home.path_of(ctx);
    finish(ctx);

    auto audio = decode_audio(path, 0);
    ASSERT_TRUE(audio.ok);
    double handed_in = static_cast<double>(tone.total_frames()) / c.sample_rate;
    // Nothing of the end may be missing; a codec's padding may add a little.
    EXPECT_GE(audio.seconds(), handed_in - 0.005);
    EXPECT_LE(audio.seconds(), handed_in * 1.02);
    // Skip the codec's start-up; one second of the middle is plenty.
    size_t from = static_cast<size_t>(audio.sample_rate), count = static_cast<size_t>(audio.sample_rate);
    ASSERT_GE(audio.samples.size(), from + count);
    double f = testsupport::dominant_frequency(&audio.samples[from], count, audio.sample_rate, 400, 480);
    EXPECT_NEAR(f, 440.0, 2.0);
    EXPECT_GT(testsupport::tone_power(&audio.samples[from], count, 440.0, audio.sample_rate), 0.03);
    // The last half second is sound, not silence left out or padded in.
    size_t tail = audio.samples.size() - static_cast<size_t>(audio.sample_rate);
    EXPECT_GT(testsupport::tone_power(&audio.samples[tail], static_cast<size_t>(audio.sample_rate / 2), 440.0,
                                      audio.sample_rate),
              0.03);
}

INSTANTIATE_TEST_SUITE_P(Encoder, Tone, testing::ValuesIn(kToneCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(EncoderAudioTimestamps, FramesFollowOneAnotherWithoutGaps)
{
    const struct {
        const char *label;
        int audio_codec;
        int block;
        int64_t step;  // expected samples_written advance per block, once settled
    } cases[] = {{"aac", AUDIO_CODEC_AAC, 1024, 1024}, {"pcm", AUDIO_CODEC_PCM, 600, 600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        PrivateHome home;
        EncoderContext *ctx = open_encoder(c.audio_codec);
        ASSERT_NE(ctx, nullptr);
        std::vector<int16_t> block = testsupport::make_tone(440.0, kCaptureRate, kCaptureChannels, c.block);
        for (int i = 1; i <= 5; ++i) {
            encoder_encode_audio_frame(ctx, reinterpret_cast<const uint8_t *>(block.data()),
                                       c.block * kCaptureChannels * 2);
            EXPECT_EQ(ctx->samples_written, c.step * i);
        }
        // An incomplete last sample frame (3 bytes of it) is ignored.
        encoder_encode_audio_frame(ctx, reinterpret_cast<const uint8_t *>(block.data()),
                                   c.block * kCaptureChannels * 2 + 3);
        EXPECT_EQ(ctx->samples_written, c.step * 6);
        finish(ctx);
    }
}

// ---- the quality control ---------------------------------------------------

TEST(EncoderQuality, ChoosesTheVideoBitRate)
{
    const struct {
        int quality;
        int64_t bit_rate;
    } levels[] = {{QUALITY_LOW, 200000}, {QUALITY_MEDIUM, 400000}, {QUALITY_HIGH, 1200000}};
    const int width = 640, height = 360, fps = 30, frames = 150;
    std::vector<Image> pictures;
    for (int n = 0; n < frames; ++n)
        pictures.push_back(moving_image(width, height, n));
    double previous = 0.0;
    for (const auto &level : levels) {
        SCOPED_TRACE(level.quality);
        PrivateHome home;
        EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC, width, height, fps, level.quality);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->video_codec_ctx->bit_rate, level.bit_rate);
        EXPECT_EQ(ctx->quality, level.quality);
        for (const Image &picture : pictures)
            encoder_encode_video_frame(ctx, picture.data());
        std::string path = home.path_of(ctx);
        finish(ctx);
        double measured = read_packets(path, AVMEDIA_TYPE_VIDEO).measured_bit_rate();
        EXPECT_NEAR(measured, static_cast<double>(level.bit_rate), 0.35 * static_cast<double>(level.bit_rate));
        EXPECT_GT(measured, previous * 1.5);
        previous = measured;
    }
}

}  // namespace
