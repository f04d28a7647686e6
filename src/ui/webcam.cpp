#include "webcam.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/imgutils.h>
}

#include "app_state.h"
#include "av_handles.h"
#include "camera_feed.h"
#include "clock.h"
#include "failure_reports.h"
#include "gui.h"
#include "log.h"

namespace {

// Pause between two passes of the webcam worker: shorter for the explicit
// 640x480 mode, whose webcams deliver at full rate.
constexpr useconds_t kWebcamPace = 30000;
constexpr useconds_t kWebcamPace640 = 20000;
constexpr useconds_t kWebcamStopPoll = 5000;
// While a recording draws the camera's pictures, a picture waits at most this
// long in the camera before the worker looks again: well under a camera frame.
constexpr useconds_t kWebcamRecordingPoll = 5000;

// The webcam worker and what it shares with the main thread, which starts it
// (start, from the camera toggle) and joins it (stop, from the toggle or at
// exit), and alone calls both. webcam_thread holds the worker's handle.
class WebcamWorker {
public:
    // Starts a worker for the webcam size text `size` (g_malloc'ed, the
    // worker frees it); false, with `size` freed, when it cannot be started.
    bool start(char *size)
    {
        run_.fetch_add(1, std::memory_order_relaxed);
        g_weak_ref_init(&preview_image_, gui ? gui->preview_image : nullptr);
        started_ = pthread_create(&webcam_thread, nullptr, webcam_thread_func, size) == 0;
        if (!started_) {
            g_weak_ref_clear(&preview_image_);
            g_free(size);
        }
        return started_;
    }

    // Ends the worker, if one was started, and reaps it.
    void stop()
    {
        camera_running.store(0, std::memory_order_relaxed);
        if (!started_)
            return;
        while (camera_thread_running.load(std::memory_order_relaxed))
            usleep(kWebcamStopPoll);
        pthread_join(webcam_thread, nullptr);
        g_weak_ref_clear(&preview_image_);
        started_ = false;
    }

    // The number of the worker started last: a failure that a stopped worker
    // reports late is not taken for its successor's. Any thread.
    unsigned run() const { return run_.load(std::memory_order_relaxed); }

    // Main thread: a worker exists that has not been joined yet.
    bool started() const { return started_; }

    // For the worker: a reference to the preview image, or null once it is
    // gone. The window, and the image with it, may be destroyed while the
    // worker runs (the program finishes a recording before it stops it).
    GtkImage *take_preview_image() { return static_cast<GtkImage *>(g_weak_ref_get(&preview_image_)); }

private:
    // --- the main thread's only
    bool started_ = false;

    // --- written by the main thread before it creates a worker, read by the
    // worker and by the main thread
    std::atomic<unsigned> run_{0};

    // --- set by the main thread before it creates a worker and cleared once
    // it has joined it; the worker takes references through it
    GWeakRef preview_image_{};
};
WebcamWorker webcam;

// Clears camera_thread_running on every way out of the worker, as its last act.
struct WorkerAliveFlag {
    WorkerAliveFlag() { camera_thread_running.store(1, std::memory_order_relaxed); }
    ~WorkerAliveFlag() { camera_thread_running.store(0, std::memory_order_relaxed); }
    WorkerAliveFlag(const WorkerAliveFlag &) = delete;
    WorkerAliveFlag &operator=(const WorkerAliveFlag &) = delete;
};

// Ends a read that is waiting for the webcam as soon as the preview is switched
// off, so that a webcam which stops delivering cannot hang the window.
int webcam_interrupted(void *)
{
    return camera_running.load(std::memory_order_relaxed) == 0;
}

bool is_640x480(const char *size)
{
    return size && strcmp(size, "640x480") == 0;
}

// Null when the webcam cannot be opened; `error` then holds FFmpeg's code.
InputPtr open_webcam_input(const char *size, int *error)
{
    avdevice_register_all();
    const WebcamSource source = webcam_device_source();
    const AVInputFormat *format = av_find_input_format(source.format);
    AVDictionary *options = nullptr;
    bool complete = !source.options || av_dict_parse_string(&options, source.options, "=", ":", 0) >= 0;
    if (is_640x480(size) && av_dict_set(&options, "video_size", "640x480", 0) < 0)
        complete = false;
    // The webcam may still open without them, at its own settings.
    if (!complete)
        log_message(LogLevel::error, "webcam", "Could not set webcam options\n");

    AVFormatContext *input = avformat_alloc_context();
    if (input) {
        input->interrupt_callback = {webcam_interrupted, nullptr};
        // A blocking webcam read waits in the kernel where no interrupt reaches it.
        input->flags |= AVFMT_FLAG_NONBLOCK;
    }
    int err = input ? avformat_open_input(&input, source.url, format, &options) : AVERROR(ENOMEM);
    av_dict_free(&options);
    if (err != 0) {
        log_fixed(LogLevel::error, "Could not open webcam device\n");
        *error = err;
        return nullptr;
    }
    return InputPtr(input);
}

// Opens the decoder of the input's best video stream; stores that stream's index.
CodecPtr open_webcam_decoder(AVFormatContext *input, int *stream_index)
{
    if (avformat_find_stream_info(input, nullptr) < 0) {
        log_fixed(LogLevel::error, "Could not get stream info from webcam\n");
        return nullptr;
    }
    *stream_index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (*stream_index < 0) {
        log_fixed(LogLevel::error, "Could not find video stream in webcam\n");
        return nullptr;
    }
    const AVCodecParameters *par = input->streams[*stream_index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        log_fixed(LogLevel::error, "Could not find codec for webcam\n");
        return nullptr;
    }
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        log_fixed(LogLevel::error, "Could not open webcam codec\n");
        return nullptr;
    }
    return decoder;
}

