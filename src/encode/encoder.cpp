#include "encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "av_handles.h"
#include "log.h"
#include "output_file.h"
#include "paths.h"
#include "remux.h"
#include "x264_speed.h"

namespace {

constexpr int kVideoGopSize = 12;
constexpr int kVideoMaxBFrames = 2;
constexpr int kVideoFrameAlign = 32;
constexpr int kOpusSampleRate = 48000;
// Video bit rates of the three quality choices. Medium is the long-standing
// 400 kb/s; Low halves it for long recordings of still screens, High triples
// it so that moving content and small text stay sharp at 1080p.
constexpr int64_t kVideoBitRateLow = 200000;
constexpr int64_t kVideoBitRateMedium = 400000;
constexpr int64_t kVideoBitRateHigh = 1200000;
// libx264 by default runs one and a half threads per core, each holding frames
// of its own (22 threads and 680 MB at 1080p on 15 cores), and each thread
// delays the output by one more frame, which the file's crash safety and the
// stop pay for. One thread per 7.5 frames per second of 1080p is a quarter of
// what one libx264 thread keeps up with at medium on moving content, enough
// for any screen; never more than the cores this process may use, which the
// speed is chosen to fit (more would only hold more frames), nor than 8.
constexpr double kPixelsPerVideoThread = 1920.0 * 1080.0 * 7.5;
constexpr int kMinVideoThreads = 2;
constexpr int kMaxVideoThreads = 8;
// A crash loses the fragment being filled: fragments start at every key frame
// and are cut after this long at the latest (microseconds).
constexpr int64_t kMaxFragmentDuration = 500000;
// How much video the first fragment waits for every sound track's first
// packet (microseconds). The muxer writes where each stream starts (the edit
// list that skips the sound encoder's priming) with the first fragment, and a
// track without a packet by then gets none: a crash would leave its sound late
// by the priming. Longer than a sound server takes to start a stream; past
// it, sound that does not come would leave nothing to play after a crash.
constexpr int64_t kLongestWaitForSound = 2000000;
// Room the file system must have for a recording to start: the first 17
// seconds at Medium, 5 with PCM sound.
constexpr uint64_t kRoomToStart = 1 << 20;
// The syncer pushes the written fragments to the disk this often, so that a
// power cut loses little more than a crash does.
constexpr std::chrono::milliseconds kSyncPeriod{2000};
// Names tried after the time-stamped one ("_2" up to this) before giving up.
constexpr int kMaxNameCounter = 9999;
// The sound is converted this many captured samples at a time, and encoders
// that take frames of any length get at most this many at once.
constexpr int kConversionStep = 4096;

struct EncoderDeleter {
    void operator()(EncoderContext *p) const { encoder_cleanup(p); }
};
using EncoderPtr = std::unique_ptr<EncoderContext, EncoderDeleter>;

struct AudioChoice {
    AVCodecID codec_id;
    bool uses_bit_rate;
    const char *container;  // requested by name, or null to go by the extension
    const char *extension;
};

const AudioChoice &audio_choice(int audio_codec)
{
    static const AudioChoice aac{AV_CODEC_ID_AAC, true, nullptr, ".mp4"};
    static const AudioChoice pcm{AV_CODEC_ID_PCM_S16LE, false, "mov", ".mov"};
    static const AudioChoice opus{AV_CODEC_ID_OPUS, true, nullptr, ".mp4"};
    switch (audio_codec) {
    case AUDIO_CODEC_PCM:
        return pcm;
    case AUDIO_CODEC_OPUS:
        return opus;
    default:
        return aac;
    }
}

int64_t video_bit_rate(int quality)
{
    switch (quality) {
    case QUALITY_LOW:
        return kVideoBitRateLow;
    case QUALITY_HIGH:
        return kVideoBitRateHigh;
    default:
        return kVideoBitRateMedium;
    }
}

// Room for what one conversion step gives out at the encoder's rate, with the
// resampler's own delay on top.
int converted_capacity(int in_rate, int out_rate)
{
    return static_cast<int>(av_rescale_rnd(kConversionStep, out_rate, in_rate, AV_ROUND_UP)) + kConversionStep;
}

bool is_end_of_output(int ret)
{
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
}

// ---- the output file ----------------------------------------------------

// Makes the directory and its missing parents; 0, or the errno of the part
// that could not be made (ENOTDIR where a file stands in the way).
int make_directories(const std::string &dir)
{
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        if (mkdir(dir.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    struct stat made;
    if (stat(dir.c_str(), &made) != 0)
        return errno;
    return S_ISDIR(made.st_mode) ? 0 : ENOTDIR;
}

void stamp_file_name(char *filename, size_t size, const char *extension)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char pattern[64];
    snprintf(pattern, sizeof pattern, "screenrecording_%%Y%%m%%d_%%H%%M%%S%s", extension);
    strftime(filename, size, pattern, &local);
}

// Creates the file under the first free name: the time-stamped one, then with
// "_2", "_3", ... before the extension. The creation fails rather than truncate
// a file that exists under the name, however recently it appeared, so that no
// earlier recording is ever overwritten. 0, or the errno of the creation.
int open_output_file(EncoderContext *ctx, const char *dir, char *path, size_t path_size)
{
    const std::string stamped = ctx->filename;
    const size_t dot = stamped.rfind('.');
    const std::string stem = stamped.substr(0, dot), extension = stamped.substr(dot);
    for (int counter = 1; counter <= kMaxNameCounter; ++counter) {
        if (counter > 1)
            snprintf(ctx->filename, sizeof ctx->filename, "%s_%d%s", stem.c_str(), counter, extension.c_str());
        snprintf(path, path_size, "%s%s", dir, ctx->filename);
        ctx->output = OutputFile::create(path);
        if (ctx->output || errno != EEXIST)
            break;
    }
    if (!ctx->output) {
        const int err = errno;
        log_fixed(LogLevel::error, "Could not open output file '%s'\n", path);
        return err;
    }
    AVFormatContext *format_ctx = ctx->format_ctx;
    format_ctx->pb = ctx->output->io();
    format_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    av_free(format_ctx->url);
    format_ctx->url = av_strdup(path);
    return 0;
}

// ---- encoders -------------------------------------------------------------

void request_global_header(const AVFormatContext *format_ctx, AVCodecContext *codec_ctx)
{
    if (format_ctx->oformat->flags & AVFMT_GLOBALHEADER)
        codec_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

int add_stream(AVFormatContext *format_ctx, const AVCodec *codec, const char *kind, OutputStream &out)
{
    out.stream = avformat_new_stream(format_ctx, codec);
    if (!out.stream) {
        log_fixed(LogLevel::error, "Could not allocate %s stream\n", kind);
        return AVERROR(ENOMEM);
    }
    out.codec_ctx = avcodec_alloc_context3(codec);
    if (!out.codec_ctx) {
        log_fixed(LogLevel::error, "Could not allocate %s codec context\n", kind);
        return AVERROR(ENOMEM);
    }
    out.packet = av_packet_alloc();
    if (!out.packet) {
        log_message(LogLevel::error, "encoder", "Could not allocate the %s packet\n", kind);
        return AVERROR(ENOMEM);
    }
    return 0;
}

// The muxer may still replace the stream's time base when it writes the header.
int publish_parameters(const OutputStream &out, const char *kind)
{
    int ret = avcodec_parameters_from_context(out.stream->codecpar, out.codec_ctx);
    if (ret < 0) {
        log_fixed(LogLevel::error, "Could not copy %s codec parameters\n", kind);
        return ret;
    }
    out.stream->time_base = out.codec_ctx->time_base;
    return 0;
}

int video_thread_count(int width, int height, int fps)
{
    const double pixel_rate = static_cast<double>(width) * height * fps;
    const int needed = std::max(kMinVideoThreads, static_cast<int>(std::ceil(pixel_rate / kPixelsPerVideoThread)));
    return std::min({needed, usable_cores(), kMaxVideoThreads});
}

// The colours as frame_convert gives them, declared in the H.264 headers and
// the container's colour box: a player that guesses instead takes HD sizes
// as BT.709 and shows pure green as 0,216,0. The matrix is BT.601's, limited
// range, which keeps the conversion equal to swscale's; the screen's pixels
// are sRGB, whose primaries are BT.709's, and the transfer is declared as
// BT.709's, which players show as it is, where sRGB's would make them
// convert every grey.
void describe_colours(AVCodecContext *c)
{
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
}

int setup_video(EncoderContext *ctx, int width, int height, int fps)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        log_fixed(LogLevel::error, "H.264 codec not found\n");
        return AVERROR_ENCODER_NOT_FOUND;
    }
    int ret = add_stream(ctx->format_ctx, codec, "video", ctx->video);
    if (ret < 0)
        return ret;
    AVCodecContext *c = ctx->video.codec_ctx;
    c->codec_id = AV_CODEC_ID_H264;
    c->bit_rate = video_bit_rate(ctx->quality);
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->gop_size = kVideoGopSize;
    c->max_b_frames = kVideoMaxBFrames;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    describe_colours(c);
    c->thread_count = video_thread_count(width, height, fps);
    request_global_header(ctx->format_ctx, c);
    ctx->video_speed = new (std::nothrow) X264Speed(width, height, fps);
    if (!ctx->video_speed)
        return AVERROR(ENOMEM);
    ctx->video_speed->configure(c);
    ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0) {
        char text[128];
        av_strerror(ret, text, sizeof text);
        log_fixed(LogLevel::error, "Could not open video codec: %s\n", text);
        return ret;
    }
    ctx->video_speed->attach(c);
    return publish_parameters(ctx->video, "video");
}

