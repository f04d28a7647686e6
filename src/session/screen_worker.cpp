#include "screen_worker.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "app_state.h"
#include "capture_clock.h"
#include "encoder.h"
#include "failure_reports.h"
#include "frame_queue.h"
#include "frame_rate_watch.h"
#include "log.h"
#include "recorder.h"

namespace {

// Frames between the grabber and the encoder, the one being encoded
// included: three more ride out an encode that takes three periods (libx264's
// occasional slow frame, a core taken by something else). At 1080p the four
// take 12 MB.
constexpr size_t kQueuedFrames = 4;

}  // namespace

// The encoding end of the queue: a thread that encodes the frames in the
// order they were grabbed, each stamped with its period.
class VideoEncoding {
public:
    explicit VideoEncoding(FrameQueue &queue) : queue_(queue)
    {
        threaded_ = pthread_create(&thread_, nullptr, video_encode_thread_func, this) == 0;
        if (!threaded_)
            log_message(LogLevel::warning, "screen worker",
                        "Could not start the video encoding thread: encoding between the grabs\n");
    }

    ~VideoEncoding() { finish(); }

    // No more frames come: what was queued is encoded, then the thread ends.
    // It is joined once and never detached: the join cannot fail.
    void finish()
    {
        queue_.close();
        if (threaded_)
            pthread_join(thread_, nullptr);
        threaded_ = false;
    }

    VideoEncoding(const VideoEncoding &) = delete;
    VideoEncoding &operator=(const VideoEncoding &) = delete;

    // A frame was queued; without the thread it is encoded here and now.
    void frame_queued()
    {
        if (!threaded_)
            encode_next();
    }

    // Encodes the oldest frame queued, waiting for one if need be. False once
    // the queue is closed and empty.
    bool encode_next()
    {
        QueuedFrame *frame = queue_.take();
        if (!frame)
            return false;
        failure_.check_encoder_result(encoder_encode_converted_frame_at(enc_ctx, frame->frame.get(), frame->period));
        queue_.release(frame);
        return true;
    }

private:
    FrameQueue &queue_;
    pthread_t thread_{};
    bool threaded_ = false;
    RepeatedFailure failure_{"screen worker", "encoding video frame"};
};

namespace {

// Publishes the worker's encoding for as long as the worker runs.
class PublishedEncoding {
public:
    PublishedEncoding(ScreenWorker &worker, VideoEncoding &encoding) : worker_(worker)
    {
        worker_.running_encoding.store(&encoding);
    }
    ~PublishedEncoding() { worker_.running_encoding.store(nullptr); }
    PublishedEncoding(const PublishedEncoding &) = delete;
    PublishedEncoding &operator=(const PublishedEncoding &) = delete;

private:
    ScreenWorker &worker_;
};

// The thread's name shows in top and in debuggers. A name that does not fit
// is refused, which only leaves the thread harder to tell apart.
void name_this_thread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

// The frames that go round the queue: all of them, unless memory ran out.
std::vector<FramePtr> queue_frames()
{
    std::vector<FramePtr> frames;
    for (size_t i = 0; i < kQueuedFrames; ++i)
        if (FramePtr frame{encoder_alloc_video_frame(enc_ctx)})
            frames.push_back(std::move(frame));
    if (frames.size() < kQueuedFrames)
        log_message(LogLevel::error, "screen worker",
                    "Could not allocate video frames: %zu of %zu for the encoder's queue\n", frames.size(),
                    kQueuedFrames);
    return frames;
}

// What becomes of a picture that finds every frame of the queue in use.
enum class WhenQueueFull { drop, wait };

// Converts the grabbed picture into a free frame of the queue; false when
// the picture is dropped.
bool hand_to_encoder(FrameQueue &queue, VideoEncoding &encoding, RepeatedFailure &failure, const PackedPicture &picture,
                     int64_t period, WhenQueueFull when_full)
{
    QueuedFrame *frame = when_full == WhenQueueFull::wait ? queue.acquire() : queue.try_acquire();
    if (!frame)
        return false;
    int ret = encoder_convert_picture(enc_ctx, picture, frame->frame.get());
    if (ret < 0) {
        failure.report(av_error_text(ret).c_str());
        queue.release(frame);
        return false;
    }
    frame->period = period;
    queue.publish(frame);
    encoding.frame_queued();
    return true;
}

}  // namespace

