#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "frame_convert.h"
#include "settings.h"

class OutputFile;
class X264Speed;

// One stream of the output and everything that feeds it, made once when the
// recording starts: nothing is allocated per frame or block.
struct OutputStream {
    AVStream *stream;           // belongs to the container
    AVCodecContext *codec_ctx;  // the opened encoder
    AVFrame *frame;             // sound only: the reused input frame of the encoder's format
    AVPacket *packet;           // the reused packet every encoded frame comes out in
    int64_t next_pts;           // of the next frame, in the encoder's time base
    bool started;               // under the context's write_lock: a packet of it went to the muxer
    // Sound only: the converter from the captured samples, its reused output,
    // and what it gave out that waits for a whole frame of the encoder.
    SwrContext *swr_ctx;
    AVFrame *converted;
    AVAudioFifo *fifo;
};

// The most sound tracks a file holds: the mix and each of its two inputs.
inline constexpr int kMaxAudioTracks = 3;

// The output file of one recording: container, the video stream, the sound
// tracks and their converters. The streams' fields keep the names under which
// the rest of the program and the tests know them; `audio` is the first
// sound track, the default one.
struct EncoderContext {
    AVFormatContext *format_ctx = nullptr;
    OutputStream video{};
    OutputStream audio_tracks[kMaxAudioTracks]{};
    int audio_track_count = 1;
    OutputStream &audio = audio_tracks[0];
    AVCodecContext *&video_codec_ctx = video.codec_ctx;
    AVStream *&video_stream = video.stream;
    AVCodecContext *&audio_codec_ctx = audio.codec_ctx;
    AVStream *&audio_stream = audio.stream;
    int64_t &frame_count = video.next_pts;
    int64_t &samples_written = audio.next_pts;
    int quality = 0;
    char filename[512] = {};           // bare file name, no directory
    std::mutex write_lock;             // the video and audio threads share format_ctx
    int sound_tracks_started = 0;      // under write_lock: sound tracks with a packet in the muxer
    bool sound_expected = true;        // under write_lock: false once told the tracks stay empty
    bool first_fragment_cut = false;   // under write_lock: the first fragment was cut without all sound
    OutputFile *output = nullptr;      // the file format_ctx writes into, with its full path
    X264Speed *video_speed = nullptr;  // how hard the H.264 encoder works; video thread only
};

// Why encoder_init failed, as the user can act on it.
enum class EncoderFailure {
    none,
    directory,  // the recordings directory cannot be made: `error` is the errno
    file,       // no file can be created in it: `error` is the errno
    disk_full,  // the disk that holds it has no room for the first seconds
    setup,      // an encoder or the container failed: `error` is the library's code
};

struct EncoderError {
    EncoderFailure failure = EncoderFailure::none;
    int error = 0;
};

// Null on failure, with the message on standard error and, when `why` is
// given, the cause in it. The file has one sound track for each of
// `audio_titles` (at most kMaxAudioTracks), titled so and the first the
// default one; with none given, one untitled track.
EncoderContext *encoder_init(int quality, int width, int height, int fps, int sample_rate, int channels,
                             int audio_codec, int audio_bit_rate, EncoderError *why = nullptr,
                             const std::vector<std::string> &audio_titles = {});

// A picture goes in in two steps, so that the conversion can run on another
// thread than the encoding, each frame in a buffer of its own:
// A frame of the video encoder's size and format (free it with
// av_frame_free), or null.
AVFrame *encoder_alloc_video_frame(const EncoderContext *ctx);
// Converts `picture`, of the encoder's frame size, into `frame`, one from
// encoder_alloc_video_frame; allocates nothing. Safe beside the encoding of
// another frame. 0, or AVERROR(EINVAL) for a picture of another size.
int encoder_convert_picture(const EncoderContext *ctx, const PackedPicture &picture, AVFrame *frame);
// Encodes a frame that encoder_convert_picture filled, stamped with the frame
// period `pts` in which it was grabbed (never earlier than the next free
// number), so that missed periods hold the previous picture instead of
// speeding up the video. The frame may be filled again once this returns;
// video frames come from one thread at a time.
int encoder_encode_converted_frame_at(EncoderContext *ctx, AVFrame *frame, int64_t pts);
// A block of interleaved 16-bit samples, `size` bytes, for the first sound
// track; encoder_encode_audio_track_frame for the track numbered `track`.
// The blocks of one track come from one thread at a time.
int encoder_encode_audio_frame(EncoderContext *ctx, const uint8_t *data, int size);
int encoder_encode_audio_track_frame(EncoderContext *ctx, int track, const uint8_t *data, int size);
// No sound will come for the sound tracks (no input could be opened): the
// first fragment, and with it a file that plays after a crash, need not wait
// for it. Safe to call from any thread.
void encoder_expect_no_sound(EncoderContext *ctx);
// Drains both encoders, finishes the file and rewrites it with its index in
// front. When any of this fails, or a write failed before, the file is kept as
// it is: everything up to its last complete fragment plays. Returns 0,
// kEncoderKeptFragmented, or a negative error code.
int encoder_finalize(EncoderContext *ctx);
// The file is complete, but the disk had no room for its rewrite: it stays
// fragmented, as it was recorded, and plays as it is. Nothing is lost.
inline constexpr int kEncoderKeptFragmented = 1;
// 0, or the errno of the first write into the file that failed (ENOSPC, EIO
// ...); from then on nothing more is written and the recording should stop.
// Safe to call from any thread while the record exists.
int encoder_write_error(const EncoderContext *ctx);
void encoder_cleanup(EncoderContext *ctx);
