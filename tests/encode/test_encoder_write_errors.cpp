// A file system that fills up: the first failed write is remembered and no
// later write is tried; what fit stays playable, whether the space runs out
// while recording, while finishing, or while the file is rewritten at the end;
// a start without room leaves no file behind. The recordings go to a small
// tmpfs of the test's own (root only: the tests skip otherwise).

#include <sys/stat.h>

#include <filesystem>

#include "encoder_rgb.h"
#include "media.h"
#include "private_mount.h"
#include "test_encoder_fixture.h"

using namespace encodertest;
using testsupport::files_in;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320, kHeight = 240, kFps = 30;

// HOME/Videos on a tmpfs of `bytes`: the recordings directory and, beside
// it, the file that fills the space.
class SmallDisk {
public:
    explicit SmallDisk(size_t bytes) : disk_(home_.home() + "/Videos", bytes) {}

    bool ok() const { return disk_.ok(); }
    const std::string &failure() const { return disk_.failure(); }
    const PrivateHome &home() const { return home_; }
    bool fill(size_t leave_free = 0) const { return testsupport::fill_file_system(filler(), leave_free); }
    void free_space() const { fs::remove(filler()); }

private:
    std::string filler() const { return home_.home() + "/Videos/filler"; }

    PrivateHome home_;
    testsupport::PrivateTmpfs disk_;
};

#define SKIP_WITHOUT(disk)                                                                                             \
    if (!(disk).ok())                                                                                                  \
    GTEST_SKIP() << (disk).failure()

EncoderContext *open_quietly(int audio_codec)
{
    EncoderContext *ctx = nullptr;
    output_of([&] { ctx = open_encoder(audio_codec, kWidth, kHeight, kFps); });
    return ctx;
}

// Hands in the pictures and the sound of seconds [from, to), interleaved as
// the capture workers deliver them; returns the last result of a call.
int record(EncoderContext *ctx, double from, double to)
{
    static const ToneBlocks tone = tone_blocks(30.0);
    int ret = 0;
    size_t offset = static_cast<size_t>(from * kCaptureRate) / kFullBlock * kFullBlock;
    for (int n = static_cast<int>(from * kFps); n < static_cast<int>(to * kFps); ++n) {
        Image image = moving_image(kWidth, kHeight, n);
        ret = encoder_encode_video_frame_at(ctx, image.data(), n);
        for (const size_t due = static_cast<size_t>(n + 1) * kCaptureRate / kFps; offset < due; offset += kFullBlock)
            ret = encoder_encode_audio_frame(ctx, reinterpret_cast<const uint8_t *>(&tone.samples[offset * 2]),
                                             kFullBlock * kCaptureChannels * 2);
    }
    return ret;
}

uintmax_t size_of(const std::string &path)
{
    std::error_code ignored;
    return fs::file_size(path, ignored);
}

bool is_fragmented(const std::string &path)
{
    for (const auto &box : testsupport::top_level_boxes(path))
        if (box.type == "moof")
            return true;
    return false;
}

double seconds_of_video(const std::string &path)
{
    return testsupport::decode_video(path).frames / static_cast<double>(kFps);
}

TEST(WriteError, IsRememberedAndNothingIsWrittenAfterIt)
{
    SmallDisk disk(8 << 20);
    SKIP_WITHOUT(disk);
    EncoderContext *ctx = open_quietly(AUDIO_CODEC_AAC);
    ASSERT_NE(ctx, nullptr);
    const std::string path = disk.home().path_of(ctx);
    EXPECT_EQ(record(ctx, 0, 3), 0);
    EXPECT_EQ(encoder_write_error(ctx), 0);
    ASSERT_TRUE(disk.fill(20000));

    // The next fragments no longer fit: the error shows within a second or two.
    double t = 3;
    while (encoder_write_error(ctx) == 0 && t < 10) {
        record(ctx, t, t + 0.5);
        t += 0.5;
    }
    ASSERT_EQ(encoder_write_error(ctx), ENOSPC);
    const uintmax_t kept = size_of(path);
    // The failed write is cut back: the file ends where its last box ends,
    // not inside a piece of a fragment that no player can read.
    const std::vector<testsupport::Box> boxes = testsupport::top_level_boxes(path);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().offset + boxes.back().size, kept)
        << "the file's boxes end at " << boxes.back().offset + boxes.back().size << " of its " << kept
        << " bytes: the write that failed half way was not cut back";

    // With room again, the broken file stays as it is: every call refuses.
    disk.free_space();
    EXPECT_EQ(record(ctx, t, t + 2), AVERROR(ENOSPC));
    EXPECT_EQ(size_of(path), kept);
    std::string err = output_of([&] { EXPECT_EQ(encoder_finalize(ctx), AVERROR(ENOSPC)); }).err;
    EXPECT_NE(err.find("Error writing " + path + ": No space left on device"), std::string::npos) << err;
    EXPECT_EQ(size_of(path), kept);
    encoder_cleanup(ctx);

    // What fit plays: up to the last complete fragment.
    EXPECT_EQ(files_in(disk.home().recordings()), std::vector<std::string>{fs::path(path).filename()});
    EXPECT_TRUE(is_fragmented(path));
    EXPECT_GE(seconds_of_video(path), 2.0);
    EXPECT_GE(testsupport::decode_audio(path, 0).seconds(), 2.0);
}

