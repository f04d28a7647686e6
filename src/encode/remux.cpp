#include "remux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One output stream per stream of the input that the writer made, with the
// input's parameters (the codec headers as the file holds them, which is how
// its packets are framed) and time base, and what only the writer knows: the
// audio frame size, the stream's title and whether it is the default one; -1
// in `map` for any other.
int add_streams(const AVFormatContext *input, const AVFormatContext *writer, AVFormatContext *output,
                std::vector<int> &map)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        map.push_back(-1);
        if (i >= writer->nb_streams)
            continue;
        AVStream *out = avformat_new_stream(output, nullptr);
        if (!out)
            return AVERROR(ENOMEM);
        int ret = avcodec_parameters_copy(out->codecpar, input->streams[i]->codecpar);
        if (ret < 0)
            return ret;
        out->codecpar->codec_tag = 0;
        out->codecpar->frame_size = writer->streams[i]->codecpar->frame_size;
        out->time_base = input->streams[i]->time_base;
        out->disposition = writer->streams[i]->disposition;
        if ((ret = av_dict_copy(&out->metadata, writer->streams[i]->metadata, 0)) < 0)
            return ret;
        map.back() = out->index;
    }
    return 0;
}

int copy_packets(AVFormatContext *input, AVFormatContext *output, const std::vector<int> &map)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return AVERROR(ENOMEM);
    int ret;
    while ((ret = av_read_frame(input, packet.get())) >= 0) {
        const int index = static_cast<unsigned>(packet->stream_index) < map.size() ? map[packet->stream_index] : -1;
        if (index < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_rescale_ts(packet.get(), input->streams[packet->stream_index]->time_base,
                             output->streams[index]->time_base);
        packet->stream_index = index;
        packet->pos = -1;
        ret = av_interleaved_write_frame(output, packet.get());
        if (ret < 0)
            return ret;
    }
    return ret == AVERROR_EOF ? 0 : ret;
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
    std::vector<int> map;
    if ((ret = add_streams(input, writer, output.get(), map)) < 0)
        return ret;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "faststart", 0);
    ret = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (ret < 0)
        return ret;
    ret = copy_packets(input, output.get(), map);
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