// An audio frame of the encoder's format with room for `capacity` samples.
AVFrame *alloc_audio_frame(const AVCodecContext *c, int capacity)
{
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->nb_samples = capacity;
    frame->format = c->sample_fmt;
    if (av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) < 0) {
        log_fixed(LogLevel::error, "Could not copy channel layout\n");
        return nullptr;
    }
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame.release();
}

// The converter takes the capture's layout to the encoder's in the
// channel-layout form of the options, which newer libraries require. Its
// output frame holds what one conversion step gives out (see
// convert_into_fifo), the encoder's frame one whole frame, or a run of
// kConversionStep samples for encoders that take any length.
int setup_sample_converter(OutputStream &audio, int sample_rate, int channels)
{
    const AVCodecContext *c = audio.codec_ctx;
    audio.swr_ctx = swr_alloc();
    if (!audio.swr_ctx) {
        log_fixed(LogLevel::error, "Could not allocate resampling context\n");
        return AVERROR(ENOMEM);
    }
    AVChannelLayout in_layout;
    av_channel_layout_default(&in_layout, channels);
    av_opt_set_chlayout(audio.swr_ctx, "in_chlayout", &in_layout, 0);
    av_opt_set_chlayout(audio.swr_ctx, "out_chlayout", &c->ch_layout, 0);
    av_opt_set_int(audio.swr_ctx, "in_sample_rate", sample_rate, 0);
    av_opt_set_int(audio.swr_ctx, "out_sample_rate", c->sample_rate, 0);
    av_opt_set_sample_fmt(audio.swr_ctx, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_sample_fmt(audio.swr_ctx, "out_sample_fmt", c->sample_fmt, 0);
    av_channel_layout_uninit(&in_layout);
    int ret = swr_init(audio.swr_ctx);
    if (ret < 0) {
        log_fixed(LogLevel::error, "Failed to initialize the resampling context\n");
        return ret;
    }
    const int frame_samples = c->frame_size > 0 ? c->frame_size : kConversionStep;
    const int converted = converted_capacity(sample_rate, c->sample_rate);
    // Room for a frame's remainder and one step's output: the queue never grows.
    audio.fifo = av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, frame_samples + converted);
    audio.converted = alloc_audio_frame(c, converted);
    audio.frame = alloc_audio_frame(c, frame_samples);
    if (!audio.fifo || !audio.converted || !audio.frame) {
        log_message(LogLevel::error, "encoder", "Could not allocate audio sample buffer\n");
        return AVERROR(ENOMEM);
    }
    return 0;
}

