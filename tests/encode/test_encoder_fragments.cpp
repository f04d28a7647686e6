// While recording, the file is a fragmented MP4 (MOV with PCM) that plays up
// to its last complete fragment at any moment, as a crash would leave it; at
// the end it becomes an ordinary file with its index in front.

#include <sys/stat.h>

#include <filesystem>

#include "encoder_rgb.h"
#include "media.h"
#include "test_encoder_fixture.h"

using namespace encodertest;
using testsupport::files_in;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320, kHeight = 240, kFps = 30;
// What a copy may lack against what was handed in: the pictures still inside
// the encoder and the fragment being filled. A crash may lose at most 2 s.
constexpr double kMayLack = 1.0;

// How the sound comes against the pictures.
enum class Sound {
    along,  // in blocks handed in along with the pictures
    // Only from picture kLateSound on, as from a sound server slow to start:
    // long after the encoder has given out the first half second of video.
    late,
    none,   // the recording has none, and the encoder is told so
    never,  // the recording's sound never comes
};
constexpr int kLateSound = 50;
// A crash before the first fragment leaves nothing to play: it waits this
// long for sound that has not come.
constexpr int kSecondsWaitedForSound = 2;

bool sound_comes(Sound sound)
{
    return sound == Sound::along || sound == Sound::late;
}

struct FormatCase {
    const char *label;
    int audio_codec;
    Sound sound;
    const char *brand;
};

void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.label;
}

const FormatCase kFormats[] = {
    {"aac", AUDIO_CODEC_AAC, Sound::along, "isom"},
    {"opus", AUDIO_CODEC_OPUS, Sound::along, "isom"},
    {"pcm", AUDIO_CODEC_PCM, Sound::along, "qt  "},
    {"aac_late_sound", AUDIO_CODEC_AAC, Sound::late, "isom"},
    {"opus_late_sound", AUDIO_CODEC_OPUS, Sound::late, "isom"},
    {"pcm_late_sound", AUDIO_CODEC_PCM, Sound::late, "qt  "},
    {"aac_without_sound", AUDIO_CODEC_AAC, Sound::none, "isom"},
    {"aac_sound_never_comes", AUDIO_CODEC_AAC, Sound::never, "isom"},
};

EncoderContext *open_quietly(const FormatCase &c)
{
    EncoderContext *ctx = nullptr;
    output_of([&] { ctx = open_encoder(c.audio_codec, kWidth, kHeight, kFps); });
    if (ctx && c.sound == Sound::none)
        encoder_expect_no_sound(ctx);
    return ctx;
}

constexpr int kMovingRows = 40;

Image colour_of_second(int second)
{
    return solid_image(kWidth, kHeight, static_cast<uint8_t>(40 * second), 200,
                       static_cast<uint8_t>(250 - 40 * second));
}

// Hands in `seconds` of pictures, each second a colour of its own, and
// of sound (a tone after `silent` seconds), the two interleaved as the capture
// workers deliver them, the sound as it comes; calls `after_second(n)` after
// each second n (from 1).
template <typename AfterSecond>
void record(EncoderContext *ctx, int seconds, Sound sound, AfterSecond after_second, double silent = 0.0)
{
    ToneBlocks tone = tone_blocks(seconds);
    std::fill_n(tone.samples.begin(), static_cast<size_t>(silent * kCaptureRate) * kCaptureChannels, 0);
    size_t block = 0, offset = 0;
    for (int n = 0; n < seconds * kFps; ++n) {
        const int second = n / kFps;
        Image image = colour_of_second(second);
        // Motion in the top rows, for fragments of a realistic size.
        const Image motion = moving_image(kWidth, kHeight, n);
        std::copy_n(motion.begin(), kWidth * 3 * kMovingRows, image.begin());
        encoder_encode_video_frame(ctx, image.data());
        const size_t due = static_cast<size_t>(n + 1) * kCaptureRate / kFps;
        const bool comes = sound == Sound::along || (sound == Sound::late && n >= kLateSound);
        while (comes && block < tone.block_frames.size() && offset < due) {
            encoder_encode_audio_frame(ctx, reinterpret_cast<const uint8_t *>(&tone.samples[offset * kCaptureChannels]),
                                       tone.block_frames[block] * kCaptureChannels * 2);
            offset += static_cast<size_t>(tone.block_frames[block++]);
        }
        if ((n + 1) % kFps == 0)
            after_second(second + 1);
    }
}

double seconds_of_video(const std::string &path)
{
    return testsupport::decode_video(path).frames / static_cast<double>(kFps);
}

std::vector<std::string> box_types(const std::string &path)
{
    std::vector<std::string> types;
    for (const auto &box : testsupport::top_level_boxes(path))
        types.push_back(box.type);
    return types;
}

class Fragments : public testing::TestWithParam<FormatCase> {};

