// The picture that the H.264 encoder is given: every packed picture, BGRX or
// RGB24, arrives as the BT.601 limited-range YUV 4:2:0 of its pixels (within
// one step of an exact reference), in the queue frame it was converted into,
// whose pixels no call allocates anew.
//
// This executable defines avcodec_send_frame itself: the encoder's calls come
// here first, where the video frame is copied, and go on to the real function
// found with dlsym(RTLD_NEXT).

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <random>

#include "av_handles.h"
#include "test_encoder_fixture.h"

using namespace encodertest;

namespace {

struct Plane {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;
    int at(int column, int row) const { return samples[static_cast<size_t>(row) * width + column]; }
};

// The last video frame sent to an encoder, as it was sent.
struct SentFrame {
    int count = 0;  // video frames sent so far
    int64_t pts = 0;
    const AVFrame *frame = nullptr;  // the frame itself
    const uint8_t *luma = nullptr;   // where its pixels lay
    Plane planes[3];
};
SentFrame sent;

void keep_planes(const AVFrame *frame)
{
    ++sent.count;
    sent.pts = frame->pts;
    sent.frame = frame;
    sent.luma = frame->data[0];
    for (int index = 0; index < 3; ++index) {
        Plane &plane = sent.planes[index];
        plane.width = index == 0 ? frame->width : (frame->width + 1) / 2;
        plane.height = index == 0 ? frame->height : (frame->height + 1) / 2;
        plane.samples.resize(static_cast<size_t>(plane.width) * plane.height);
        for (int row = 0; row < plane.height; ++row)
            memcpy(&plane.samples[static_cast<size_t>(row) * plane.width],
                   frame->data[index] + static_cast<ptrdiff_t>(row) * frame->linesize[index],
                   static_cast<size_t>(plane.width));
    }
}

}  // namespace

extern "C" int avcodec_send_frame(AVCodecContext *codec_ctx, const AVFrame *frame)
{
    static const auto send =
        reinterpret_cast<int (*)(AVCodecContext *, const AVFrame *)>(dlsym(RTLD_NEXT, "avcodec_send_frame"));
    if (frame && codec_ctx->codec_type == AVMEDIA_TYPE_VIDEO)
        keep_planes(frame);
    return send(codec_ctx, frame);
}

namespace {

struct Rgb {
    double red, green, blue;
};

// BT.601 limited range from the exact coefficients: luma from the pixel,
// chroma from the mean of its 2x2 block.
double luma_of(Rgb p)
{
    return 16 + 219 * (0.299 * p.red + 0.587 * p.green + 0.114 * p.blue) / 255;
}

double cb_of(Rgb p)
{
    return 128 + 224 * (-0.168736 * p.red - 0.331264 * p.green + 0.5 * p.blue) / 255;
}

double cr_of(Rgb p)
{
    return 128 + 224 * (0.5 * p.red - 0.418688 * p.green - 0.081312 * p.blue) / 255;
}

// A packed picture of random pixels, with `padding` bytes after each row.
struct Source {
    std::vector<uint8_t> bytes;
    PackedPicture picture;

    Rgb pixel(int column, int row) const
    {
        const bool bgrx = picture.layout == PackedLayout::bgrx32;
        const uint8_t *p = picture.pixels + row * picture.stride + column * (bgrx ? 4 : 3);
        return {static_cast<double>(p[bgrx ? 2 : 0]), static_cast<double>(p[1]), static_cast<double>(p[bgrx ? 0 : 2])};
    }
};

Source random_source(int width, int height, PackedLayout layout, int padding, unsigned seed)
{
    const int pixel_size = layout == PackedLayout::bgrx32 ? 4 : 3;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * pixel_size + padding;
    Source source;
    source.bytes.resize(static_cast<size_t>(stride) * height);
    std::mt19937 random(seed);
    for (uint8_t &byte : source.bytes)
        byte = static_cast<uint8_t>(random());
    source.picture = {source.bytes.data(), stride, width, height, layout};
    return source;
}

// The largest distance of a sent plane from the reference.
double largest_error(const Source &source, int index)
{
    const Plane &plane = sent.planes[index];
    double largest = 0;
    for (int row = 0; row < plane.height; ++row) {
        for (int column = 0; column < plane.width; ++column) {
            double expected;
            if (index == 0) {
                expected = luma_of(source.pixel(column, row));
            } else {
                Rgb sum{0, 0, 0};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        Rgb p = source.pixel(2 * column + dx, 2 * row + dy);
                        sum = {sum.red + p.red / 4, sum.green + p.green / 4, sum.blue + p.blue / 4};
                    }
                expected = index == 1 ? cb_of(sum) : cr_of(sum);
            }
            largest = std::max(largest, std::fabs(plane.at(column, row) - expected));
        }
    }
    return largest;
}