// A sound track titled `title` (or untitled, for null); the first is the one
// players choose by themselves.
int setup_audio(EncoderContext *ctx, OutputStream &audio, const AudioChoice &choice, int sample_rate, int channels,
                int audio_bit_rate, const char *title)
{
    const AVCodec *codec = avcodec_find_encoder(choice.codec_id);
    if (!codec) {
        log_fixed(LogLevel::error, "Audio codec not found for selected option\n");
        return AVERROR_ENCODER_NOT_FOUND;
    }
    int ret = add_stream(ctx->format_ctx, codec, "audio", audio);
    if (ret < 0)
        return ret;
    // An MP4 keeps a track's name only as its handler's.
    if (title) {
        av_dict_set(&audio.stream->metadata, "title", title, 0);
        av_dict_set(&audio.stream->metadata, "handler_name", title, 0);
    }
    audio.stream->disposition = &audio == &ctx->audio ? AV_DISPOSITION_DEFAULT : 0;
    AVCodecContext *c = audio.codec_ctx;
    c->bit_rate = choice.uses_bit_rate ? audio_bit_rate : 0;
    int encoder_rate = sample_rate;
    if (choice.codec_id == AV_CODEC_ID_OPUS && sample_rate != kOpusSampleRate) {
        log_fixed(LogLevel::warning, "Opus codec requires a sample rate of 48000 Hz, forcing sample_rate to 48000\n");
        encoder_rate = kOpusSampleRate;
    }
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c->sample_rate = encoder_rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->time_base = AVRational{1, encoder_rate};
    request_global_header(ctx->format_ctx, c);
    ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0) {
        log_fixed(LogLevel::error, "Could not open audio codec\n");
        return ret;
    }
    ret = publish_parameters(audio, "audio");
    return ret < 0 ? ret : setup_sample_converter(audio, sample_rate, channels);
}

