#include "x264_speed.h"

#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

extern "C" {
#include <libavutil/opt.h>
#include <x264.h>
}

#include "av_handles.h"
#include "log.h"

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// libx264's presets from the slowest, with the analysis settings of each that
// x264_encoder_reconfig can change, and what each costs against medium on
// moving screen content (the ratios between libx264's own presets; the
// machine's speed comes from the calibration).
struct Level {
    const char *preset;
    double relative_cost;
    int subpel_refine;
    int me_method;
    int references;
    int trellis;
    unsigned inter_partitions;
    bool mixed_references;
};

constexpr unsigned kAllPartitions =
    X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16;
constexpr unsigned kIntraPartitions = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;

constexpr Level kLevels[] = {
    {"medium", 1.0, 7, X264_ME_HEX, 3, 1, kAllPartitions, true},
    {"fast", 0.85, 6, X264_ME_HEX, 2, 1, kAllPartitions, true},
    {"faster", 0.78, 4, X264_ME_HEX, 2, 1, kAllPartitions, false},
    {"veryfast", 0.5, 2, X264_ME_HEX, 1, 0, kIntraPartitions, false},
    {"superfast", 0.32, 1, X264_ME_DIA, 1, 0, kIntraPartitions, false},
};
constexpr int kFastest = static_cast<int>(std::size(kLevels)) - 1;

// The share of the usable cores the encoder is meant to take: the rest stays
// for what is being recorded (a build, a game, a video call) and for its
// bursts, which would otherwise cost frames.
constexpr double kTargetShare = 0.4;
// Beyond these the recording is about to lose frames: faster analysis at once.
constexpr double kShareLimit = 0.7;
constexpr double kBusyLimit = 0.5;
// Below this wait in the encoder there is room for slower analysis.
constexpr double kIdleBusy = 0.2;
// After a move the next judgement waits this many windows (of a second each)
// for its effect, longer before going slower than before going faster.
constexpr int kHoldAfterFaster = 2;
constexpr int kHoldAfterSlower = 3;
// The calibration's content is easier than a full moving screen and its
// single thread has none of the frame threads' overhead.
constexpr double kCalibrationMargin = 1.25;

// A small clip of gradients under moving noise, like a busy screen, encoded
// at medium on one thread.
constexpr int kCalibrationWidth = 480;
constexpr int kCalibrationHeight = 272;
constexpr int kCalibrationFrames = 12;

int64_t clock_ns(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

void paint_calibration_frame(AVFrame *frame, int n)
{
    uint32_t noise = 2463534242u;
    for (int y = 0; y < frame->height; ++y) {
        uint8_t *row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        const int shift = n * (3 + 2 * (y * 8 / frame->height));
        for (int x = 0; x < frame->width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            row[x] = static_cast<uint8_t>((x + shift + y) / 4 + (noise & 63));
        }
    }
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < frame->height / 2; ++y)
            memset(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane], 128 + (y + n) % 32,
                   static_cast<size_t>(frame->width / 2));
}

// CPU nanoseconds per pixel that libx264 at medium takes on this machine, or
// 0 when the calibration could not run.
double calibrate()
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    CodecPtr c(codec ? avcodec_alloc_context3(codec) : nullptr);
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!c || !frame || !packet)
        return 0;
    c->width = kCalibrationWidth;
    c->height = kCalibrationHeight;
    c->time_base = AVRational{1, 30};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = 100000;
    c->gop_size = 12;
    c->max_b_frames = 2;
    c->thread_count = 1;
    av_opt_set(c->priv_data, "preset", kLevels[0].preset, 0);
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    if (avcodec_open2(c.get(), codec, nullptr) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
        return 0;
    int64_t spent = 0;
    for (int n = 0; n <= kCalibrationFrames; ++n) {
        const bool last = n == kCalibrationFrames;
        if (!last) {
            if (av_frame_make_writable(frame.get()) < 0)
                return 0;
            paint_calibration_frame(frame.get(), n);
            frame->pts = n;
        }
        const int64_t before = clock_ns(CLOCK_THREAD_CPUTIME_ID);
        if (avcodec_send_frame(c.get(), last ? nullptr : frame.get()) < 0)
            return 0;
        while (avcodec_receive_packet(c.get(), packet.get()) == 0)
            av_packet_unref(packet.get());
        spent += clock_ns(CLOCK_THREAD_CPUTIME_ID) - before;
    }
    return static_cast<double>(spent) /
           (static_cast<double>(kCalibrationWidth) * kCalibrationHeight * kCalibrationFrames);
}

// The machine does not get faster between recordings: one calibration per process.
double medium_ns_per_pixel()
{
    static std::once_flag once;
    static double cost = 0;
    std::call_once(once, [] { cost = calibrate(); });
    return cost;
}

// The start of libavcodec's private context of libx264: its class, the
// parameters it opened the encoder with, and the encoder. libavcodec has
// begun it so since libx264 took parameters at all; attach() checks it
// against the codec context before it trusts it.
struct LibavcodecX264 {
    const AVClass *av_class;
    x264_param_t params;
    x264_t *encoder;
};

