// Median time per 1920x1080 frame of each conversion into the encoder's
// reused YUV 4:2:0 frame: swscale's bicubic path from RGB24 (today's),
// swscale's unscaled BGR24 path and its path from 32-bit BGRX, and
// frame_convert from both layouts with every kernel this processor runs.
// Each is timed on one picture over and over (it stays in the caches, as a
// grab that the X server has just written mostly does) and on a round of
// pictures too large for the caches.

#include "frame_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 200;
constexpr int kWarmUpFrames = 10;
// 8 BGRX pictures take 66 MB, twice a large L3 cache.
constexpr int kPictureRound = 8;

struct Deleter {
    void operator()(SwsContext *p) const { sws_freeContext(p); }
    void operator()(AVFrame *p) const { av_frame_free(&p); }
};
using ScalerPtr = std::unique_ptr<SwsContext, Deleter>;
using FramePtr = std::unique_ptr<AVFrame, Deleter>;

using Convert = std::function<void(const uint8_t *pixels, AVFrame *frame)>;

struct Path {
    std::string name;
    int bytes_per_pixel;
    Convert convert;
};

std::vector<std::vector<uint8_t>> random_pictures(int bytes_per_pixel)
{
    std::mt19937 random(static_cast<uint32_t>(bytes_per_pixel));
    std::vector<std::vector<uint8_t>> pictures(kPictureRound);
    for (std::vector<uint8_t> &picture : pictures) {
        picture.resize(static_cast<size_t>(kWidth) * kHeight * bytes_per_pixel);
        std::generate(picture.begin(), picture.end(), [&] { return static_cast<uint8_t>(random()); });
    }
    return pictures;
}

Path swscale_path(const std::string &name, int bytes_per_pixel, SwsContext *scaler)
{
    return {name, bytes_per_pixel, [=](const uint8_t *pixels, AVFrame *frame) {
                const uint8_t *planes[1] = {pixels};
                int stride[1] = {kWidth * bytes_per_pixel};
                sws_scale(scaler, planes, stride, 0, kHeight, frame->data, frame->linesize);
            }};
}

Path frame_convert_path(const std::string &name, PackedLayout layout, ConvertKernel kernel)
{
    int bytes_per_pixel = layout == PackedLayout::bgrx32 ? 4 : 3;
    return {name, bytes_per_pixel, [=](const uint8_t *pixels, AVFrame *frame) {
                PackedPicture picture{pixels, kWidth * bytes_per_pixel, kWidth, kHeight, layout};
                frame_convert_to_yuv420p_with(kernel, picture, frame->data, frame->linesize);
            }};
}

// Median milliseconds per frame, taking the pictures in turn from the first `distinct`.
double median_ms(const Path &path, const std::vector<std::vector<uint8_t>> &pictures, int distinct, AVFrame *frame)
{
    for (int n = 0; n < kWarmUpFrames; ++n)
        path.convert(pictures[n % distinct].data(), frame);
    std::vector<double> times;
    for (int n = 0; n < kFrames; ++n) {
        auto start = std::chrono::steady_clock::now();
        path.convert(pictures[n % distinct].data(), frame);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main()
{
    // The encoder's frame: its own buffers, 32-byte aligned rows.
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return 1;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    if (av_frame_get_buffer(frame.get(), 32) < 0)
        return 1;

    auto scaler = [](AVPixelFormat format) {
        return ScalerPtr(sws_getContext(kWidth, kHeight, format, kWidth, kHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                        nullptr, nullptr, nullptr));
    };
    ScalerPtr from_rgb24 = scaler(AV_PIX_FMT_RGB24), from_bgr24 = scaler(AV_PIX_FMT_BGR24),
              from_bgrx = scaler(AV_PIX_FMT_BGR0);
    if (!from_rgb24 || !from_bgr24 || !from_bgrx)
        return 1;
    std::vector<Path> paths = {
        swscale_path("swscale bicubic, RGB24 (today's path)", 3, from_rgb24.get()),
        swscale_path("swscale unscaled, BGR24", 3, from_bgr24.get()),
        swscale_path("swscale bicubic, BGRX", 4, from_bgrx.get()),
    };
    const std::pair<ConvertKernel, const char *> kernels[] = {
        {ConvertKernel::avx2, "AVX2"}, {ConvertKernel::ssse3, "SSSE3"}, {ConvertKernel::scalar, "scalar"}};
    for (const auto &[kernel, kernel_name] : kernels) {
        if (!frame_convert_kernel_supported(kernel))
            continue;
        for (PackedLayout layout : {PackedLayout::bgrx32, PackedLayout::rgb24}) {
            std::string name =
                std::string("frame_convert ") + kernel_name + (layout == PackedLayout::bgrx32 ? ", BGRX" : ", RGB24");
            paths.push_back(frame_convert_path(name, layout, kernel));
        }
    }

    const std::vector<std::vector<uint8_t>> packed24 = random_pictures(3), packed32 = random_pictures(4);
    printf("%dx%d, median of %d frames, ms per frame and ratio to today's path\n", kWidth, kHeight, kFrames);
    printf("%-40s %19s %19s\n", "", "one picture", "round of pictures");
    double today_cached = 0, today_round = 0;
    for (const Path &path : paths) {
        const auto &pictures = path.bytes_per_pixel == 4 ? packed32 : packed24;
        double cached = median_ms(path, pictures, 1, frame.get());
        double round = median_ms(path, pictures, kPictureRound, frame.get());
        if (today_cached == 0) {
            today_cached = cached;
            today_round = round;
        }
        printf("%-40s %9.3f ms %6.3f %9.3f ms %6.3f\n", path.name.c_str(), cached, cached / today_cached, round,
               round / today_round);
    }
    return 0;
}