int setup_audio_tracks(EncoderContext *ctx, const AudioChoice &choice, int sample_rate, int channels,
                       int audio_bit_rate, const std::vector<std::string> &titles)
{
    ctx->audio_track_count = std::clamp(static_cast<int>(titles.size()), 1, kMaxAudioTracks);
    for (int i = 0; i < ctx->audio_track_count; ++i) {
        const char *title = static_cast<size_t>(i) < titles.size() ? titles[static_cast<size_t>(i)].c_str() : nullptr;
        int ret = setup_audio(ctx, ctx->audio_tracks[i], choice, sample_rate, channels, audio_bit_rate, title);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// ---- writing --------------------------------------------------------------

// While recording, the file is a fragmented MP4 (or MOV): each fragment goes to
// the file as soon as it is complete, and everything up to the last complete
// one plays after a crash. "delay_moov" writes the streams' description with
// the first fragment, once the muxer knows where each stream starts (the
// B-frames' delay, the audio encoder's priming): written before any packet,
// it would leave the picture starting late against the sound.
AVDictionary *fragmenting_options()
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+delay_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", kMaxFragmentDuration, 0);
    return options;
}

// The muxer writes nothing before the first fragment, so a full disk would
// only show a moment after the start: the start asks the file system for room
// for the first seconds instead, and fails without it.
EncoderError start_writing(EncoderContext *ctx)
{
    if (!ctx->output->has_room_for(kRoomToStart)) {
        log_fixed(LogLevel::error, "Could not open output file '%s': %s\n", ctx->output->path().c_str(),
                  strerror(ENOSPC));
        return {EncoderFailure::disk_full, ENOSPC};
    }
    AVFormatContext *format_ctx = ctx->format_ctx;
    // Every write of the muxer goes to the file at once: in a fragmented file
    // the muxer only writes whole fragments.
    format_ctx->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    AVDictionary *options = fragmenting_options();
    int ret = avformat_write_header(format_ctx, &options);
    av_dict_free(&options);
    if (ret < 0) {
        log_fixed(LogLevel::error, "Error occurred when opening output file\n");
        return {EncoderFailure::setup, ret};
    }
    if (!ctx->output->sync_every(kSyncPeriod)) {
        log_message(LogLevel::error, "encoder", "Could not start the thread that syncs the output file\n");
        return {EncoderFailure::setup, AVERROR(EAGAIN)};
    }
    return {};
}

// ---- packets ----------------------------------------------------------------

// The one place that touches the container while recording: the video and the
// audio thread both come here, and the lock keeps their writes apart. Packets
// go to the muxer as they come, without waiting for the other stream: each
// fragment holds the streams apart anyway, and the library's interleaving
// would hold the picture back for seconds whenever the sound is switched off.
int write_packet(EncoderContext *ctx, OutputStream &out, AVPacket *packet)
{
    std::lock_guard<std::mutex> hold(ctx->write_lock);
    const int64_t dts = av_rescale_q(packet->dts, out.stream->time_base, AV_TIME_BASE_Q);
    int ret = av_write_frame(ctx->format_ctx, packet);
    if (ret < 0)
        return ret;
    const bool video = &out == &ctx->video;
    if (!video && !out.started)
        ++ctx->sound_tracks_started;
    out.started = true;
    // The muxer writes its first fragment (and the streams' description with
    // it) only once every stream has a packet; without sound that would be at
    // the very end. Then the first fragment is cut here, as soon as it is
    // known that no sound comes, or once it has been waited for long enough.
    const int64_t cut_at = ctx->sound_expected ? kLongestWaitForSound : kMaxFragmentDuration;
    if (video && ctx->sound_tracks_started < ctx->audio_track_count && !ctx->first_fragment_cut && dts >= cut_at) {
        ctx->first_fragment_cut = true;
        ret = av_write_frame(ctx->format_ctx, nullptr);
    }
    return ret;
}

// Sends one frame (null drains the encoder) and writes every packet the encoder
// has ready afterwards, so that none waits inside it for a later call. Returns
// 0 when at least one packet was written, AVERROR(EAGAIN) or AVERROR_EOF when
// there was none to write, or the first error.
int encode_and_write(EncoderContext *ctx, OutputStream &out, const AVFrame *frame, const char *send_error)
{
    AVCodecContext *codec_ctx = out.codec_ctx;
    int ret = avcodec_send_frame(codec_ctx, frame);
    if (ret < 0) {
        if (send_error)
            log_fixed(LogLevel::error, "%s", send_error);
        return ret;
    }
    AVPacket *packet = out.packet;
    bool written = false;
    while ((ret = avcodec_receive_packet(codec_ctx, packet)) == 0) {
        packet->stream_index = out.stream->index;
        // The H.264 encoder leaves the duration out; without it the container
        // would end the track at the last picture's start and drop that picture.
        if (packet->duration == 0 && codec_ctx->codec_type == AVMEDIA_TYPE_VIDEO)
            packet->duration = 1;
        // The stream's time base is read here, after the header may have changed it.
        av_packet_rescale_ts(packet, codec_ctx->time_base, out.stream->time_base);
        ret = write_packet(ctx, out, packet);
        av_packet_unref(packet);
        if (ret < 0)
            return ret;
        written = true;
    }
    if (!is_end_of_output(ret))
        return ret;
    return written ? 0 : ret;
}

// ---- audio ------------------------------------------------------------------

// Converts `count` input sample frames, kConversionStep at a time, and queues
// the result for the encoder; with a null input the converter gives out what
// it still holds. What does not fit in the converter's frame waits in the
// converter for the next step. Returns the number of samples queued, or an
// error.
int convert_into_fifo(OutputStream &audio, const uint8_t *input, int count)
{
    const int input_frame_bytes = 2 * audio.codec_ctx->ch_layout.nb_channels;
    AVFrame *out = audio.converted;
    int queued = 0;
    for (;;) {
        const int step = std::min(count, kConversionStep);
        const uint8_t *in[] = {input};
        const int converted = swr_convert(audio.swr_ctx, out->data, out->nb_samples, input ? in : nullptr, step);
        if (converted < 0) {
            log_fixed(LogLevel::error, "Error while converting audio samples\n");
            return converted;
        }
        if (av_audio_fifo_write(audio.fifo, reinterpret_cast<void **>(out->data), converted) < converted)
            return AVERROR(ENOMEM);
        queued += converted;
        count -= step;
        if (input ? count <= 0 : converted == 0)
            return queued;
        if (input)
            input += static_cast<ptrdiff_t>(step) * input_frame_bytes;
    }
}

// Hands the encoder every whole frame that the queue holds (with `last`, the
// rest as well), each stamped where the previous one ended. Encoders with a
// fixed frame size get exactly that size: the library refuses a short frame
// anywhere but at the end, and sending one frame per call would let the
// resampled Opus input pile up unsent.
int send_queued_audio(EncoderContext *ctx, OutputStream &audio, bool last)
{
    const AVCodecContext *c = audio.codec_ctx;
    const int capacity = c->frame_size > 0 ? c->frame_size : kConversionStep;
    AVFrame *frame = audio.frame;
    int result = AVERROR(EAGAIN);
    for (;;) {
        const int count = std::min(av_audio_fifo_size(audio.fifo), capacity);
        if (count == 0 || (count < c->frame_size && !last))
            return result;
        // The encoder may still hold the last frame's samples; a frame it
        // holds is copied at its own length, so the length goes back first.
        frame->nb_samples = capacity;
        int ret = av_frame_make_writable(frame);
        if (ret < 0)
            return ret;
        frame->nb_samples = count;
        if (av_audio_fifo_read(audio.fifo, reinterpret_cast<void **>(frame->data), count) < count)
            return AVERROR_BUG;
        frame->pts = audio.next_pts;
        audio.next_pts += count;
        ret = encode_and_write(ctx, audio, frame, nullptr);
        if (ret == 0)
            result = 0;
        else if (ret != AVERROR(EAGAIN))
            return ret;
    }
}

int drain_audio_track(EncoderContext *ctx, OutputStream &audio)
{
    int ret = convert_into_fifo(audio, nullptr, 0);
    if (ret < 0)
        return ret;
    ret = send_queued_audio(ctx, audio, true);
    if (ret < 0 && !is_end_of_output(ret))
        return ret;
    return encode_and_write(ctx, audio, nullptr, nullptr);
}

// 0, or the first error of a track's drain (running out of packets is none).
int drain_audio(EncoderContext *ctx)
{
    int result = 0;
    for (int i = 0; i < ctx->audio_track_count; ++i) {
        const int ret = drain_audio_track(ctx, ctx->audio_tracks[i]);
        if (result == 0 && ret < 0 && !is_end_of_output(ret))
            result = ret;
    }
    return result;
}

EncoderContext *failed(EncoderError *why, EncoderError error)
{
    if (why)
        *why = error;
    return nullptr;
}

}  // namespace