// What a crash leaves is the file as it is at that moment: a copy taken
// between two calls, or cut anywhere, even inside a fragment being written.
TEST_P(Fragments, TheFileAsItIsAtAnyMomentPlaysAllButTheLastMoments)
{
    const FormatCase &c = GetParam();
    const int seconds = 6;
    PrivateHome home;
    EncoderContext *ctx = open_quietly(c);
    ASSERT_NE(ctx, nullptr);
    const std::string path = home.path_of(ctx);
    const std::string copies = testsupport::make_temp_dir("copies");
    const int first_playable = c.sound == Sound::never ? kSecondsWaitedForSound + 1 : 2;
    record(ctx, seconds, c.sound, [&](int second) {
        const std::string copy = copies + "/" + std::to_string(second) + ".mp4";
        fs::copy_file(path, copy);
        if (second < first_playable)
            return;
        SCOPED_TRACE("copy after " + std::to_string(second) + " s");
        EXPECT_EQ(box_types(copy).at(1), "moov");
        auto video = testsupport::decode_video(copy);
        EXPECT_TRUE(video.ok);
        EXPECT_GE(video.frames / static_cast<double>(kFps), second - kMayLack);
        if (sound_comes(c.sound)) {
            auto sound = testsupport::decode_audio(copy, 0);
            EXPECT_TRUE(sound.ok);
            EXPECT_GE(sound.seconds(), second - kMayLack);
        }
    });

    // Inside a write, a crash leaves the file cut at a page boundary: past the
    // fragment's header, in its media data. What the fragments before it hold
    // plays (but for the pictures that the decoder reorders around a damaged
    // last one), and a whole fragment more never plays less.
    const std::string last = copies + "/" + std::to_string(seconds) + ".mp4";
    const std::string cut = copies + "/cut.mp4";
    auto played_when_cut_at = [&](uint64_t length) {
        fs::copy_file(last, cut, fs::copy_options::overwrite_existing);
        fs::resize_file(cut, length);
        return seconds_of_video(cut);
    };
    const double reordered = 3.0 / kFps;
    double whole = 0.0;
    for (const auto &box : testsupport::top_level_boxes(last)) {
        if (box.type != "mdat")
            continue;
        EXPECT_GE(played_when_cut_at(box.offset + box.size / 2), whole - reordered)
            << "inside the fragment at " << box.offset;
        const double next = played_when_cut_at(box.offset + box.size);
        EXPECT_GE(next, whole) << "after the fragment at " << box.offset;
        whole = next;
    }
    EXPECT_GE(whole, seconds - kMayLack);
    encoder_finalize(ctx);
    encoder_cleanup(ctx);
    fs::remove_all(copies);
}

// The sound as ffmpeg places it against the picture, which starts at 0: the
// file's own timestamps kept, everything before 0 cut off.
HeardSound heard_by_ffmpeg(const std::string &path, int rate)
{
    return heard_from(
        testsupport::run_process({"ffmpeg", "-v", "error", "-copyts", "-i", path, "-map", "0:a:0", "-af",
                                  "atrim=start=0", "-ac", "1", "-ar", std::to_string(rate), "-f", "f32le", "-"}),
        rate);
}

// The sound's encoder stamps its priming before the first picture; what a
// crash leaves must not play it, or the whole sound would be late against the
// picture. GStreamer and libavformat read the container's edit lists each in
// their own way, so both are asked.
TEST_P(Fragments, TheSoundOfTheFileAsItIsStartsWithThePicture)
{
    const FormatCase &c = GetParam();
    if (!sound_comes(c.sound))
        GTEST_SKIP() << "no sound handed in";
    const int seconds = 2;
    const double silent = 0.25;
    PrivateHome home;
    EncoderContext *ctx = open_quietly(c);
    ASSERT_NE(ctx, nullptr);
    const std::string path = home.path_of(ctx);
    const std::string crashed = home.home() + "/crashed" + fs::path(path).extension().string();
    record(
        ctx, seconds, c.sound,
        [&](int second) {
            if (second == seconds)
                fs::copy_file(path, crashed);
        },
        silent);
    const int rate = ctx->audio_codec_ctx->sample_rate;
    encoder_finalize(ctx);
    encoder_cleanup(ctx);
    const struct {
        const char *name;
        HeardSound heard;
    } decoders[] = {{"ffmpeg", heard_by_ffmpeg(crashed, rate)}, {"gstreamer", heard_by_gstreamer(crashed, rate)}};
    for (const auto &d : decoders)
        EXPECT_NEAR(d.heard.onset(), silent, 0.001) << d.name;
}

// The finished file: an ordinary one with its index (moov) before the media
// data and no fragments, every picture and all the sound, and a player can
// seek in it. Nothing else is left in the directory.
TEST_P(Fragments, TheFinishedFileHasItsIndexInFrontAndPlaysToTheEnd)
{
    const FormatCase &c = GetParam();
    const int seconds = 4;
    PrivateHome home;
    EncoderContext *ctx = open_quietly(c);
    ASSERT_NE(ctx, nullptr);
    const std::string path = home.path_of(ctx);
    const std::string name = ctx->filename;
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    record(ctx, seconds, c.sound, [](int) {});
    EXPECT_EQ(output_of([&] { EXPECT_EQ(encoder_finalize(ctx), 0); }).err.find("Could not"), std::string::npos);
    EXPECT_EQ(encoder_write_error(ctx), 0);
    encoder_cleanup(ctx);

    EXPECT_EQ(files_in(home.recordings()), std::vector<std::string>{name});
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    auto boxes = box_types(path);
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "ftyp");
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    EXPECT_TRUE(moov < mdat) << testing::PrintToString(boxes);
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end()) << testing::PrintToString(boxes);
    EXPECT_EQ(testsupport::probe_media(path).major_brand, c.brand);

    auto video = testsupport::decode_video(path);
    EXPECT_TRUE(video.ok);
    EXPECT_EQ(video.frames, seconds * kFps);
    if (sound_comes(c.sound)) {
        auto sound = testsupport::decode_audio(path, 0);
        EXPECT_TRUE(sound.ok);
        EXPECT_NEAR(sound.seconds(), seconds, 0.05);
    }
    for (int second = 0; second < seconds; ++second) {
        SCOPED_TRACE("seek to second " + std::to_string(second));
        auto picture = testsupport::seek_video_frame(path, second + 0.5);
        ASSERT_TRUE(picture.ok);
        EXPECT_NEAR(picture.time, second + 0.5, 0.5 / kFps);
        const uint8_t *centre = picture.at(kWidth / 2, kHeight / 2);
        const Image expected = colour_of_second(second);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(centre[channel], expected[channel], 8) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, Fragments, testing::ValuesIn(kFormats),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
