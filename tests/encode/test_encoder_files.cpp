// Where the encoder puts its file and what it does when it cannot: the
// recordings directory rule, names that never replace an existing file, the
// failure messages, and releasing records however far their setup got.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "encoder_rgb.h"
#include "media.h"
#include "test_encoder_fixture.h"

using namespace encodertest;
using testsupport::files_in;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file. The comparisons
// below expect non-empty text, so a file that has gone missing still fails them.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before the next line runs. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// A short recording, finished and released; returns its bare name.
std::string record_briefly(int audio_codec)
{
    EncoderContext *ctx = open_encoder(audio_codec);
    if (!ctx)
        return {};
    // The name is copied now because the record is gone after encoder_cleanup. An empty result
    // therefore means only that the encoder did not open.
    std::string name = ctx->filename;
    Image image = moving_image(320, 240, 0);
    for (int i = 0; i < 5; ++i)
        encoder_encode_video_frame(ctx, image.data());
    encoder_finalize(ctx);
    encoder_cleanup(ctx);
    return name;
}

// Local time, in the form the tests expect from the encoder. The part before the extension is 31
// characters long: 16 for "screenrecording_", 8 for the date, 1 for the underscore and 6 for the
// time. An empty extension gives the bare stem, to which a counter can be added.
std::string stamped_name(time_t when, const char *extension)
{
    struct tm local;
    localtime_r(&when, &local);
    char name[64];
    strftime(name, sizeof name, "screenrecording_%Y%m%d_%H%M%S", &local);
    return std::string(name) + extension;
}

// Runs `body` in a child process (for changes to the working directory, the
// root or HOME that must not reach the other tests) and returns its exit code.
template <typename Body> int in_child(Body body)
{
    // Pending stdio text would otherwise be copied into the child and could be written twice, once
    // by each process.
    fflush(nullptr);
    // The child leaves through _exit, so it neither returns into the test runner nor runs the
    // parent's destructors and exit handlers. Values it sets in captured variables stay in its own
    // memory; only the exit code comes back.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is mapped above 128, for example signal 11 to 139, so a crash in the child
    // cannot pass for the 0 the callers want.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Has to differ from the other codes the children return: 0 for a recording made, 1 for none and 2
// for a failed chdir.
constexpr int kChildSkipped = 77;

// Reduces the result to an exit code, since the file name cannot cross the process boundary. The
// parent looks for the file in the directory instead.
int record_in_child()
{
    return record_briefly(AUDIO_CODEC_AAC).empty() ? 1 : 0;
}

// ---- the recordings directory ------------------------------------------------

TEST(RecordingsDirectory, IsCreatedWithItsMissingParentsBelowHome)
{
    PrivateHome home;
    // None of these three levels is made here, so the encoder has to create them as well as the
    // two directories of its own.
    std::string nested = home.home() + "/not/yet/there";
    setenv("HOME", nested.c_str(), 1);
    std::string name = record_briefly(AUDIO_CODEC_AAC);
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(fs::is_regular_file(nested + "/Videos/Screenrecords/" + name));
}

TEST(RecordingsDirectory, IsBelowTheWorkingDirectoryWhenHomeIsUnset)
{
    std::string work = testsupport::make_temp_dir("work");
    int status = in_child([&] {
        if (chdir(work.c_str()) != 0)
            return 2;
        unsetenv("HOME");
        return record_in_child();
    });
    ASSERT_EQ(status, 0);
    // The child's file name is unknown here, so the directory is listed and the name is checked by
    // its pattern. The size is asserted first because names[0] needs an entry.
    auto names = files_in(work + "/Videos/Screenrecords");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("screenrecording_[0-9]{8}_[0-9]{6}\\.mp4")));
    fs::remove_all(work);
}