EncoderContext *encoder_init(int quality, int width, int height, int fps, int sample_rate, int channels,
                             int audio_codec, int audio_bit_rate, EncoderError *why,
                             const std::vector<std::string> &audio_titles)
{
    EncoderPtr ctx(new (std::nothrow) EncoderContext{});
    if (!ctx)
        return failed(why, {EncoderFailure::setup, AVERROR(ENOMEM)});
    ctx->quality = quality;

    const std::string dir = recordings_directory();
    const int directory_error = make_directories(dir);

    const AudioChoice &choice = audio_choice(audio_codec);
    stamp_file_name(ctx->filename, sizeof ctx->filename, choice.extension);
    char path[2048];
    snprintf(path, sizeof path, "%s%s", dir.c_str(), ctx->filename);

    int ret = avformat_alloc_output_context2(&ctx->format_ctx, nullptr, choice.container, path);
    if (ret < 0 || !ctx->format_ctx) {
        log_fixed(LogLevel::error, "Could not create output context\n");
        return failed(why, {EncoderFailure::setup, ret < 0 ? ret : AVERROR(ENOMEM)});
    }
    ret = setup_video(ctx.get(), width, height, fps);
    if (ret >= 0)
        ret = setup_audio_tracks(ctx.get(), choice, sample_rate, channels, audio_bit_rate, audio_titles);
    if (ret < 0)
        return failed(why, {EncoderFailure::setup, ret});
    if (int err = open_output_file(ctx.get(), dir.c_str(), path, sizeof path)) {
        if (directory_error)
            return failed(why, {EncoderFailure::directory, directory_error});
        const bool full = err == ENOSPC || err == EDQUOT;
        return failed(why, {full ? EncoderFailure::disk_full : EncoderFailure::file, err});
    }
    // A recording that cannot start leaves no file behind.
    if (EncoderError error = start_writing(ctx.get()); error.failure != EncoderFailure::none) {
        ctx->output->remove();
        return failed(why, error);
    }
    printf("Encoder initialized, output file: %s\n", path);
    fflush(stdout);
    return ctx.release();
}

