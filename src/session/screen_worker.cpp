#include "screen_worker.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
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

// Of the running recording; the screen worker counts, the status line reads.
FrameRateWatch frame_rate_watch;

std::atomic<void (*)()> source_ended_callback{nullptr};

// What the running recording's source met at the worker's last grab.
class SourceWatch {
public:
    // A new recording at `fps` frames per second: nothing met yet.
    void start(int fps)
    {
        std::lock_guard hold(lock_);
        fps_ = fps;
        trouble_ = SourceTrouble::none;
        end_ = {};
        written_ = 0;
    }

    // The worker's finding after the grab of `period`; true when the
    // source has just ended.
    bool note(const RecorderContext &recorder, int64_t period)
    {
        std::string first_notice;
        {
            std::lock_guard hold(lock_);
            trouble_ = recorder.trouble;
            width_ = recorder.screen_width;
            height_ = recorder.screen_height;
            if (source_gone(trouble_)) {
                if (end_.trouble != SourceTrouble::none)
                    return false;
                end_ = {trouble_, static_cast<int>(period / fps_)};
                return true;
            }
            const unsigned kind = 1u << static_cast<unsigned>(trouble_);
            if (trouble_ != SourceTrouble::none && !(written_ & kind)) {
                written_ |= kind;
                first_notice = notice_locked();
            }
        }
        // The recorder has said it for a refused grab.
        if (!first_notice.empty() && recorder.trouble != SourceTrouble::grab_failed)
            log_message(LogLevel::warning, "screen worker", "%s\n", first_notice.c_str());
        return false;
    }

    std::string notice()
    {
        std::lock_guard hold(lock_);
        return notice_locked();
    }

    SourceEnd end()
    {
        std::lock_guard hold(lock_);
        return end_;
    }

private:
    std::string notice_locked() const
    {
        switch (trouble_) {
        case SourceTrouble::window_hidden:
            return "The recorded window is hidden: its last picture is held until it shows again";
        case SourceTrouble::screen_shrunk:
            return "The screen shrank to " + std::to_string(width_) + "x" + std::to_string(height_) +
                   ": the picture is black beyond it";
        case SourceTrouble::grab_failed:
            return "The screen cannot be grabbed: its last picture is held";
        default:
            return "";
        }
    }

    std::mutex lock_;
    int fps_ = 1;
    SourceTrouble trouble_ = SourceTrouble::none;
    int width_ = 0, height_ = 0;  // the screen, for the notice of a shrunk one
    SourceEnd end_;
    unsigned written_ = 0;  // the kinds already on standard error, one bit each
};

SourceWatch source_watch;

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

// The running worker's encoding, for a stop that finds the worker parked for
// good on its broken connection (display_loss.h); null while none runs.
std::atomic<VideoEncoding *> running_encoding{nullptr};

// Publishes the worker's encoding for as long as the worker runs.
class PublishedEncoding {
public:
    explicit PublishedEncoding(VideoEncoding &encoding) { running_encoding.store(&encoding); }
    ~PublishedEncoding() { running_encoding.store(nullptr); }
    PublishedEncoding(const PublishedEncoding &) = delete;
    PublishedEncoding &operator=(const PublishedEncoding &) = delete;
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
    const int64_t fps = reinterpret_cast<intptr_t>(arg);
    if (!is_recording.load(std::memory_order_relaxed))
        return nullptr;
    frame_rate_watch.start(static_cast<int>(fps));
    source_watch.start(static_cast<int>(fps));
    name_this_thread("screen-grab");
    FrameQueue queue(queue_frames());
    VideoEncoding encoding(queue);
    PublishedEncoding published(encoding);
    RepeatedFailure convert_failure("screen worker", "converting video frame");
    // Frames are grabbed on a fixed grid of deadlines from the recording's
    // origin, and each is stamped with the period it was grabbed in: a slow
    // grab or a dropped frame leaves the previous picture on screen longer
    // instead of speeding the video up. The grid is on the recording's clock:
    // nothing is grabbed while it is paused, and after the resume it goes on
    // where it stood, the period under way then not grabbed twice.
    const int64_t origin = capture_origin_ns();
    int64_t next_period = 0;  // the first period not yet grabbed or given up
    // The latest grab, when the queue was full for it. It stays valid until
    // the next grab or geometry refresh.
    struct DroppedPicture {
        PackedPicture picture{};
        int64_t period = -1;
    } last_dropped;
    bool source_ended = false;
    for (;;) {
        const int64_t period = (capture_recording_now_ns() - origin) * fps / kNanosPerSecond;
        if (period >= next_period && !capture_paused() && !source_ended) {
            frame_rate_watch.count_missed(next_period, period);
            next_period = period + 1;
            last_dropped = {};
            // A refresh that fails keeps the previous geometry; the recorder says why.
            if (rec_ctx->is_window)
                recorder_update_window_geometry(rec_ctx);
            // No picture: the source has ended, capture has stopped, or nothing
            // has been grabbed yet (the recorder says why); the next period tries again.
            PackedPicture picture;
            const bool grabbed = recorder_grab_picture(rec_ctx, &picture);
            if (source_watch.note(*rec_ctx, period)) {
                source_ended = true;
                if (void (*callback)() = source_ended_callback.load())
                    callback();
            }
            if (grabbed) {
                const bool kept =
                    hand_to_encoder(queue, encoding, convert_failure, picture, period, WhenQueueFull::drop);
                frame_rate_watch.count(period, kept);
                if (!kept)
                    last_dropped = {picture, period};
            }
        }
        sleep_until_recorded(next_period * kNanosPerSecond / fps);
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

void screen_worker_finish_encoding_after_park()
{
    // A parked worker never returns, so its encoding and queue stay where
    // they are, and nothing else touches them any more.
    if (VideoEncoding *encoding = running_encoding.exchange(nullptr))
        encoding->finish();
}

std::string screen_worker_source_notice()
{
    return source_watch.notice();
}

SourceEnd screen_worker_source_end()
{
    return source_watch.end();
}

void screen_worker_when_source_ends(void (*callback)())
{
    source_ended_callback.store(callback);
}

void append_frame_rate_warning(char *text, size_t size)
{
    int kept = 0;
    if (!frame_rate_watch.falling_behind(&kept))
        return;
    const size_t used = strlen(text);
    if (used + 1 >= size)
        return;
    snprintf(text + used, size - used, "\nKeeping %d of %d frames per second: choose a lower frame rate or size", kept,
             frame_rate_watch.fps());
}