void finish(EncoderContext *ctx)
{
    EXPECT_EQ(encoder_finalize(ctx), 0);
    encoder_cleanup(ctx);
}

struct InputCase {
    const char *label;
    PackedLayout layout;
    int padding;  // bytes after each row of the picture
};

void PrintTo(const InputCase &c, std::ostream *os)
{
    *os << c.label;
}

class EncoderInput : public testing::TestWithParam<InputCase> {};

// Sends the n-th picture as the screen worker does: converted into one of
// the frames of its queue, then encoded. The frame it was converted into.
const AVFrame *send_picture(EncoderContext *ctx, const Source &source, int64_t pts, const std::vector<FramePtr> &frames,
                            int n)
{
    AVFrame *frame = frames[static_cast<size_t>(n) % frames.size()].get();
    int ret = encoder_convert_picture(ctx, source.picture, frame);
    EXPECT_EQ(ret, 0);
    if (ret == 0)
        ret = encoder_encode_converted_frame_at(ctx, frame, pts);
    EXPECT_TRUE(ret == 0 || ret == AVERROR(EAGAIN)) << ret;
    return frame;
}

TEST_P(EncoderInput, IsTheReferenceConversionInAReusedFrame)
{
    const InputCase &c = GetParam();
    const int width = 322, height = 182;
    PrivateHome home;
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC, width, height);
    ASSERT_NE(ctx, nullptr);
    std::vector<FramePtr> frames;
    for (int i = 0; i < 2; ++i)
        frames.emplace_back(encoder_alloc_video_frame(ctx));
    std::vector<const uint8_t *> first_luma(frames.size(), nullptr);
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        Source source = random_source(width, height, c.layout, c.padding, 100 + n);
        int sent_before = sent.count;
        const AVFrame *into = send_picture(ctx, source, 2 * n, frames, n);
        ASSERT_EQ(sent.count, sent_before + 1);
        EXPECT_EQ(sent.pts, 2 * n);
        EXPECT_EQ(ctx->frame_count, 2 * n + 1);
        EXPECT_EQ(sent.planes[0].width, width);
        EXPECT_EQ(sent.planes[1].height, height / 2);
        for (int index = 0; index < 3; ++index)
            EXPECT_LE(largest_error(source, index), 1.0) << "plane " << index;
        EXPECT_EQ(sent.frame, into) << "not the frame the picture was converted into";
        const uint8_t *&first = first_luma[static_cast<size_t>(n) % frames.size()];
        if (!first)
            first = sent.luma;
        EXPECT_EQ(sent.luma, first) << "the frame's pixels were made anew";
    }
    frames.clear();
    finish(ctx);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncoderInput,
                         testing::Values(InputCase{"bgrx", PackedLayout::bgrx32, 0},
                                         InputCase{"bgrx_with_row_padding", PackedLayout::bgrx32, 24},
                                         InputCase{"rgb24", PackedLayout::rgb24, 0},
                                         InputCase{"rgb24_with_row_padding", PackedLayout::rgb24, 5}),
                         [](const auto &info) { return std::string(info.param.label); });

// A picture or a frame of another size never reaches the encoder; nor does
// a null one.
TEST(EncoderInput, RefusesAPictureOfAnotherSize)
{
    PrivateHome home;
    EncoderContext *ctx = open_encoder(AUDIO_CODEC_AAC, 320, 240);
    ASSERT_NE(ctx, nullptr);
    int sent_before = sent.count;
    FramePtr frame(encoder_alloc_video_frame(ctx));
    ASSERT_NE(frame, nullptr);
    for (auto [width, height] : {std::pair{318, 240}, std::pair{320, 242}}) {
        Source source = random_source(width, height, PackedLayout::bgrx32, 0, 1);
        EXPECT_EQ(encoder_convert_picture(ctx, source.picture, frame.get()), AVERROR(EINVAL));
    }
    Source source = random_source(320, 240, PackedLayout::bgrx32, 0, 1);
    FramePtr small(av_frame_alloc());
    small->format = AV_PIX_FMT_YUV420P;
    small->width = 160;
    small->height = 120;
    ASSERT_EQ(av_frame_get_buffer(small.get(), 0), 0);
    EXPECT_EQ(encoder_convert_picture(ctx, source.picture, small.get()), AVERROR(EINVAL));
    EXPECT_EQ(encoder_convert_picture(nullptr, source.picture, frame.get()), -1);
    EXPECT_EQ(encoder_convert_picture(ctx, source.picture, nullptr), -1);
    source.picture.pixels = nullptr;
    EXPECT_EQ(encoder_convert_picture(ctx, source.picture, frame.get()), -1);
    EXPECT_EQ(sent.count, sent_before);
    EXPECT_EQ(ctx->frame_count, 0);
    finish(ctx);
}

}  // namespace