AVFrame *encoder_alloc_video_frame(const EncoderContext *ctx)
{
    if (!ctx)
        return nullptr;
    const AVCodecContext *c = ctx->video.codec_ctx;
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    if (av_frame_get_buffer(frame.get(), kVideoFrameAlign) < 0)
        return nullptr;
    return frame.release();
}

int encoder_convert_picture(const EncoderContext *ctx, const PackedPicture &picture, AVFrame *frame)
{
    if (!ctx || !picture.pixels || !frame)
        return -1;
    const AVCodecContext *c = ctx->video.codec_ctx;
    if (picture.width != c->width || picture.height != c->height || frame->width != c->width ||
        frame->height != c->height)
        return AVERROR(EINVAL);
    // The encoder has let go of the frame's last picture by now (libx264
    // copies its input), so this only checks; an encoder that still held it
    // would get a fresh buffer here rather than see it overwritten.
    int ret = av_frame_make_writable(frame);
    if (ret < 0) {
        log_fixed(LogLevel::error, "Could not allocate frame data\n");
        return ret;
    }
    frame_convert_to_yuv420p(picture, frame->data, frame->linesize);
    return 0;
}

int encoder_encode_converted_frame_at(EncoderContext *ctx, AVFrame *frame, int64_t pts)
{
    if (!ctx || !frame)
        return -1;
    if (int err = encoder_write_error(ctx))
        return AVERROR(err);
    // Numbered before sending: a frame the encoder refuses still uses up its number.
    frame->pts = std::max<int64_t>(pts, ctx->frame_count);
    ctx->frame_count = frame->pts + 1;
    const auto before = std::chrono::steady_clock::now();
    int ret = encode_and_write(ctx, ctx->video, frame, "Error sending video frame\n");
    ctx->video_speed->frame_encoded(
        frame->pts,
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count());
    return ret;
}

