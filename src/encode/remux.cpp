#include "remux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "output_file.h"

namespace {

struct Deleter {
    void operator()(AVFormatContext *input) const { avformat_close_input(&input); }
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, Deleter>;
using PacketPtr = std::unique_ptr<AVPacket, Deleter>;

// An output context never opened with avio_open: its pb belongs to an OutputFile.
struct OutputDeleter {
    void operator()(AVFormatContext *output) const { avformat_free_context(output); }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// The file is read once from start to end: the demuxer need not index every
// fragment before it hands out the first packet (a tenth of a second for ten
// minutes of fragments).
InputPtr open_input(const std::string &path, int *ret)
{
    AVFormatContext *input = avformat_alloc_context();
    if (!input) {
        *ret = AVERROR(ENOMEM);
        return nullptr;
    }
    input->flags |= AVFMT_FLAG_IGNIDX;
    *ret = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
    return InputPtr(*ret < 0 ? nullptr : input);
}

// How one stream of the input goes into the output.
struct StreamCopy {
    int output = -1;      // the output stream, or -1 for a stream the writer did not make
    bool sound = false;   // an audio stream
    int64_t priming = 0;  // sound: what its encoder gives out before the first recorded sample
    int64_t frame = 0;    // sound: the length of every coded frame, 0 where any length goes
    int64_t shift = 0;    // added to every time stamp once `placed`
    bool placed = false;  // the first packet has set `shift`
};

// One output stream per stream of the input that the writer made, with the
// input's parameters (the codec headers as the file holds them, which is how
// its packets are framed) and time base, and what only the writer knows: the
// audio frame size and priming, the stream's title and whether it is the
// default one.
int add_streams(const AVFormatContext *input, const AVFormatContext *writer, AVFormatContext *output,
                std::vector<StreamCopy> &copies)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        copies.emplace_back();
        if (i >= writer->nb_streams)
            continue;
        AVStream *out = avformat_new_stream(output, nullptr);
        if (!out)
            return AVERROR(ENOMEM);
        int ret = avcodec_parameters_copy(out->codecpar, input->streams[i]->codecpar);
        if (ret < 0)
            return ret;
        const AVCodecParameters *written = writer->streams[i]->codecpar;
        out->codecpar->codec_tag = 0;
        out->codecpar->frame_size = written->frame_size;
        out->codecpar->initial_padding = written->initial_padding;
        out->time_base = input->streams[i]->time_base;
        out->disposition = writer->streams[i]->disposition;
        if ((ret = av_dict_copy(&out->metadata, writer->streams[i]->metadata, 0)) < 0)
            return ret;
        copies.back().output = out->index;
        copies.back().sound = written->codec_type == AVMEDIA_TYPE_AUDIO;
    }
    return 0;
}

// In the time bases the muxer chose for the streams, which may differ from those asked for.
void measure_sound_frames(const AVFormatContext *output, std::vector<StreamCopy> &copies)
{
    for (StreamCopy &copy : copies) {
        if (!copy.sound)
            continue;
        const AVStream *out = output->streams[copy.output];
        const AVRational samples{1, out->codecpar->sample_rate};
        copy.priming = av_rescale_q(out->codecpar->initial_padding, samples, out->time_base);
        copy.frame = av_rescale_q(out->codecpar->frame_size, samples, out->time_base);
    }
}

// The encoder stamps its first packet of sound, which holds its priming,
// that far before the first picture; the fragmented file starts it at 0
// instead, and a player would play the priming as sound, late against the
// picture by as much. Placed where the encoder put it, the muxer's edit list
// skips it.
void place_sound(StreamCopy &copy, AVPacket *packet)
{
    if (!copy.placed) {
        copy.shift = -copy.priming - packet->pts;
        copy.placed = true;
    }
    packet->pts += copy.shift;
    packet->dts += copy.shift;
}

// Where the decoded sound ends: a decoder gives whole frames, the last one
// padded past the recorded sound.
int64_t sound_end(const StreamCopy &copy, const AVPacket *packet)
{
    return packet->pts + (copy.frame > 0 ? copy.frame : packet->duration);
}

// Both streams' ends so far, in AV_TIME_BASE units, and the longest a
// picture may be held for the sound.
struct Ends {
    int64_t picture = AV_NOPTS_VALUE;
    int64_t sound = AV_NOPTS_VALUE;
    int64_t sound_frame = 0;
};

void note_end(int64_t &end, int64_t candidate, AVRational time_base)
{
    const int64_t at = av_rescale_q(candidate, time_base, AV_TIME_BASE_Q);
    if (end == AV_NOPTS_VALUE || at > end)
        end = at;
}

// The sound's last frame is padded up to a whole frame, which every decoder
// plays (libavformat does not stop at the end of an edit list): the last
// picture is held that much longer, so that the picture lasts as long as the
// sound in every player. Only for the padding of one frame: a longer sound
// is no padding.
void hold_last_picture(AVPacket *last, AVRational time_base, const Ends &ends)
{
    if (ends.picture == AV_NOPTS_VALUE || ends.sound == AV_NOPTS_VALUE)
        return;
    const int64_t extra = ends.sound - ends.picture;
    if (extra <= 0 || extra > ends.sound_frame)
        return;
    const int64_t end = av_rescale_q_rnd(ends.sound, AV_TIME_BASE_Q, time_base, AV_ROUND_UP);
    last->duration = std::max(last->duration, end - last->pts);
}

// Writes the held picture, if any, and holds `packet` (if any) instead: the
// last picture has to wait for the end of the sound.
int write_held_picture(AVFormatContext *output, AVPacket *held, AVPacket *packet)
{
    int ret = 0;
    if (held->data)
        ret = av_interleaved_write_frame(output, held);
    av_packet_unref(held);
    if (packet)
        av_packet_move_ref(held, packet);
    return ret;
}

int copy_packets(AVFormatContext *input, AVFormatContext *output, std::vector<StreamCopy> &copies)
{
    PacketPtr packet(av_packet_alloc()), held(av_packet_alloc());
    if (!packet || !held)
        return AVERROR(ENOMEM);
    Ends ends;
    int picture = -1;
    int ret;
    while ((ret = av_read_frame(input, packet.get())) >= 0) {
        const unsigned from = static_cast<unsigned>(packet->stream_index);
        if (from >= copies.size() || copies[from].output < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        StreamCopy &copy = copies[from];
        const AVRational time_base = output->streams[copy.output]->time_base;
        av_packet_rescale_ts(packet.get(), input->streams[from]->time_base, time_base);
        packet->stream_index = copy.output;
        packet->pos = -1;
        if (copy.sound) {
            place_sound(copy, packet.get());
            note_end(ends.sound, sound_end(copy, packet.get()), time_base);
            ends.sound_frame = std::max(ends.sound_frame, av_rescale_q(copy.frame, time_base, AV_TIME_BASE_Q));
            ret = av_interleaved_write_frame(output, packet.get());
        } else {
            picture = copy.output;
            note_end(ends.picture, packet->pts + packet->duration, time_base);
            ret = write_held_picture(output, held.get(), packet.get());
        }
        if (ret < 0)
            return ret;
    }
    if (ret != AVERROR_EOF)
        return ret;
    if (picture >= 0)
        hold_last_picture(held.get(), output->streams[picture]->time_base, ends);
    return write_held_picture(output, held.get(), nullptr);
}

// The muxer's "faststart" writes the index after the media data and then
// moves the data behind it, reading the file back by its name.
int write_with_index_in_front(AVFormatContext *input, const AVFormatContext *writer, OutputFile &target)
{
    AVFormatContext *raw = nullptr;
    int ret = avformat_alloc_output_context2(&raw, writer->oformat, nullptr, target.path().c_str());
    OutputPtr output(raw);
    if (ret < 0)
        return ret;
    output->pb = target.io();
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Whole buffers to the file, not a write per packet: only the end counts.
    output->flush_packets = 0;
    std::vector<StreamCopy> copies;
    if ((ret = add_streams(input, writer, output.get(), copies)) < 0)
        return ret;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "faststart", 0);
    ret = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (ret < 0)
        return ret;
    measure_sound_frames(output.get(), copies);
    ret = copy_packets(input, output.get(), copies);
    int trailer = av_write_trailer(output.get());
    return ret < 0 ? ret : trailer;
}

// The rename is only durable once the directory that holds both names is.
void sync_directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

}  // namespace

int remux_with_index_in_front(const std::string &path, const AVFormatContext *writer)
{
    int ret;
    InputPtr input = open_input(path, &ret);
    if (!input)
        return ret;
    std::unique_ptr<OutputFile> target(OutputFile::create_beside(path));
    if (!target)
        return AVERROR(errno);
    // The copy takes about as much room as the file: without it, the file
    // as it was recorded is what there is.
    struct stat original;
    if (stat(path.c_str(), &original) == 0 && !target->has_room_for(static_cast<uint64_t>(original.st_size))) {
        target->remove();
        return AVERROR(ENOSPC);
    }
    ret = write_with_index_in_front(input.get(), writer, *target);
    if (ret < 0) {
        target->remove();
        return ret;
    }
    if (int err = target->replace(path))
        return AVERROR(err);
    sync_directory_of(path);
    return 0;
}
