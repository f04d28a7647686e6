// Median time per 1920x1080 frame of the overlays drawn into it, against the
// frame's conversion to YUV 4:2:0 (the work every recorded frame pays), side
// by side on the same moving frames. The camera delivers a new 640x480
// picture every other frame, as a 30 fps camera does for a 60 fps recording;
// its scaling runs on the webcam worker's side and is timed apart.

#include "camera_feed.h"
#include "clock.h"
#include "frame_convert.h"
#include "frame_overlays.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kCameraWidth = 640, kCameraHeight = 480;
constexpr int kFrames = 400;
constexpr int kPictureRound = 8;  // distinct screen frames, more than the caches hold

double median_ms(std::vector<int64_t> &spans)
{
    std::sort(spans.begin(), spans.end());
    return static_cast<double>(spans[spans.size() / 2]) / 1e6;
}

}  // namespace

int main()
{
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> screens(kPictureRound);
    for (auto &screen : screens) {
        screen.resize(static_cast<size_t>(kWidth) * kHeight * 4);
        std::generate(screen.begin(), screen.end(), [&] { return static_cast<uint8_t>(random()); });
    }
    std::vector<uint8_t> camera(static_cast<size_t>(kCameraWidth) * kCameraHeight * 3);
    std::generate(camera.begin(), camera.end(), [&] { return static_cast<uint8_t>(random()); });

    std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kHeight), u(y.size() / 4), v(y.size() / 4);
    uint8_t *const planes[3] = {y.data(), u.data(), v.data()};
    const int linesizes[3] = {kWidth, kWidth / 2, kWidth / 2};

    CameraFeed feed;
    OverlaySettings settings;
    settings.camera = true;
    settings.camera_share = kCameraShares[std::size(kCameraShares) - 1];
    FrameOverlays overlays(settings, kWidth, kHeight, feed);

    std::vector<int64_t> draw_spans, convert_spans, publish_spans;
    for (int frame = 0; frame < kFrames; ++frame) {
        if (frame % 2 == 0) {
            camera[static_cast<size_t>(frame) % camera.size()] ^= 0xff;
            const int64_t start = monotonic_now_ns();
            feed.publish(camera.data(), kCameraWidth * 3, kCameraWidth, kCameraHeight, start, start);
            publish_spans.push_back(monotonic_now_ns() - start);
        }
        std::vector<uint8_t> &screen = screens[static_cast<size_t>(frame) % screens.size()];
        const FrameArea area{screen.data(), static_cast<size_t>(kWidth) * 4, kBgrx32Layout, 0, 0, kWidth, kHeight};
        const int64_t grab = monotonic_now_ns();
        if (!overlays.draw(area, PointerPlace{0, 0}, grab)) {
            fprintf(stderr, "the camera's picture was not drawn\n");
            return 1;
        }
        const int64_t drawn = monotonic_now_ns();
        const PackedPicture picture{screen.data(), kWidth * 4, kWidth, kHeight, PackedLayout::bgrx32};
        frame_convert_to_yuv420p(picture, planes, linesizes);
        const int64_t converted = monotonic_now_ns();
        draw_spans.push_back(drawn - grab);
        convert_spans.push_back(converted - drawn);
    }
    const double draw = median_ms(draw_spans), convert = median_ms(convert_spans);
    printf("per 1920x1080 frame, camera at %d%% (%dx%d):\n", settings.camera_share,
           camera_overlay_width(kWidth, settings.camera_share),
           camera_overlay_width(kWidth, settings.camera_share) * kCameraHeight / kCameraWidth);
    printf("  overlays drawn        %.3f ms (target 1 ms)\n", draw);
    printf("  conversion to YUV     %.3f ms\n", convert);
    printf("  ratio                 %.2f\n", draw / convert);
    printf("  camera picture scaled %.3f ms, on the webcam worker, per camera frame\n", median_ms(publish_spans));
    return draw <= 1.0 ? 0 : 1;
}
