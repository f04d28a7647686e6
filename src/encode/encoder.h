#pragma once

#include <cstdint>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "frame_convert.h"
#include "settings.h"

class OutputFile;

// The output file of one recording: container, both encoders and their converters.
struct EncoderContext {
    AVFormatContext *format_ctx;
    AVCodecContext *video_codec_ctx;
    AVStream *video_stream;
    AVCodecContext *audio_codec_ctx;
    AVStream *audio_stream;
    AVFrame *video_frame;  // input of the RGB24 and picture entry points, YUV 4:2:0, converted into per frame
    SwrContext *swr_ctx;
    int32_t frame_count;      // pts of the next video frame, in 1/fps
    int64_t samples_written;  // pts of the next audio frame, in 1/encoder rate
    int quality;
    char filename[512];       // bare file name, no directory
    std::mutex write_lock;    // the video and audio threads share format_ctx
    bool audio_written;       // under write_lock: an audio packet went to the muxer
    bool first_fragment_cut;  // under write_lock: the first fragment was cut without sound
    AVAudioFifo *audio_fifo;  // converted samples waiting to fill a whole audio encoder frame
    OutputFile *output;       // the file format_ctx writes into, with its full path
};

EncoderContext *encoder_init(int quality, int width, int height, int fps, int sample_rate, int channels,
                             int audio_codec, int audio_bit_rate);
int encoder_encode_video_frame(EncoderContext *ctx, const uint8_t *rgb);
// Same as encoder_encode_video_frame, but the frame is stamped with the frame
// period `pts` in which it was grabbed (never earlier than the next free number),
// so that missed periods hold the previous picture instead of speeding up the video.
int encoder_encode_video_frame_at(EncoderContext *ctx, const uint8_t *rgb, int64_t pts);
// The same for a packed picture of the encoder's frame size in either layout,
// read in place: it is converted straight into video_frame, and nothing is
// allocated. Video frames come from one thread at a time.
int encoder_encode_video_picture_at(EncoderContext *ctx, const PackedPicture &picture, int64_t pts);

// The same in two steps, so that the conversion can run on another thread
// than the encoding, each frame in a buffer of its own:
// A frame of the video encoder's size and format (free it with
// av_frame_free), or null.
AVFrame *encoder_alloc_video_frame(const EncoderContext *ctx);
// Converts `picture`, of the encoder's frame size, into `frame`, one from
// encoder_alloc_video_frame; allocates nothing. Safe beside the encoding of
// another frame. 0, or AVERROR(EINVAL) for a picture of another size.
int encoder_convert_picture(const EncoderContext *ctx, const PackedPicture &picture, AVFrame *frame);
// Encodes a frame that encoder_convert_picture filled, stamped as
// encoder_encode_video_frame_at stamps; the frame may be filled again once
// this returns.
int encoder_encode_converted_frame_at(EncoderContext *ctx, AVFrame *frame, int64_t pts);
int encoder_encode_audio_frame(EncoderContext *ctx, const uint8_t *data, int size);
// Drains both encoders, finishes the file and rewrites it with its index in
// front. When any of this fails, or a write failed before, the file is kept as
// it is: everything up to its last complete fragment plays.
int encoder_finalize(EncoderContext *ctx);
// 0, or the errno of the first write into the file that failed (ENOSPC, EIO
// ...); from then on nothing more is written and the recording should stop.
// Safe to call from any thread while the record exists.
int encoder_write_error(const EncoderContext *ctx);
void encoder_cleanup(EncoderContext *ctx);