void *video_encode_thread_func(void *arg)
{
    auto *encoding = static_cast<VideoEncoding *>(arg);
    name_this_thread("video-encode");
    while (encoding->encode_next()) {
    }
    return nullptr;
}

void *record_thread_func(void *arg)
{
    ScreenWorker &worker = *static_cast<ScreenWorker *>(arg);
    const CaptureClock &clock = *worker.clock;
    const int64_t fps = worker.fps;
    if (!is_recording.load(std::memory_order_relaxed))
        return nullptr;
    worker.frame_rate_watch.start(worker.fps);
    worker.source_watch.start(worker.fps);
    name_this_thread("screen-grab");
    FrameQueue queue(queue_frames());
    VideoEncoding encoding(queue);
    PublishedEncoding published(worker, encoding);
    RepeatedFailure convert_failure("screen worker", "converting video frame");
    // Frames are grabbed on a fixed grid of deadlines from the recording's
    // origin, and each is stamped with the period it was grabbed in: a slow
    // grab or a dropped frame leaves the previous picture on screen longer
    // instead of speeding the video up. The grid is on the recording's clock:
    // nothing is grabbed while it is paused, and after the resume it goes on
    // where it stood, the period under way then not grabbed twice.
    const int64_t origin = clock.origin_ns();
    int64_t next_period = 0;  // the first period not yet grabbed or given up
    // The latest grab, when the queue was full for it. It stays valid until
    // the next grab or geometry refresh.
    struct DroppedPicture {
        PackedPicture picture{};
        int64_t period = -1;
    } last_dropped;
    bool source_ended = false;
    for (;;) {
        const int64_t period = (clock.recording_now_ns() - origin) * fps / kNanosPerSecond;
        // A recording of a set length is complete once its last period has
        // begun, and one whose source has ended is complete too: the stop
        // follows from the main thread, and until it comes the worker keeps
        // to the grid without grabbing.
        if (source_ended || clock.period_past_limit(period, fps)) {
            next_period = period + 1;
        } else if (period >= next_period && !clock.paused()) {
            worker.frame_rate_watch.count_missed(next_period, period);
            next_period = period + 1;
            last_dropped = {};
            // A refresh that fails keeps the previous geometry; the recorder says why.
            if (rec_ctx->is_window)
                recorder_update_window_geometry(rec_ctx);
            // No picture: the source has ended, capture has stopped, or nothing
            // has been grabbed yet; the next period tries again.
            PackedPicture picture;
            const bool grabbed = recorder_grab_picture(rec_ctx, &picture);
            if (worker.source_watch.note(rec_ctx->trouble, rec_ctx->screen_width, rec_ctx->screen_height, period)) {
                source_ended = true;
                if (worker.source_ended)
                    worker.source_ended();
            }
            if (grabbed) {
                const bool kept =
                    hand_to_encoder(queue, encoding, convert_failure, picture, period, WhenQueueFull::drop);
                worker.frame_rate_watch.count(period, kept);
                if (!kept)
                    last_dropped = {picture, period};
            }
        }
        clock.sleep_until_recorded(next_period * kNanosPerSecond / fps);
        if (!is_recording.load(std::memory_order_relaxed))
            break;
    }
    // The video lasts up to its last frame, and the sound is cut there: a
    // last picture dropped would end both early, so it waits for a frame.
    if (last_dropped.period >= 0)
        hand_to_encoder(queue, encoding, convert_failure, last_dropped.picture, last_dropped.period,
                        WhenQueueFull::wait);
    return nullptr;
}

void screen_worker_finish_encoding_after_park(ScreenWorker &worker)
{
    // A parked worker never returns, so its encoding and queue stay where
    // they are, and nothing else touches them any more.
    if (VideoEncoding *encoding = worker.running_encoding.exchange(nullptr))
        encoding->finish();
}

void append_frame_rate_warning(const ScreenWorker &worker, char *text, size_t size)
{
    int kept = 0;
    if (!worker.frame_rate_watch.falling_behind(&kept))
        return;
    const size_t used = strlen(text);
    if (used + 1 >= size)
        return;
    snprintf(text + used, size - used, "\nKeeping %d of %d frames per second: choose a lower frame rate or size", kept,
             worker.frame_rate_watch.fps());
}