// The space runs out when the encoders are drained and the file finished:
// the fragmented file stays, with everything before.
TEST(WriteError, AtTheEndKeepsTheFragmentedFile)
{
    SmallDisk disk(8 << 20);
    SKIP_WITHOUT(disk);
    EncoderContext *ctx = open_quietly(AUDIO_CODEC_AAC);
    ASSERT_NE(ctx, nullptr);
    const std::string path = disk.home().path_of(ctx);
    record(ctx, 0, 4);
    ASSERT_TRUE(disk.fill());
    std::string err = output_of([&] { EXPECT_EQ(encoder_finalize(ctx), AVERROR(ENOSPC)); }).err;
    EXPECT_NE(err.find("Error writing trailer"), std::string::npos) << err;
    EXPECT_EQ(encoder_write_error(ctx), ENOSPC);
    encoder_cleanup(ctx);

    EXPECT_EQ(files_in(disk.home().recordings()), std::vector<std::string>{fs::path(path).filename()});
    EXPECT_TRUE(is_fragmented(path));
    EXPECT_GE(seconds_of_video(path), 3.0);
}

// The recording fits, its copy with the index in front does not: no copy is
// tried, and the fragmented file stays whole, with every picture. Nothing is
// lost, so nothing is reported as an error.
TEST(WriteError, WhileRewritingKeepsTheFragmentedFileAndRemovesTheCopy)
{
    SmallDisk disk(3 << 20);
    SKIP_WITHOUT(disk);
    EncoderContext *ctx = open_quietly(AUDIO_CODEC_PCM);
    ASSERT_NE(ctx, nullptr);
    const std::string path = disk.home().path_of(ctx);
    const int seconds = 9;  // 1.6 MB of sound: once fits, twice not
    record(ctx, 0, seconds);
    std::string err = output_of([&] { EXPECT_EQ(encoder_finalize(ctx), kEncoderKeptFragmented); }).err;
    EXPECT_EQ(err.find("Could not"), std::string::npos) << err;
    EXPECT_EQ(err.find("rror"), std::string::npos) << err;
    EXPECT_EQ(encoder_write_error(ctx), 0) << "the recording itself was written whole";
    encoder_cleanup(ctx);

    EXPECT_EQ(files_in(disk.home().recordings()), std::vector<std::string>{fs::path(path).filename()});
    EXPECT_TRUE(is_fragmented(path));
    auto video = testsupport::decode_video(path);
    EXPECT_TRUE(video.ok);
    EXPECT_EQ(video.frames, seconds * kFps);
    EXPECT_NEAR(testsupport::decode_audio(path, 0).seconds(), seconds, 0.05);
}

TEST(WriteError, AFullDiskAtTheStartLeavesNoFile)
{
    for (size_t left : {size_t{0}, size_t{200000}}) {
        SCOPED_TRACE(std::to_string(left) + " bytes left");
        SmallDisk disk(4 << 20);
        SKIP_WITHOUT(disk);
        fs::create_directories(disk.home().recordings());
        ASSERT_TRUE(disk.fill(left));
        EncoderContext *ctx = nullptr;
        auto [out, err] = output_of([&] { ctx = open_encoder(AUDIO_CODEC_AAC, kWidth, kHeight, kFps); });
        EXPECT_EQ(ctx, nullptr);
        EXPECT_NE(err.find("Could not open output file '" + disk.home().recordings()), std::string::npos) << err;
        EXPECT_NE(err.find("': No space left on device\n"), std::string::npos) << err;
        EXPECT_EQ(out, "");
        EXPECT_TRUE(files_in(disk.home().recordings()).empty());
        encoder_cleanup(ctx);
    }
}

}  // namespace