// An empty HOME puts the directory at the root of the file system. The child
// changes its root to a scratch directory first, so nothing is made at the real root.
TEST(RecordingsDirectory, IsAtTheRootWhenHomeIsEmpty)
{
    std::string root = testsupport::make_temp_dir("root");
    int status = in_child([&] {
        // chroot leaves the working directory where it was, outside the new root, so the chdir is
        // needed to move inside.
        if (chroot(root.c_str()) != 0 || chdir("/") != 0)
            return kChildSkipped;
        setenv("HOME", "", 1);
        return record_in_child();
    });
    if (status == kChildSkipped) {
        // GTEST_SKIP returns from the test, so the scratch directory has to be removed before it.
        fs::remove_all(root);
        GTEST_SKIP() << "changing the root needs privileges this run does not have";
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(files_in(root + "/Videos/Screenrecords").size(), 1u);
    fs::remove_all(root);
}

// ---- names never replace a file --------------------------------------------

TEST(OutputName, ACounterAvoidsEveryTakenName)
{
    // With taken at 2, both the stamped name and its _2 form exist for each second, so the encoder
    // has to arrive at _3.
    const struct {
        const char *label;
        int audio_codec;
        const char *extension;
        int taken;  // names taken per second: the stamped one, then _2, _3 ...
        const char *suffix;
    } cases[] = {
        {"stamped name taken", AUDIO_CODEC_AAC, ".mp4", 1, "_2.mp4"},
        {"_2 taken as well", AUDIO_CODEC_OPUS, ".mp4", 2, "_3.mp4"},
        {"mov", AUDIO_CODEC_PCM, ".mov", 1, "_2.mov"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        PrivateHome home;
        // The placeholders are written before the encoder runs, and write_file makes no
        // directories.
        fs::create_directories(home.recordings());
        // Every second the encoder could stamp is taken, by files that must survive.
        time_t now = time(nullptr);
        std::vector<std::string> placeholders;
        // The encoder reads the clock later than this test does, so 32 consecutive seconds are
        // covered, from one before now to 30 after. A stamp outside that range would find its name
        // free and get no counter.
        for (time_t t = now - 1; t <= now + 30; ++t) {
            std::string stem = stamped_name(t, "");
            for (int n = 1; n <= c.taken; ++n) {
                char name_text[96];
                if (n > 1)
                    snprintf(name_text, sizeof name_text, "%s_%d%s", stem.c_str(), n, c.extension);
                else
                    snprintf(name_text, sizeof name_text, "%s%s", stem.c_str(), c.extension);
                std::string name = name_text;
                // Each placeholder holds its own name, so an overwritten or exchanged file shows
                // up when the contents are compared at the end.
                write_file(home.recordings() + name, "an earlier recording " + name);
                placeholders.push_back(name);
            }
        }
        EncoderContext *ctx = nullptr;
        std::string out = output_of([&] { ctx = open_encoder(c.audio_codec); }).out;
        ASSERT_NE(ctx, nullptr);
        std::string name = ctx->filename;
        EXPECT_TRUE(std::regex_match(name, std::regex(std::string("screenrecording_[0-9]{8}_[0-9]{6}") + c.suffix)))
            << name;
        // Compared as a whole, so the announced path must include the counter and nothing else may
        // reach standard output while the encoder opens.
        EXPECT_EQ(out, "Encoder initialized, output file: " + home.path_of(ctx) + "\n");
        Image image = moving_image(320, 240, 0);
        encoder_encode_video_frame(ctx, image.data());
        encoder_finalize(ctx);
        encoder_cleanup(ctx);
        // Checked after the recording is finished and released, so a write at any stage of it
        // would be noticed.
        for (const auto &p : placeholders)
            ASSERT_EQ(read_file(home.recordings() + p), "an earlier recording " + p);
        EXPECT_EQ(testsupport::decode_video(home.recordings() + name).frames, 1);
    }
}

TEST(OutputName, ASecondRecordingLeavesTheFirstUntouched)
{
    PrivateHome home;
    std::string first = record_briefly(AUDIO_CODEC_AAC);
    ASSERT_FALSE(first.empty());
    std::string before = read_file(home.recordings() + first);
    std::string second = record_briefly(AUDIO_CODEC_AAC);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    // The first 31 characters are the name up to the seconds. If they are equal, both recordings
    // began in the same second and the second one needs the counter; otherwise the stamps alone
    // keep the names apart.
    if (second.substr(0, 31) == first.substr(0, 31)) {
        EXPECT_EQ(second, first.substr(0, 31) + "_2.mp4");
    }
    EXPECT_EQ(read_file(home.recordings() + first), before);
    EXPECT_EQ(testsupport::decode_video(home.recordings() + first).frames, 5);
}

// ---- failures ----------------------------------------------------------------

TEST(EncoderInitFailure, AnUnusableDirectoryNamesTheFile)
{
    PrivateHome home;
    // HOME is a plain file, so no directory can be made below it (this holds for root too).
    std::string file_home = home.home() + "/plain-file";
    write_file(file_home, "not a directory");
    setenv("HOME", file_home.c_str(), 1);
    testing::internal::CaptureStderr();
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx, nullptr);
    // Searched for within the captured text rather than matched against all of it, so other lines
    // on standard error do not matter.
    std::regex message("Could not open output file '" + file_home +
                       "/Videos/Screenrecords/screenrecording_[0-9]{8}_[0-9]{6}\\.mp4'\n");
    EXPECT_TRUE(std::regex_search(err, message)) << err;
    EXPECT_EQ(read_file(file_home), "not a directory");
}

// The numbers go to encoder_init in this order. The message is looked for as a part of standard
// error, so it can stop before text that varies, as "Could not open video codec: " does.
struct FailureCase {
    const char *label;
    int width, height, fps, sample_rate, channels, audio_codec;
    const char *message;
};

// GoogleTest finds this by argument type and prints the label in its reports instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.label;
}

// Each row spoils one value of an otherwise ordinary 320x240, 30 fps, 44100 Hz stereo setup, so
// the message can be traced to that value. A bad rate is expected to fail at the codec for AAC but
// at the resampler for Opus.
const FailureCase kFailureCases[] = {
    {"no_frame_rate", 320, 240, 0, 44100, 2, AUDIO_CODEC_AAC, "Could not open video codec: "},
    {"aac_rate", 320, 240, 30, 12345, 2, AUDIO_CODEC_AAC, "Could not open audio codec\n"},
    {"no_channels", 320, 240, 30, 44100, 0, AUDIO_CODEC_AAC, "Could not open audio codec\n"},
    {"opus_input_rate", 320, 240, 30, 0, 2, AUDIO_CODEC_OPUS, "Failed to initialize the resampling context\n"},
};

