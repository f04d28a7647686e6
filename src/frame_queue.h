#pragma once

// The hand-off of grabbed pictures from the screen worker, which grabs on its
// deadline grid, to the thread that encodes them. A few buffers go round and
// round: the grabber fills a free one, the encoder takes the oldest filled
// one and gives it back once encoded. When none is free the grabber drops
// that frame instead of waiting, so a slow encoder never makes a grab late.
// After the first rounds no memory is allocated.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frame_convert.h"

// One grabbed picture with the frame period it was grabbed in.
class QueuedFrame {
public:
    // Copies `picture` in, its rows back to back. The buffer is kept: it grows
    // only for a picture larger than any before.
    void fill(const PackedPicture &picture, int64_t period);

    // The copy; valid until the next fill.
    const PackedPicture &picture() const { return picture_; }
    int64_t period() const { return period_; }

private:
    std::vector<uint8_t> pixels_;
    PackedPicture picture_{};
    int64_t period_ = 0;
};

// Single producer, single consumer; every member may be called from either.
class FrameQueue {
public:
    explicit FrameQueue(size_t slots);
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    // A buffer to fill, or null when every buffer waits or is being encoded.
    // Never blocks.
    QueuedFrame *try_acquire();
    // Puts a buffer from try_acquire behind the others waiting.
    void publish(QueuedFrame *frame);

    // The oldest published buffer; blocks until there is one. Null once the
    // queue is closed and nothing waits any more.
    QueuedFrame *take();
    // Gives a buffer from take back for filling.
    void release(QueuedFrame *frame);

    // No more buffers will be published: take hands out what waits, then null.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable published_;
    std::vector<std::unique_ptr<QueuedFrame>> frames_;
    std::vector<QueuedFrame *> free_;     // capacity reserved for all: push_back never allocates
    std::vector<QueuedFrame *> waiting_;  // a ring of frames_.size() entries, oldest at first_waiting_
    size_t first_waiting_ = 0;
    size_t waiting_count_ = 0;
    bool closed_ = false;
};