// Hands one converted RGB picture to the main thread in a pixbuf of its own.
void hand_off_preview(const AVFrame *rgb, int width, int height)
{
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf)
        return;
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int row = 0; row < height; ++row)
        memcpy(pixels + static_cast<ptrdiff_t>(row) * stride,
               rgb->data[0] + static_cast<ptrdiff_t>(row) * rgb->linesize[0], static_cast<size_t>(width) * 3);
    auto *update = static_cast<PreviewUpdate *>(g_try_malloc(sizeof(PreviewUpdate)));
    // Taken last: nothing may fail after it, since dropping the reference here
    // could be the image's last, and a widget must end on the main thread.
    GtkImage *image = update ? webcam.take_preview_image() : nullptr;
    if (!image) {
        g_free(update);
        g_object_unref(pixbuf);
        return;
    }
    // The worker's references pass to the update: the main thread holds the only ones.
    update->image = image;
    update->pixbuf = pixbuf;
    g_idle_add(update_preview_idle, update);
}

struct WebcamPipeline {
    AVRational time_base{0, 1};  // of the chosen stream
    CameraTimeline timeline;
    CodecPtr decoder;
    ScalerPtr scaler;
    PacketPtr packet;
    FramePtr decoded;
    FramePtr converted;
    BufferPtr pixels;
};

bool make_webcam_pipeline(WebcamPipeline &p)
{
    AVCodecContext *d = p.decoder.get();
    p.scaler.reset(sws_getContext(d->width, d->height, d->pix_fmt, d->width, d->height, AV_PIX_FMT_RGB24, SWS_BICUBIC,
                                  nullptr, nullptr, nullptr));
    p.packet.reset(av_packet_alloc());
    p.decoded.reset(av_frame_alloc());
    p.converted.reset(av_frame_alloc());
    int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, d->width, d->height, 1);
    if (size > 0)
        p.pixels.reset(static_cast<uint8_t *>(av_malloc(static_cast<size_t>(size))));
    if (!p.scaler || !p.packet || !p.decoded || !p.converted || !p.pixels)
        return false;
    return av_image_fill_arrays(p.converted->data, p.converted->linesize, p.pixels.get(), AV_PIX_FMT_RGB24, d->width,
                                d->height, 1) >= 0;
}

// When the decoded picture was captured, on CLOCK_MONOTONIC.
int64_t picture_captured_ns(WebcamPipeline &p, int64_t arrived_ns)
{
    const int64_t stamp = p.decoded->best_effort_timestamp;
    const int64_t stamp_ns = stamp == AV_NOPTS_VALUE ? CameraTimeline::kNoStamp
                                                     : av_rescale_q(stamp, p.time_base, AVRational{1, 1000000000});
    return p.timeline.captured_ns(stamp_ns, arrived_ns);
}

// One read attempt: decodes what it brings and hands every picture on, to
// the preview and to a recording that draws it. Whether it brought a packet.
bool webcam_pass(AVFormatContext *input, int stream_index, WebcamPipeline &p)
{
    if (av_read_frame(input, p.packet.get()) < 0)
        return false;
    const int64_t arrived_ns = monotonic_now_ns();
    bool ours = p.packet->stream_index == stream_index;
    int sent = ours ? avcodec_send_packet(p.decoder.get(), p.packet.get()) : -1;
    av_packet_unref(p.packet.get());
    if (sent != 0)
        return true;
    AVCodecContext *d = p.decoder.get();
    while (avcodec_receive_frame(d, p.decoded.get()) == 0) {
        // A picture that does not convert is not shown; the next one may.
        if (sws_scale(p.scaler.get(), p.decoded->data, p.decoded->linesize, 0, d->height, p.converted->data,
                      p.converted->linesize) > 0) {
            camera_feed().publish(p.converted->data[0], p.converted->linesize[0], d->width, d->height,
                                  picture_captured_ns(p, arrived_ns), arrived_ns);
            hand_off_preview(p.converted.get(), d->width, d->height);
        }
        av_frame_unref(p.decoded.get());
    }
    return true;
}

