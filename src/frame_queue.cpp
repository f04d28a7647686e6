/*
 * Pictures are copied into a fixed set of buffers whose pointers circulate: try_acquire pops one
 * from the free list, publish appends it to a ring, take removes the oldest, and release makes it
 * free again. The ring has one slot per buffer, so it cannot overflow while each acquired buffer
 * is published once. The mutex guards the lists, not the pixels, which belong to whoever holds the
 * buffer.
 */
#include "frame_queue.h"

#include <cstring>

namespace {

size_t bytes_per_pixel(PackedLayout layout)
{
    return layout == PackedLayout::Bgrx32 ? 4 : 3;
}

}  // namespace

void QueuedFrame::fill(const PackedPicture &picture, int64_t period)
{
    const size_t row_bytes = static_cast<size_t>(picture.width) * bytes_per_pixel(picture.layout);
    const size_t rows = static_cast<size_t>(picture.height);
    if (pixels_.size() < row_bytes * rows)
        pixels_.resize(row_bytes * rows);
    if (static_cast<size_t>(picture.stride) == row_bytes) {
        memcpy(pixels_.data(), picture.pixels, row_bytes * rows);
    } else {
        // Padded rows are packed: at 1366 pixels of 3 bytes, a stride of 4100 shrinks to 4098.
        for (size_t row = 0; row < rows; ++row)
            memcpy(pixels_.data() + row * row_bytes, picture.pixels + static_cast<ptrdiff_t>(row) * picture.stride,
                   row_bytes);
    }
    picture_ = {pixels_.data(), static_cast<ptrdiff_t>(row_bytes), picture.width, picture.height, picture.layout};
    period_ = period;
}

FrameQueue::FrameQueue(size_t slots) : waiting_(slots)
{
    free_.reserve(slots);
    for (size_t i = 0; i < slots; ++i) {
        frames_.push_back(std::make_unique<QueuedFrame>());
        free_.push_back(frames_.back().get());
    }
}

QueuedFrame *FrameQueue::try_acquire()
{
    std::lock_guard hold(mutex_);
    if (free_.empty())
        return nullptr;
    QueuedFrame *frame = free_.back();
    free_.pop_back();
    return frame;
}

void FrameQueue::publish(QueuedFrame *frame)
{
    {
        std::lock_guard hold(mutex_);
        // With 3 slots, the oldest at 2 and two waiting, the new one goes to (2 + 2) % 3 = 1.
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
    std::lock_guard hold(mutex_);
    free_.push_back(frame);
}

void FrameQueue::close()
{
    {
        std::lock_guard hold(mutex_);
        closed_ = true;
    }
    published_.notify_all();
}
