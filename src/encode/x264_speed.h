#pragma once

// How hard libx264 works on a recording. Its cost grows with the pixel rate
// and with the analysis it does (its presets, medium to superfast), while at
// the recording's bit rate the pictures of screen content come out about as
// good from the faster ones; a recording that falls behind its frame rate
// loses frames, which the user sees far more. So the recording starts at the
// slowest preset whose expected cost leaves most of the cores this process
// may use to the rest of the machine, and moves between the presets'
// analysis settings while it runs, on what it measures: frames dropped for a
// busy encoder, the time the encoding thread waits in the encoder, and the
// process's share of its cores.
//
// libavcodec passes a preset on at the opening but offers no way to change
// the analysis later, so the control talks to libx264 itself
// (x264_encoder_reconfig) through the encoder behind the codec context.

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct x264_t;

// The cores this process may run on (its CPU affinity), at least 1.
int usable_cores();

class X264Speed {
public:
    // Chooses the start for frames of this size and rate on this machine:
    // the first recording of the process calibrates libx264 here, in a few
    // tens of milliseconds.
    X264Speed(int width, int height, int fps);
    X264Speed(const X264Speed &) = delete;
    X264Speed &operator=(const X264Speed &) = delete;

    // Sets the start's preset on a libx264 codec context before it is opened,
    // and keeps this process's memory off transparent huge pages; any other
    // encoder is left as it is.
    void configure(AVCodecContext *c) const;
    // After the opening: takes hold of libx264's own encoder. Without it
    // (another encoder, or a libavcodec laid out otherwise) the start's
    // preset stays for the whole recording.
    void attach(AVCodecContext *c);
    // After each frame, on the thread that encodes: the frame's timestamp in
    // frame periods, and how long sending it and writing what came out took.
    void frame_encoded(int64_t pts, int64_t call_ns);

    // Index into the presets, 0 (medium) being the slowest.
    int level() const { return level_; }

private:
    struct Window {
        int64_t start_ns = 0;
        int64_t start_cpu_ns = 0;
        int64_t busy_ns = 0;
        int64_t dropped = 0;
        int frames = 0;
    };

    void judge(int64_t now_ns);
    void reconfigure(int level, const char *why);

    int fps_;
    int cores_;
    int level_;
    int opened_references_ = 0;  // x264 cannot raise them above the opening's
    x264_t *x264_ = nullptr;
    int64_t last_pts_ = -1;
    int hold_windows_ = 0;  // windows left before a move to slower analysis
    Window window_;
};