bool is_missing_device(int error)
{
    return error == AVERROR(ENOENT) || error == AVERROR(ENODEV) || error == AVERROR(ENXIO);
}

// A webcam that could not be opened, told on the main thread: the reason in
// the status line, and the toggle springs back to "Camera On", reaping the
// worker, so that the next press tries again.
struct OpenFailure {
    unsigned run;
    int error;
};

gboolean update_camera_failure_idle(gpointer data)
{
    auto *failure = static_cast<OpenFailure *>(data);
    bool current = failure->run == webcam.run() && webcam.started() && camera_running.load(std::memory_order_relaxed);
    if (current && gui && gui->window) {
        const char *url = webcam_device_source().url;
        std::string text = is_missing_device(failure->error) ? std::string("No camera found at ") + url
                                                             : std::string("Could not open the camera at ") + url +
                                                                   ": " + av_error_text(failure->error);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->camera_button), FALSE);
        gui_update_info(gui, text.c_str());
    }
    g_free(failure);
    return G_SOURCE_REMOVE;
}

void report_open_failure(unsigned run, int error)
{
    auto *failure = g_new(OpenFailure, 1);
    *failure = {run, error};
    g_idle_add(update_camera_failure_idle, failure);
}

}  // namespace

void *webcam_thread_func(void *arg)
{
    WorkerAliveFlag alive;
    g_autofree char *size = static_cast<char *>(arg);
    const unsigned run = webcam.run();
    int error = 0;
    InputPtr input = open_webcam_input(size, &error);
    if (!input) {
        report_open_failure(run, error);
        return nullptr;
    }
    int stream_index = -1;
    WebcamPipeline pipeline;
    pipeline.decoder = open_webcam_decoder(input.get(), &stream_index);
    if (!pipeline.decoder || !make_webcam_pipeline(pipeline))
        return nullptr;
    pipeline.time_base = input->streams[stream_index]->time_base;
    useconds_t pace = is_640x480(size) ? kWebcamPace640 : kWebcamPace;
    while (camera_running.load(std::memory_order_relaxed)) {
        const bool brought = webcam_pass(input.get(), stream_index, pipeline);
        if (!camera_running.load(std::memory_order_relaxed))
            break;
        // Pictures that queued up in the camera are taken at once: a
        // recording shows each at its time.
        if (!camera_feed().wanted())
            usleep(pace);
        else if (!brought)
            usleep(kWebcamRecordingPoll);
    }
    return nullptr;
}

gboolean update_preview_idle(gpointer data)
{
    auto *update = static_cast<PreviewUpdate *>(data);
    if (camera_running.load(std::memory_order_relaxed)) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(update->image), &allocation);
        if (allocation.width > 0 && allocation.height > 0) {
            GdkPixbuf *scaled =
                gdk_pixbuf_scale_simple(update->pixbuf, allocation.width, allocation.height, GDK_INTERP_BILINEAR);
            if (scaled) {
                gtk_image_set_from_pixbuf(update->image, scaled);
                g_object_unref(scaled);
            } else {
                gtk_image_clear(update->image);
            }
        } else {
            gtk_image_clear(update->image);
        }
    }
    g_object_unref(update->pixbuf);
    g_object_unref(update->image);
    g_free(update);
    return G_SOURCE_REMOVE;
}

void on_camera_toggle(GtkToggleButton *button, gpointer)
{
    if (gtk_toggle_button_get_active(button)) {
        gtk_button_set_label(GTK_BUTTON(button), "Camera Off");
        camera_running.store(1, std::memory_order_relaxed);
        if (!webcam.start(gui_get_webcam_resolution(gui)))
            g_print("Error starting webcam preview thread\n");
        return;
    }
    gtk_button_set_label(GTK_BUTTON(button), "Camera On");
    stop_webcam_worker();
    if (gui && gui->preview_image) {
        gtk_image_clear(GTK_IMAGE(gui->preview_image));
        gtk_widget_set_size_request(gui->preview_image, 0, 0);
    }
}

void stop_webcam_worker()
{
    webcam.stop();
}
