/*
 * Reads media files back with the FFmpeg libraries and turns them into plain values a test can
 * compare. The decoding functions share one path: open_input, find_stream, open_decoder, then
 * decode_stream, which hands each frame to a callback that collects the result. probe_media and
 * read_packets stop at the demuxer and decode nothing, while top_level_boxes reads the raw bytes
 * without FFmpeg. No state outlives a call: smart pointers own the FFmpeg handles, and the results
 * hold copies.
 */
#include "media.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace testsupport {

namespace {

// One overload per handle type, so a single deleter serves each alias below. Most FFmpeg release
// functions take the address of the pointer and null it; here that is only the parameter's copy,
// which is enough since the unique_ptr is giving it up.
struct Deleter {
    void operator()(AVFormatContext *p) const { avformat_close_input(&p); }
    void operator()(AVCodecContext *p) const { avcodec_free_context(&p); }
    void operator()(AVFrame *p) const { av_frame_free(&p); }
    void operator()(AVPacket *p) const { av_packet_free(&p); }
    void operator()(SwsContext *p) const { sws_freeContext(p); }
    void operator()(SwrContext *p) const { swr_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, Deleter>;
using DecoderPtr = std::unique_ptr<AVCodecContext, Deleter>;
using FramePtr = std::unique_ptr<AVFrame, Deleter>;
using PacketPtr = std::unique_ptr<AVPacket, Deleter>;

InputPtr open_input(const std::string &path)
{
    AVFormatContext *raw = nullptr;
    // On failure this call frees the context itself and leaves the pointer null, so ownership is
    // taken only after it succeeds.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    InputPtr input(raw);
    // Reads ahead to fill in stream parameters the header lacks. The packets it reads are
    // buffered, so later reads still start at the beginning.
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    return input;
}

int find_stream(AVFormatContext *input, AVMediaType type)
{
    // The two -1 arguments ask for no particular stream and no related one, leaving the choice to
    // FFmpeg's ranking. The result is negative when the file has no stream of this type.
    return av_find_best_stream(input, type, -1, -1, nullptr, 0);
}

DecoderPtr open_decoder(AVStream *stream)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    DecoderPtr decoder(avcodec_alloc_context3(codec));
    // Copies the size, format and codec setup data from the container; the decoder needs them
    // before it is opened.
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return nullptr;
    // The parameter copy does not carry the time base, so the decoder is told separately what unit
    // the packet timestamps use.
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

// Feeds every packet of one stream through its decoder, then drains it,
// handing each decoded frame to `on_frame`. False when the file or the decoder fails.
template <typename OnFrame>
bool decode_stream(AVFormatContext *input, int index, AVCodecContext *decoder, OnFrame on_frame)
{
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return false;
    // Empties the decoder after each packet. EAGAIN means it wants more input and EOF that it is
    // fully drained; both are normal ends, while other codes are errors.
    auto receive_all = [&]() {
        int ret;
        while ((ret = avcodec_receive_frame(decoder, frame.get())) == 0) {
            // The frame is only lent to the callback, since it is cleared and reused right after.
            // A callback that keeps the picture must take its own reference or copy.
            on_frame(frame.get());
            av_frame_unref(frame.get());
        }
        return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
    };
    while (av_read_frame(input, packet.get()) >= 0) {
        // Remembered before the unref below, which resets the packet's fields, including its
        // stream index.
        bool ours = packet->stream_index == index;
        int sent = ours ? avcodec_send_packet(decoder, packet.get()) : 0;
        av_packet_unref(packet.get());
        if (sent < 0 || (ours && !receive_all()))
            return false;
    }
    // A null packet switches the decoder to draining, which releases pictures it still holds back
    // for reordering. Without it the last frames of a stream with B-frames could be missing.
    return avcodec_send_packet(decoder, nullptr) == 0 && receive_all();
}

// Converts at the same size, so only the pixel format changes. If no converter can be made for the
// frame's format, the image comes back with its size and time but `ok` false and no pixels.
RgbImage to_rgb(const AVFrame *frame, double time)
{
    RgbImage image;
    image.time = time;
    image.width = frame->width;
    image.height = frame->height;
    std::unique_ptr<SwsContext, Deleter> sws(sws_getContext(
        image.width, image.height, static_cast<AVPixelFormat>(frame->format), image.width, image.height,
        AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!sws)
        return image;
    // Rows are packed without padding, as RgbImage::at() expects: a 4x2 picture takes 24 bytes
    // with a stride of 12.
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
    uint8_t *dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int dst_linesize[4] = {image.width * 3, 0, 0, 0};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, image.height, dst, dst_linesize);
    image.ok = true;
    return image;
}

// A picture whose type is unset comes back from FFmpeg as '?'. It counts as 'P', so the string
// still has one letter per picture.
char picture_letter(AVPictureType type)
{
    char letter = av_get_picture_type_char(type);
    return letter == '?' ? 'P' : letter;
}

}  // namespace

// The pointer refers into `streams`, so it is valid only while this MediaInfo lives and the vector
// is not changed.
const StreamInfo *MediaInfo::first(AVMediaType type) const
{
    for (const auto &s : streams)
        if (s.type == type)
            return &s;
    return nullptr;
}

MediaInfo probe_media(const std::string &path)
{
    MediaInfo info;
    InputPtr input = open_input(path);
    if (!input)
        return info;
    info.ok = true;
    info.format_name = input->iformat->name;
    if (const AVDictionaryEntry *brand = av_dict_get(input->metadata, "major_brand", nullptr, 0))
        info.major_brand = brand->value;
    // The container duration is in AV_TIME_BASE units, microseconds: 2500000 becomes 2.5. An
    // unknown duration leaves 0.
    if (input->duration != AV_NOPTS_VALUE)
        info.duration = static_cast<double>(input->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        const AVCodecParameters *par = stream->codecpar;
        StreamInfo s;
        s.index = stream->index;
        s.type = par->codec_type;
        s.codec_name = avcodec_get_name(par->codec_id);
        s.time_base = stream->time_base;
        s.bit_rate = par->bit_rate;
        // Stream durations count in the stream's own time base, unlike the container's: 180000 at
        // 1/90000 is 2 seconds.
        if (stream->duration != AV_NOPTS_VALUE)
            s.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        s.width = par->width;
        s.height = par->height;
        s.has_b_frames = par->video_delay;
        s.sample_rate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        info.streams.push_back(s);
    }
    return info;
}

double StreamPackets::span_seconds() const
{
    if (packets.empty())
        return 0.0;
    // File order is decoding order, so with B-frames the first and last packets need not hold the
    // extreme timestamps. For pts 0, 3, 1, 2, each of duration 1, the loop finds 0 and 4; at a
    // time base of 1/30 that is about 0.133 seconds.
    int64_t first = packets.front().pts, last = packets.front().pts + packets.front().duration;
    for (const auto &p : packets) {
        first = std::min(first, p.pts);
        last = std::max(last, p.pts + p.duration);
    }
    return static_cast<double>(last - first) * av_q2d(time_base);
}

// Counts packet payload only, not container overhead: 250000 bytes over 2 seconds give 1000000. An
// empty stream or a span of zero gives 0 instead of a division by zero.
double StreamPackets::measured_bit_rate() const
{
    double seconds = span_seconds();
    if (seconds <= 0.0)
        return 0.0;
    double bytes = 0.0;
    for (const auto &p : packets)
        bytes += p.size;
    return bytes * 8.0 / seconds;
}

StreamPackets read_packets(const std::string &path, AVMediaType type)
{
    StreamPackets result;
    InputPtr input = open_input(path);
    if (!input)
        return result;
    int index = find_stream(input.get(), type);
    PacketPtr packet(av_packet_alloc());
    if (index < 0 || !packet)
        return result;
    result.time_base = input->streams[index]->time_base;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Only numbers are copied out, because the unref below releases the payload.
        if (packet->stream_index == index)
            result.packets.push_back(
                {packet->pts, packet->dts, packet->duration, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
    result.ok = true;
    return result;
}

DecodedVideo decode_video(const std::string &path)
{
    DecodedVideo result;
    InputPtr input = open_input(path);
    if (!input)
        return result;
    int index = find_stream(input.get(), AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return result;
    DecoderPtr decoder = open_decoder(input->streams[index]);
    if (!decoder)
        return result;
    // The count, timestamps and letters grow together, one entry per frame. When decoding fails
    // midway, `ok` is false but what was gathered so far stays in the result.
    result.ok = decode_stream(input.get(), index, decoder.get(), [&](AVFrame *frame) {
        ++result.frames;
        result.pts.push_back(frame->best_effort_timestamp);
        result.picture_types += picture_letter(frame->pict_type);
    });
    return result;
}

// Decodes the whole stream without seeking, keeps a reference to the closest frame so far, and
// converts just that one to RGB at the end.
RgbImage decode_video_frame_near(const std::string &path, double seconds)
{
    RgbImage image;
    InputPtr input = open_input(path);
    if (!input)
        return image;
    int index = find_stream(input.get(), AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return image;
    AVRational time_base = input->streams[index]->time_base;
    DecoderPtr decoder = open_decoder(input->streams[index]);
    if (!decoder)
        return image;
    FramePtr nearest(av_frame_alloc());
    if (!nearest)
        return image;
    double best_distance = INFINITY;
    bool ok = decode_stream(input.get(), index, decoder.get(), [&](AVFrame *frame) {
        double t = static_cast<double>(frame->best_effort_timestamp) * av_q2d(time_base);
        // The infinite starting distance lets the first frame win, and the strict comparison keeps
        // the earlier frame on a tie: for 0.5 between frames at 0.0 and 1.0, the one at 0.0 stays.
        if (std::fabs(t - seconds) < best_distance) {
            best_distance = std::fabs(t - seconds);
            image.time = t;
            // av_frame_ref expects an empty destination, so the previous candidate is released
            // first.
            av_frame_unref(nearest.get());
            av_frame_ref(nearest.get(), frame);
        }
    });
    if (!ok || !nearest->data[0])
        return image;
    return to_rgb(nearest.get(), image.time);
}

// Holds every picture in memory uncompressed, about 6.2 MB each at 1920x1080, so it suits short
// clips. A decoding error is not reported; the pictures obtained before it are returned.
std::vector<RgbImage> decode_video_frames(const std::string &path)
{
    std::vector<RgbImage> images;
    InputPtr input = open_input(path);
    const int index = input ? find_stream(input.get(), AVMEDIA_TYPE_VIDEO) : -1;
    if (index < 0)
        return images;
    const AVRational time_base = input->streams[index]->time_base;
    DecoderPtr decoder = open_decoder(input->streams[index]);
    if (!decoder)
        return images;
    decode_stream(input.get(), index, decoder.get(), [&](AVFrame *frame) {
        images.push_back(to_rgb(frame, static_cast<double>(frame->best_effort_timestamp) * av_q2d(time_base)));
    });
    return images;
}

RgbImage seek_video_frame(const std::string &path, double seconds)
{
    InputPtr input = open_input(path);
    if (!input)
        return {};
    int index = find_stream(input.get(), AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return {};
    const AVRational time_base = input->streams[index]->time_base;
    DecoderPtr decoder = open_decoder(input->streams[index]);
    if (!decoder)
        return {};
    // Seeking works in stream time base units: 1.5 seconds at 1/16384 is 24576. Fractions are cut
    // off.
    const auto target = static_cast<int64_t>(seconds / av_q2d(time_base));
    // Backward lands on a key frame at or before the target, so decoding can start there. The
    // decoder has seen no packets yet and needs no flush.
    if (av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0)
        return {};
    RgbImage image;
    bool found = false;
    decode_stream(input.get(), index, decoder.get(), [&](AVFrame *frame) {
        const double t = static_cast<double>(frame->best_effort_timestamp) * av_q2d(time_base);
        // Pictures between the key frame and the target are decoded but skipped. The callback
        // cannot stop decode_stream, so `found` guards the first match while the rest of the file
        // is decoded.
        if (!found && frame->best_effort_timestamp >= target) {
            image = to_rgb(frame, t);
            found = true;
        }
    });
    return image;
}

// Hops from one box header to the next without looking inside, so nested boxes are not listed. A
// header is a 4-byte big-endian length, which counts the header itself, followed by a 4-byte type.
std::vector<Box> top_level_boxes(const std::string &path)
{
    std::vector<Box> boxes;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return boxes;
    fseeko(file, 0, SEEK_END);
    const off_t size = ftello(file);
    off_t at = 0;
    unsigned char header[16];
    while (at + 8 <= size && fseeko(file, at, SEEK_SET) == 0 && fread(header, 1, 8, file) == 8) {
        uint64_t length = (uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        // A length of 1 means the real one follows the type as 64 bits; a length of 0 means the
        // box runs to the end of the file.
        if (length == 1) {
            if (fread(header + 8, 1, 8, file) != 8)
                break;
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | header[i];
        } else if (length == 0) {
            length = static_cast<uint64_t>(size - at);
        }
        // A length under 8 cannot cover its own header. A box reaching past the end also stops the
        // walk: 1000 bytes at offset 32 of a 500-byte file is left out.
        if (length < 8 || at + static_cast<off_t>(length) > size)
            break;
        boxes.push_back(
            {std::string(reinterpret_cast<const char *>(header + 4), 4), static_cast<uint64_t>(at), length});
        at += static_cast<off_t>(length);
    }
    fclose(file);
    return boxes;
}

DecodedAudio decode_audio(const std::string &path, int channel)
{
    DecodedAudio result;
    InputPtr input = open_input(path);
    if (!input)
        return result;
    int index = find_stream(input.get(), AVMEDIA_TYPE_AUDIO);
    if (index < 0)
        return result;
    DecoderPtr decoder = open_decoder(input->streams[index]);
    if (!decoder)
        return result;
    result.sample_rate = decoder->sample_rate;
    result.channels = decoder->ch_layout.nb_channels;
    // A channel the stream does not have leaves `ok` false, with the rate and channel count
    // already filled in.
    if (channel >= result.channels)
        return result;
    // The callback returns nothing to decode_stream, so a failed conversion is noted here and
    // folded into `ok` at the end.
    bool converted = true;
    bool ok = decode_stream(input.get(), index, decoder.get(), [&](AVFrame *frame) {
        // Any decoded format to packed float, one conversion per frame so a
        // stream whose format changes midway still reads correctly.
        std::unique_ptr<SwrContext, Deleter> swr;
        SwrContext *raw = nullptr;
        // Rate and layout are the same on both sides, so only the sample format changes and each
        // frame must yield exactly as many samples as it holds, which the check below demands.
        if (swr_alloc_set_opts2(&raw, &frame->ch_layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0) {
            converted = false;
            return;
        }
        swr.reset(raw);
        int channels = frame->ch_layout.nb_channels;
        std::vector<float> packed(static_cast<size_t>(frame->nb_samples) * channels);
        uint8_t *out[1] = {reinterpret_cast<uint8_t *>(packed.data())};
        if (swr_init(swr.get()) < 0 ||
            swr_convert(swr.get(), out, frame->nb_samples, const_cast<const uint8_t **>(frame->extended_data),
                        frame->nb_samples) != frame->nb_samples) {
            converted = false;
            return;
        }
        for (int i = 0; i < frame->nb_samples; ++i) {
            // Packed samples are interleaved: in stereo, sample 3 starts at index 6, with the left
            // channel at 6 and the right at 7.
            const float *sample = &packed[static_cast<size_t>(i) * channels];
            if (channel >= 0) {
                result.samples.push_back(sample[channel]);
            } else {
                // Dividing by the channel count keeps the mix within full scale: 0.5 and 0.25 give
                // 0.375.
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c)
                    sum += sample[c];
                result.samples.push_back(sum / static_cast<float>(channels));
            }
        }
    });
    result.ok = ok && converted;
    return result;
}

}  // namespace testsupport
