// Colours as the screen showed them, in the players people use: a picture of
// pure colours, greys and a skin tone is recorded, and three decoders that
// each guess differently for a stream without a colour description (ffmpeg,
// GStreamer, mpv) must all give its pixels back within 3 per channel.
// Also the description itself, as every reader finds it in the file.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "encoder_rgb.h"
#include "media.h"
#include "process.h"
#include "test_encoder_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace encodertest;
using testsupport::run_process;

namespace {

struct Patch {
    const char *name;
    uint8_t r, g, b;
};

const Patch kPatches[] = {
    {"red", 255, 0, 0},       {"green", 0, 255, 0},    {"blue", 0, 0, 255},
    {"yellow", 255, 255, 0},  {"cyan", 0, 255, 255},   {"magenta", 255, 0, 255},
    {"white", 255, 255, 255}, {"grey", 128, 128, 128}, {"skin", 224, 172, 135},
};
constexpr int kPatchCount = static_cast<int>(std::size(kPatches));
constexpr int kTolerance = 3;

// The patches side by side in columns of equal width, full height.
Image patch_image(int width, int height)
{
    Image image(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Patch &p = kPatches[x * kPatchCount / width];
            uint8_t *px = &image[(static_cast<size_t>(y) * width + x) * 3];
            px[0] = p.r;
            px[1] = p.g;
            px[2] = p.b;
        }
    return image;
}

// Records a second of the patches; the file's path.
std::string record_patches(const PrivateHome &home, int width, int height)
{
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC, width, height, 30);
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return "";
    const Image image = patch_image(width, height);
    for (int i = 0; i < 30; ++i)
        encoder_encode_video_frame(ctx, image.data());
    std::string path = home.path_of(ctx);
    EXPECT_EQ(encoder_finalize(ctx), 0);
    encoder_cleanup(ctx);
    return path;
}

// One decoder's view of the first picture: RGB24 rows, or empty with `why`.
struct Decoded {
    std::vector<uint8_t> rgb;
    std::string why;
};

std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> bytes;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t buffer[1 << 16];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(f);
    }
    return bytes;
}

Decoded ran(const testsupport::ProcessResult &r, const std::string &raw)
{
    if (r.exit_status != 0)
        return {{}, "exit " + std::to_string(r.exit_status) + ": " + r.err};
    return {read_file(raw), ""};
}

// ffmpeg's command line converts with the matrix the stream declares.
Decoded by_ffmpeg(const std::string &path, const std::string &dir)
{
    const std::string raw = dir + "/ffmpeg.rgb";
    return ran(run_process({"ffmpeg", "-v", "error", "-y", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                            "rgb24", raw}),
               raw);
}

// GStreamer converts through 16 bits per channel: its direct 8-bit path from
// 4:2:0 to RGB rounds down by up to 4 whatever the stream says (it gives 253
// for a white of Y 235), which no encoding can make good.
Decoded by_gstreamer(const std::string &path, const std::string &dir)
{
    // Every picture goes to a file of its own; the first is judged.
    const std::string png = dir + "/gst-0.png", raw = dir + "/gst.rgb";
    std::vector<std::string> argv = {"gst-launch-1.0", "-q", "filesrc", "location=" + path};
    std::istringstream rest(
        "! qtdemux ! avdec_h264 ! videoconvert ! video/x-raw,format=ARGB64 ! videoconvert"
        " ! video/x-raw,format=RGB ! pngenc ! multifilesink");
    for (std::string word; rest >> word;)
        argv.push_back(word);
    argv.push_back("location=" + dir + "/gst-%d.png");
    auto r = run_process(argv);
    if (r.exit_status != 0)
        return ran(r, raw);
    return ran(run_process({"ffmpeg", "-v", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", raw}),
               raw);
}

Decoded by_mpv(const std::string &path, const std::string &dir)
{
    const std::string out = dir + "/mpv", raw = dir + "/mpv.rgb";
    auto r = run_process({"mpv", "--no-config", "--really-quiet", "--no-audio", "--vo=image", "--vo-image-format=png",
                          "--vo-image-outdir=" + out, "--frames=1", path});
    if (r.exit_status != 0)
        return ran(r, raw);
    return ran(run_process({"ffmpeg", "-v", "error", "-y", "-i", out + "/00000001.png", "-f", "rawvideo", "-pix_fmt",
                            "rgb24", raw}),
               raw);
}

struct Size {
    const char *label;
    int width, height;
};

// HD, which players without a description take as BT.709, and a small window,
// which they take as BT.601.
const Size kSizes[] = {{"hd", 1280, 720}, {"small", 640, 360}};

void PrintTo(const Size &s, std::ostream *os)
{
    *os << s.label;
}

class Colours : public testing::TestWithParam<Size> {};

TEST_P(Colours, EveryDecoderShowsTheScreensPixels)
{
    const Size &size = GetParam();
    PrivateHome home;
    const std::string path = record_patches(home, size.width, size.height);
    ASSERT_FALSE(path.empty());
    const std::string dir = testsupport::make_temp_dir("colours");
    const struct {
        const char *name;
        Decoded (*decode)(const std::string &, const std::string &);
    } decoders[] = {{"ffmpeg", by_ffmpeg}, {"gstreamer", by_gstreamer}, {"mpv", by_mpv}};
    for (const auto &decoder : decoders) {
        const Decoded d = decoder.decode(path, dir);
        ASSERT_EQ(d.rgb.size(), static_cast<size_t>(size.width) * size.height * 3) << decoder.name << " " << d.why;
        for (int i = 0; i < kPatchCount; ++i) {
            // The middle of the patch, away from chroma shared with its neighbours.
            const int x = (2 * i + 1) * size.width / (2 * kPatchCount), y = size.height / 2;
            const uint8_t *got = &d.rgb[(static_cast<size_t>(y) * size.width + x) * 3];
            const uint8_t want[3] = {kPatches[i].r, kPatches[i].g, kPatches[i].b};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], kTolerance)
                    << decoder.name << " " << kPatches[i].name << " channel "
                    << "RGB"[c] << ": " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
        }
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Encoder, Colours, testing::ValuesIn(kSizes),
                         [](const auto &info) { return std::string(info.param.label); });

// The description is in the stream's parameters, where every demuxer finds
// it in the MP4 colour box or the H.264 headers: the BT.601 matrix the
// conversion uses, limited range, with the screen's BT.709 primaries and a
// transfer that players show unconverted.
TEST(Colours, TheVideoStreamDeclaresItsColours)
{
    PrivateHome home;
    const std::string path = record_patches(home, 320, 240);
    ASSERT_FALSE(path.empty());
    AVFormatContext *input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0);
    const AVCodecParameters *par = input->streams[index]->codecpar;
    EXPECT_EQ(par->color_space, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(par->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(par->color_trc, AVCOL_TRC_BT709);
    EXPECT_EQ(par->color_range, AVCOL_RANGE_MPEG);
    avformat_close_input(&input);
}

}  // namespace
