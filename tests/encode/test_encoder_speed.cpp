// libx264's speed for a recording: the start's preset follows the pixel rate
// and the cores this process may use, --debug says which, and frames dropped
// for a busy encoder move it to faster analysis while it records, through
// libx264's own encoder behind libavcodec's.

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "app_state.h"
#include "encoder_rgb.h"
#include "media.h"
#include "test_encoder_fixture.h"
#include "x264_speed.h"

using namespace encodertest;

namespace {

constexpr int kSlowest = 0;
constexpr int kFastest = 4;

// Runs the block on one core of this process's, then gives the others back.
class OneCore {
public:
    OneCore()
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OneCore(const OneCore &) = delete;
    OneCore &operator=(const OneCore &) = delete;

private:
    cpu_set_t saved_;
};

TEST(EncoderSpeed, TheStartFollowsThePixelRateAndTheUsableCores)
{
    const struct {
        const char *label;
        int width, height, fps;
        int level;
    } cases[] = {
        {"a small window at 10 fps keeps medium", 320, 240, 10, kSlowest},
        {"4K at 60 fps takes the fastest", 3840, 2160, 60, kFastest},
    };
    OneCore one;
    ASSERT_EQ(usable_cores(), 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(X264Speed(c.width, c.height, c.fps).level(), c.level);
    }
}

TEST(EncoderSpeed, MoreCoresNeverChooseFasterAnalysis)
{
    const int everywhere = X264Speed(1920, 1080, 30).level();
    OneCore one;
    EXPECT_GE(X264Speed(1920, 1080, 30).level(), everywhere);
}

TEST(EncoderSpeed, DebugOutputNamesThePreset)
{
    g_debug.store(1);
    testing::internal::CaptureStderr();
    X264Speed speed(320, 240, 10);
    const std::string err = testing::internal::GetCapturedStderr();
    g_debug.store(0);
    EXPECT_NE(err.find("[encoder] x264 speed: preset medium for 320x240 at 10 fps on"), std::string::npos) << err;
}

// The kernel's transparent huge pages are off for this process while it
// encodes with libx264.
bool huge_pages_off()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("THP_enabled:", 0) == 0)
            return line.find('0') != std::string::npos;
    return false;
}

// A grabber that keeps dropping frames (every third period reaches the
// encoder) moves the encoder to faster analysis after the first second, and
// on after each hold; the file still decodes to the end. Throughout, the
// encoder's memory is kept off huge pages.
TEST(EncoderSpeed, DroppedFramesMoveToFasterAnalysis)
{
    PrivateHome home;
    const int fps = 10;
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC, 320, 240, fps);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->video_speed, nullptr);
    ASSERT_EQ(ctx->video_speed->level(), kSlowest);
    EXPECT_TRUE(huge_pages_off());
    std::vector<int> levels;
    for (int n = 0; n < 8 * fps; ++n) {
        Image image = moving_image(320, 240, n);
        const int ret = encoder_encode_video_frame_at(ctx, image.data(), 3 * n);
        ASSERT_TRUE(ret == 0 || ret == AVERROR(EAGAIN)) << "frame " << n << ": " << ret;
        if ((n + 1) % fps == 0)
            levels.push_back(ctx->video_speed->level());
    }
    EXPECT_EQ(levels.front(), kSlowest) << "moved before a second of frames was seen";
    EXPECT_EQ(levels[1], kSlowest + 1);
    EXPECT_EQ(levels.back(), kFastest) << "levels at each second: " << testing::PrintToString(levels);
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end())) << testing::PrintToString(levels);
    const std::string path = home.path_of(ctx);
    EXPECT_EQ(encoder_finalize(ctx), 0);
    encoder_cleanup(ctx);
    const testsupport::DecodedVideo video = testsupport::decode_video(path);
    EXPECT_TRUE(video.ok);
    EXPECT_EQ(video.frames, 8 * fps);
}

}  // namespace