class EncoderSetupFailure : public testing::TestWithParam<FailureCase> {};

// Each failure is reported, gives no record and leaves no file; the sanitizer
// build shows that what was made before it is released.
TEST_P(EncoderSetupFailure, ReportsReleasesAndLeavesNoFile)
{
    const FailureCase &c = GetParam();
    PrivateHome home;
    EncoderContext *ctx = nullptr;
    auto [out, err] = output_of([&] {
        ctx = encoder_init(QUALITY_MEDIUM, c.width, c.height, c.fps, c.sample_rate, c.channels, c.audio_codec,
                           kAudioBitRate);
    });
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The line announcing the output file belongs to a successful start and must not appear here.
    EXPECT_EQ(out, "");
    EXPECT_TRUE(files_in(home.recordings()).empty());
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Encoder, EncoderSetupFailure, testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- null arguments and release ------------------------------------------------

TEST(EncoderArguments, NullIsRefusedWithoutChangingTheRecord)
{
    PrivateHome home;
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC);
    ASSERT_NE(ctx, nullptr);
    Image image = moving_image(320, 240, 0);
    uint8_t block[4096] = {};
    EXPECT_EQ(encoder_encode_video_frame(nullptr, image.data()), -1);
    EXPECT_EQ(encoder_encode_video_frame_at(nullptr, image.data(), 3), -1);
    EXPECT_EQ(encoder_encode_video_frame(ctx, nullptr), -1);
    EXPECT_EQ(encoder_encode_video_frame_at(ctx, nullptr, 3), -1);
    // Four calls have been refused by now, two of them with an explicit position of 3, and none
    // may have moved the count.
    EXPECT_EQ(ctx->frame_count, 0);
    EXPECT_EQ(encoder_encode_audio_frame(nullptr, block, sizeof block), -1);
    EXPECT_EQ(encoder_encode_audio_frame(ctx, nullptr, sizeof block), -1);
    EXPECT_EQ(ctx->samples_written, 0);
    EXPECT_EQ(encoder_finalize(nullptr), -1);
    encoder_cleanup(nullptr);
    // The same record must still finish normally after the refusals, even though it holds no
    // picture or sound.
    EXPECT_EQ(encoder_finalize(ctx), 0);
    encoder_cleanup(ctx);
}

TEST(EncoderCleanup, ReleasesARecordThatWasNeverFinished)
{
    PrivateHome home;
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_OPUS);
    ASSERT_NE(ctx, nullptr);
    for (int n = 0; n < 20; ++n) {
        Image image = moving_image(320, 240, n);
        encoder_encode_video_frame(ctx, image.data());
    }
    ToneBlocks tone = tone_blocks(0.5);
    encoder_encode_audio_frame(ctx, reinterpret_cast<const uint8_t *>(tone.samples.data()), kFullBlock * 4);
    // Taken before the release, because the path is worked out from the record.
    std::string path = home.path_of(ctx);
    encoder_cleanup(ctx);
    EXPECT_TRUE(fs::is_regular_file(path));
}

// Records stopped at different points of their setup hold only what was made
// up to there; releasing each frees exactly that (the sanitizer build checks).
TEST(EncoderCleanup, ReleasesHalfBuiltRecords)
{
    // The flags build on each other: a stream is made inside the output context, so video_stream
    // needs output to be set as well.
    const struct {
        const char *label;
        bool output, video_stream, video_codec, audio_codec;
    } stages[] = {
        {"empty record", false, false, false, false},
        {"output context only", true, false, false, false},
        {"output context and video stream", true, true, false, false},
        {"output context and video codec context", true, true, true, false},
        {"both codec contexts", true, true, true, true},
    };
    for (const auto &stage : stages) {
        SCOPED_TRACE(stage.label);
        // The braces give the members that a stage skips a defined initial value instead of
        // garbage. The record is on the heap and is not deleted here, because encoder_cleanup
        // takes it over.
        auto *ctx = new EncoderContext{};
        if (stage.output) {
            // This only allocates the context and picks the format; it does not open or create the
            // named file.
            ASSERT_GE(avformat_alloc_output_context2(&ctx->format_ctx, nullptr, "mp4", "unused.mp4"), 0);
        }
        const AVCodec *h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (stage.video_stream)
            ctx->video_stream = avformat_new_stream(ctx->format_ctx, h264);
        // The codec contexts are allocated but not opened, so the release also has to cope with
        // that state.
        if (stage.video_codec)
            ctx->video_codec_ctx = avcodec_alloc_context3(h264);
        if (stage.audio_codec)
            ctx->audio_codec_ctx = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_AAC));
        encoder_cleanup(ctx);
    }
}

}  // namespace