int encoder_encode_audio_frame(EncoderContext *ctx, const uint8_t *data, int size)
{
    return encoder_encode_audio_track_frame(ctx, 0, data, size);
}

int encoder_encode_audio_track_frame(EncoderContext *ctx, int track, const uint8_t *data, int size)
{
    if (!ctx || !data || track < 0 || track >= ctx->audio_track_count)
        return -1;
    if (int err = encoder_write_error(ctx))
        return AVERROR(err);
    OutputStream &audio = ctx->audio_tracks[track];
    int count = std::max(0, size / (2 * audio.codec_ctx->ch_layout.nb_channels));
    int ret = convert_into_fifo(audio, data, count);
    if (ret < 0)
        return ret;
    return send_queued_audio(ctx, audio, false);
}

void encoder_expect_no_sound(EncoderContext *ctx)
{
    if (!ctx)
        return;
    std::lock_guard<std::mutex> hold(ctx->write_lock);
    ctx->sound_expected = false;
}

// Everything still inside the converter and the two encoders goes into the
// file before the trailer: without this the last second or more of every
// recording would be lost.
int encoder_finalize(EncoderContext *ctx)
{
    if (!ctx || !ctx->output)
        return -1;
    const std::string path = ctx->output->path();
    if (int err = encoder_write_error(ctx)) {
        log_message(LogLevel::error, "encoder", "Error writing %s: %s; it keeps what was written before\n",
                    path.c_str(), strerror(err));
        return AVERROR(err);
    }
    int audio = drain_audio(ctx);
    int video = encode_and_write(ctx, ctx->video, nullptr, "Error sending video frame\n");
    int ret = av_write_trailer(ctx->format_ctx);
    ctx->format_ctx->pb = nullptr;
    if (int err = ctx->output->close(false); ret >= 0 && err)
        ret = AVERROR(err);
    if (ret < 0) {
        log_fixed(LogLevel::error, "Error writing trailer\n");
        return ret;
    }
    ret = remux_with_index_in_front(path, ctx->format_ctx);
    const bool no_room = ret == AVERROR(ENOSPC) || ret == AVERROR(EDQUOT);
    if (ret < 0 && !no_room) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        av_strerror(ret, text, sizeof text);
        log_message(LogLevel::warning, "encoder",
                    "Could not put the index of %s in front: %s; the file stays fragmented\n", path.c_str(), text);
        return ret;
    }
    for (int drained : {audio, video})
        if (drained < 0 && !is_end_of_output(drained))
            return drained;
    return no_room ? kEncoderKeptFragmented : 0;
}

int encoder_write_error(const EncoderContext *ctx)
{
    return ctx && ctx->output ? ctx->output->error() : 0;
}

// In the reverse order of their making, each only where it was made.
void encoder_cleanup(EncoderContext *ctx)
{
    if (!ctx)
        return;
    std::vector<OutputStream *> streams;
    for (int i = kMaxAudioTracks - 1; i >= 0; --i)
        streams.push_back(&ctx->audio_tracks[i]);
    streams.push_back(&ctx->video);
    for (OutputStream *out : streams) {
        if (out->fifo)
            av_audio_fifo_free(out->fifo);
        av_frame_free(&out->converted);
        swr_free(&out->swr_ctx);
        av_frame_free(&out->frame);
        av_packet_free(&out->packet);
        avcodec_free_context(&out->codec_ctx);
    }
    if (ctx->format_ctx) {
        ctx->format_ctx->pb = nullptr;
        avformat_free_context(ctx->format_ctx);
    }
    delete ctx->output;
    delete ctx->video_speed;
    delete ctx;
}
