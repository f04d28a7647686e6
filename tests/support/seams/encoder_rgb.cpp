/*
 * Lets callers encode packed pictures through an EncoderContext; each function fills in what the
 * next needs, ending with conversion and encoding.
 */
#include "encoder_rgb.h"

#include "av_handles.h"

int encoder_encode_video_frame(EncoderContext *ctx, const uint8_t *rgb)
{
    if (!ctx)
        return -1;
    return encoder_encode_video_frame_at(ctx, rgb, ctx->frame_count);
}

int encoder_encode_video_frame_at(EncoderContext *ctx, const uint8_t *rgb, int64_t pts)
{
    if (!ctx || !rgb)
        return -1;
    const AVCodecContext *c = ctx->video_codec_ctx;
    // The size comes from the codec context, so `rgb` must hold unpadded rows of that width: 1920
    // bytes each at 640 pixels.
    const PackedPicture picture{rgb, static_cast<ptrdiff_t>(c->width) * 3, c->width, c->height, PackedLayout::rgb24};
    return encoder_encode_video_picture_at(ctx, picture, pts);
}

int encoder_encode_video_picture_at(EncoderContext *ctx, const PackedPicture &picture, int64_t pts)
{
    if (!ctx || !picture.pixels)
        return -1;
    FramePtr frame(encoder_alloc_video_frame(ctx));
    if (!frame)
        return AVERROR(ENOMEM);
    int ret = encoder_convert_picture(ctx, picture, frame.get());
    // A failed conversion returns its error and encodes nothing.
    return ret < 0 ? ret : encoder_encode_converted_frame_at(ctx, frame.get(), pts);
}
