#pragma once

// The hand-off of grabbed pictures from the screen worker, which grabs on its
// deadline grid, to the thread that encodes them. A few frames of the
// encoder's format go round and round: the grabber converts its picture into
// a free one, the encoder takes the oldest filled one and gives it back once
// encoded. When none is free the grabber drops that picture instead of
// waiting, so a slow encoder never makes a grab late. Nothing is allocated
// after the frames themselves.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "av_handles.h"

// One frame on its way to the encoder, with the frame period it was grabbed in.
struct QueuedFrame {
    FramePtr frame;
    int64_t period = 0;
};

// Single producer, single consumer; every member may be called from either.
class FrameQueue {
public:
    // The frames that go round, made by the caller.
    explicit FrameQueue(std::vector<FramePtr> frames);
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    // A frame to fill, or null when every frame waits or is being encoded.
    // Never blocks.
    QueuedFrame *try_acquire();
    // A frame to fill; blocks until the consumer gives one back. Null at once
    // for a queue without frames, to which none can ever come back.
    QueuedFrame *acquire();
    // Puts a frame from try_acquire behind the others waiting.
    void publish(QueuedFrame *frame);

    // The oldest published frame; blocks until there is one. Null once the
    // queue is closed and nothing waits any more.
    QueuedFrame *take();
    // Gives a frame from take (or one from try_acquire that was not
    // published) back for filling.
    void release(QueuedFrame *frame);

    // No more frames will be published: take hands out what waits, then null.
    void close();

private:
    QueuedFrame *pop_free();  // with mutex_ held and a frame free

    std::mutex mutex_;
    std::condition_variable published_;
    std::condition_variable released_;
    std::vector<QueuedFrame> frames_;
    std::vector<QueuedFrame *> free_;     // capacity reserved for all: push_back never allocates
    std::vector<QueuedFrame *> waiting_;  // a ring of frames_.size() entries, oldest at first_waiting_
    size_t first_waiting_ = 0;
    size_t waiting_count_ = 0;
    bool closed_ = false;
};