x264_t *libx264_behind(const AVCodecContext *c)
{
    if (!c->codec || strcmp(c->codec->name, "libx264") != 0 || !c->priv_data)
        return nullptr;
    const auto *inside = static_cast<const LibavcodecX264 *>(c->priv_data);
    if (!inside->encoder || inside->params.i_width != c->width || inside->params.i_height != c->height ||
        inside->params.i_keyint_max != c->gop_size)
        return nullptr;
    x264_param_t live;
    x264_encoder_parameters(inside->encoder, &live);
    return live.i_width == c->width && live.i_height == c->height ? inside->encoder : nullptr;
}

}  // namespace

int usable_cores()
{
    cpu_set_t usable;
    return sched_getaffinity(0, sizeof usable, &usable) == 0 ? std::max(1, CPU_COUNT(&usable)) : 1;
}

X264Speed::X264Speed(int width, int height, int fps) : fps_(std::max(1, fps)), cores_(usable_cores()), level_(0)
{
    const double cost = medium_ns_per_pixel();
    const double pixel_rate = static_cast<double>(width) * height * fps_;
    // The share of the cores medium would take; each level scales it.
    const double medium_share = pixel_rate * cost * kCalibrationMargin / kNanosecondsPerSecond / cores_;
    while (level_ < kFastest && medium_share * kLevels[level_].relative_cost > kTargetShare)
        ++level_;
    log_message(
        LogLevel::debug, "encoder",
        "x264 speed: preset %s for %dx%d at %d fps on %d usable cores (medium: %.1f ns per pixel, %.0f%% of them)\n",
        kLevels[level_].preset, width, height, fps_, cores_, cost, 100 * medium_share);
}

void X264Speed::configure(AVCodecContext *c) const
{
    if (!c->codec || strcmp(c->codec->name, "libx264") != 0)
        return;
    av_opt_set(c->priv_data, "preset", kLevels[level_].preset, 0);
    // libx264 asks for huge pages for its pictures. Where the kernel finds
    // them by compacting memory when a page is first touched (its default
    // for pages asked for so), the encoder waits in the kernel for as long
    // as that takes: at the start, when all its pictures are new, and again
    // whenever memory is fragmented, every wait costing frames. Ordinary
    // pages cost it little. Nothing else in this process asks for huge pages.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

void X264Speed::attach(AVCodecContext *c)
{
    x264_ = libx264_behind(c);
    if (!x264_) {
        log_message(LogLevel::debug, "encoder",
                    "x264 speed: no hold on libx264's encoder: %s stays for the recording\n", kLevels[level_].preset);
        return;
    }
    x264_param_t live;
    x264_encoder_parameters(x264_, &live);
    opened_references_ = live.i_frame_reference;
}

void X264Speed::frame_encoded(int64_t pts, int64_t call_ns)
{
    if (!x264_)
        return;
    const int64_t now = clock_ns(CLOCK_MONOTONIC);
    if (window_.frames == 0) {
        window_.start_ns = now;
        window_.start_cpu_ns = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    }
    if (last_pts_ >= 0 && pts > last_pts_ + 1)
        window_.dropped += pts - last_pts_ - 1;
    last_pts_ = pts;
    window_.busy_ns += call_ns;
    if (++window_.frames > fps_)
        judge(now);
}

void X264Speed::judge(int64_t now_ns)
{
    const double wall = static_cast<double>(now_ns - window_.start_ns);
    const double share = static_cast<double>(clock_ns(CLOCK_PROCESS_CPUTIME_ID) - window_.start_cpu_ns) / wall / cores_;
    const double busy = static_cast<double>(window_.busy_ns) / wall;
    const int64_t dropped = window_.dropped;
    window_ = Window{};
    if (hold_windows_ > 0)
        --hold_windows_;
    char why[160];
    snprintf(why, sizeof why, "%lld frames dropped, %.0f%% waiting in the encoder, %.0f%% of %d cores",
             static_cast<long long>(dropped), 100 * busy, 100 * share, cores_);
    if ((dropped > 0 || busy > kBusyLimit || share > kShareLimit) && level_ < kFastest) {
        reconfigure(level_ + 1, why);
        hold_windows_ = kHoldAfterFaster;
        return;
    }
    const double slower_share =
        level_ > 0 ? share * kLevels[level_ - 1].relative_cost / kLevels[level_].relative_cost : 1;
    if (hold_windows_ == 0 && dropped == 0 && busy < kIdleBusy && slower_share <= kTargetShare) {
        reconfigure(level_ - 1, why);
        hold_windows_ = kHoldAfterSlower;
    }
}

void X264Speed::reconfigure(int level, const char *why)
{
    const Level &to = kLevels[level];
    x264_param_t params;
    x264_encoder_parameters(x264_, &params);
    params.analyse.i_subpel_refine = to.subpel_refine;
    params.analyse.i_me_method = to.me_method;
    params.i_frame_reference = std::min(to.references, opened_references_);
    params.analyse.i_trellis = to.trellis;
    params.analyse.inter = to.inter_partitions;
    params.analyse.b_mixed_references = to.mixed_references;
    if (x264_encoder_reconfig(x264_, &params) < 0) {
        log_message(LogLevel::debug, "encoder", "x264 speed: libx264 refused the analysis of %s; it stays at %s\n",
                    to.preset, kLevels[level_].preset);
        return;
    }
    log_message(LogLevel::debug, "encoder", "x264 speed: analysis of %s (was %s): %s\n", to.preset,
                kLevels[level_].preset, why);
    level_ = level;
}
