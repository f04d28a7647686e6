#pragma once

// Reading back what a recording wrote: container facts, the packets of a
// stream, decoded pictures and decoded sound. Every function opens the file
// afresh with libavformat and closes it before returning, so callers can mix
// them freely; a file that cannot be opened gives an empty result (`ok` false).

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

namespace testsupport {

struct StreamInfo {
    int index = -1;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::string codec_name;  // "h264", "aac", "opus", "pcm_s16le" ...
    AVRational time_base{0, 1};
    int64_t bit_rate = 0;               // as the container reports it (0 when unknown)
    double duration = 0.0;              // seconds, from the container (0 when unknown)
    int width = 0, height = 0;          // video
    int has_b_frames = 0;               // video: reorder depth the decoder needs
    int sample_rate = 0, channels = 0;  // audio
};

struct MediaInfo {
    bool ok = false;
    std::string format_name;  // demuxer name, "mov,mp4,m4a,3gp,3g2,mj2" for both MP4 and MOV
    std::string major_brand;  // "isom" for MP4, "qt  " for MOV
    double duration = 0.0;    // seconds
    std::vector<StreamInfo> streams;

    // The first stream of this type, or null.
    const StreamInfo *first(AVMediaType type) const;
};

MediaInfo probe_media(const std::string &path);

struct PacketInfo {
    int64_t pts = 0, dts = 0, duration = 0;  // in the stream's time base
    int size = 0;
    bool key = false;
};

struct StreamPackets {
    bool ok = false;
    AVRational time_base{0, 1};
    std::vector<PacketInfo> packets;  // in file order

    // Bits per second of payload over the span from the first pts to the last pts + duration.
    double measured_bit_rate() const;
    // That span, in seconds.
    double span_seconds() const;
};

// The packets of the first stream of this type.
StreamPackets read_packets(const std::string &path, AVMediaType type);

struct DecodedVideo {
    bool ok = false;
    int frames = 0;             // pictures that came out of the decoder
    std::vector<int64_t> pts;   // best-effort timestamps in stream time base, output order
    std::string picture_types;  // one letter per picture in output order: 'I', 'P', 'B'
};

// Decodes the whole first video stream, draining the decoder at the end.
DecodedVideo decode_video(const std::string &path);

struct RgbImage {
    bool ok = false;
    int width = 0, height = 0;
    double time = 0.0;            // seconds of the picture returned
    std::vector<uint8_t> pixels;  // RGB24, rows back to back

    const uint8_t *at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

// The decoded picture whose time is nearest `seconds`, converted to RGB24.
RgbImage decode_video_frame_near(const std::string &path, double seconds);

// Every decoded picture of the first video stream, in output order.
std::vector<RgbImage> decode_video_frames(const std::string &path);

// The first picture at or after `seconds`, reached as a player seeks: through
// the file's index to the key frame before it, then decoding forward from
// there only. Not ok when the file cannot seek.
RgbImage seek_video_frame(const std::string &path, double seconds);

struct Box {
    std::string type;  // "ftyp", "moov", "mdat", "moof" ...
    uint64_t offset = 0, size = 0;
};

// The file's top-level boxes in file order, up to the first one that the file
// does not hold whole.
std::vector<Box> top_level_boxes(const std::string &path);

struct DecodedAudio {
    bool ok = false;
    int sample_rate = 0;
    int channels = 0;            // channels of the stream (the samples hold one)
    std::vector<float> samples;  // one channel, or the mean of all, full scale 1.0

    double seconds() const { return sample_rate ? static_cast<double>(samples.size()) / sample_rate : 0.0; }
};

// Decodes the first audio stream to float samples: channel `channel`, or the
// mean of all channels when `channel` is negative.
DecodedAudio decode_audio(const std::string &path, int channel = -1);

}  // namespace testsupport
