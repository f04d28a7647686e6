#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

// Owners of FFmpeg objects: one deleter for every type, one holder per type.
// The free functions that take T** are given the address of a local copy.
struct AvDeleter {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }  // an opened input
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
    void operator()(SwsContext *c) const { sws_freeContext(c); }
    void operator()(AVPacket *p) const { av_packet_free(&p); }
    void operator()(AVFrame *f) const { av_frame_free(&f); }
    void operator()(uint8_t *b) const { av_free(b); }
};
using InputPtr = std::unique_ptr<AVFormatContext, AvDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, AvDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, AvDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AvDeleter>;
using FramePtr = std::unique_ptr<AVFrame, AvDeleter>;
using BufferPtr = std::unique_ptr<uint8_t, AvDeleter>;
