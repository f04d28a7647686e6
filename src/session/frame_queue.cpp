/*
 * Passes pointers to a fixed set of frames between a free stack and a ring of filled ones, all
 * under one mutex. The pictures are filled and read outside the lock, by whichever thread holds
 * the pointer.
 */
#include "frame_queue.h"

#include <utility>

FrameQueue::FrameQueue(std::vector<FramePtr> frames) : frames_(frames.size()), waiting_(frames.size())
{
    free_.reserve(frames_.size());
    // The free stack and the ring point into frames_, so it must not be resized after this.
    for (size_t i = 0; i < frames_.size(); ++i) {
        frames_[i].frame = std::move(frames[i]);
        free_.push_back(&frames_[i]);
    }
}

QueuedFrame *FrameQueue::try_acquire()
{
    std::lock_guard hold(mutex_);
    return free_.empty() ? nullptr : pop_free();
}

QueuedFrame *FrameQueue::acquire()
{
    if (frames_.empty())
        return nullptr;
    std::unique_lock hold(mutex_);
    released_.wait(hold, [this] { return !free_.empty(); });
    return pop_free();
}

QueuedFrame *FrameQueue::pop_free()
{
    QueuedFrame *frame = free_.back();
    free_.pop_back();
    return frame;
}

void FrameQueue::publish(QueuedFrame *frame)
{
    {
        std::lock_guard hold(mutex_);
        // With 4 entries, first_waiting_ 3 and 2 waiting, the new frame goes to slot (3 + 2) % 4 =
        // 1. Publishing a frame once per acquire keeps the ring from overflowing.
        waiting_[(first_waiting_ + waiting_count_) % waiting_.size()] = frame;
        ++waiting_count_;
    }
    published_.notify_one();
}

QueuedFrame *FrameQueue::take()
{
    std::unique_lock hold(mutex_);
    published_.wait(hold, [this] { return waiting_count_ > 0 || closed_; });
    if (waiting_count_ == 0)
        return nullptr;
    QueuedFrame *frame = waiting_[first_waiting_];
    first_waiting_ = (first_waiting_ + 1) % waiting_.size();
    --waiting_count_;
    return frame;
}

void FrameQueue::release(QueuedFrame *frame)
{
    {
        std::lock_guard hold(mutex_);
        free_.push_back(frame);
    }
    released_.notify_one();
}

void FrameQueue::close()
{
    {
        std::lock_guard hold(mutex_);
        closed_ = true;
    }
    published_.notify_all();
}
