// The hand-off from the grabber to the encoder: buffers go round in the order
// they were filled, a full queue refuses at once instead of waiting, closing
// lets the encoder finish what waits, and the buffers are kept.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "frame_queue.h"

namespace {

// A picture whose every byte tells its frame and place, with `padding` bytes
// after each row that must not be copied.
struct Source {
    std::vector<uint8_t> bytes;
    PackedPicture picture;
};

Source numbered_picture(int width, int height, PackedLayout layout, int padding, uint8_t number)
{
    const int row_bytes = width * (layout == PackedLayout::Bgrx32 ? 4 : 3);
    Source source;
    source.bytes.resize(static_cast<size_t>(row_bytes + padding) * height);
    for (size_t i = 0; i < source.bytes.size(); ++i)
        source.bytes[i] = static_cast<uint8_t>(number + i % static_cast<size_t>(row_bytes + padding));
    source.picture = {source.bytes.data(), row_bytes + padding, width, height, layout};
    return source;
}

void expect_copy_of(const PackedPicture &copy, const Source &source)
{
    const PackedPicture &original = source.picture;
    const int row_bytes = original.width * (original.layout == PackedLayout::Bgrx32 ? 4 : 3);
    ASSERT_EQ(copy.width, original.width);
    ASSERT_EQ(copy.height, original.height);
    ASSERT_EQ(copy.layout, original.layout);
    ASSERT_EQ(copy.stride, row_bytes) << "the rows are not back to back";
    for (int row = 0; row < original.height; ++row)
        ASSERT_EQ(memcmp(copy.pixels + row * copy.stride, original.pixels + row * original.stride,
                         static_cast<size_t>(row_bytes)),
                  0)
            << "row " << row;
}

TEST(FrameQueue, FramesComeOutInTheOrderTheyWentIn)
{
    FrameQueue queue(3);
    std::vector<Source> sources;
    for (uint8_t n = 0; n < 3; ++n)
        sources.push_back(numbered_picture(7, 5, n % 2 ? PackedLayout::Rgb24 : PackedLayout::Bgrx32, n, n));
    for (int n = 0; n < 3; ++n) {
        QueuedFrame *frame = queue.try_acquire();
        ASSERT_NE(frame, nullptr);
        frame->fill(sources[n].picture, 10 + n);
        queue.publish(frame);
    }
    for (int n = 0; n < 3; ++n) {
        QueuedFrame *frame = queue.take();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->period(), 10 + n);
        expect_copy_of(frame->picture(), sources[n]);
        queue.release(frame);
    }
}

// Taken from the other end or not, every buffer counts: a full queue has no
// buffer to give, until the encoder gives one back.
TEST(FrameQueue, FullQueueRefusesAtOnceUntilABufferComesBack)
{
    FrameQueue queue(3);
    Source source = numbered_picture(4, 4, PackedLayout::Bgrx32, 0, 1);
    for (int n = 0; n < 3; ++n) {
        QueuedFrame *frame = queue.try_acquire();
        ASSERT_NE(frame, nullptr);
        frame->fill(source.picture, n);
        queue.publish(frame);
    }
    QueuedFrame *encoding = queue.take();
    ASSERT_NE(encoding, nullptr);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.try_acquire(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));
    queue.release(encoding);
    EXPECT_EQ(queue.try_acquire(), encoding);
}

TEST(FrameQueue, TakeWaitsForAFrameAndCloseEndsTheWaitAfterTheRest)
{
    FrameQueue queue(4);
    Source source = numbered_picture(4, 2, PackedLayout::Rgb24, 0, 3);
    std::vector<int64_t> taken;
    std::thread encoder([&] {
        while (QueuedFrame *frame = queue.take()) {
            taken.push_back(frame->period());
            queue.release(frame);
        }
    });
    for (int n = 0; n < 3; ++n) {
        // Published while the encoder waits, and the last two right before the close.
        if (n == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QueuedFrame *frame = queue.try_acquire();
        ASSERT_NE(frame, nullptr);
        frame->fill(source.picture, n);
        queue.publish(frame);
    }
    queue.close();
    encoder.join();
    EXPECT_EQ(taken, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(queue.take(), nullptr);
}

// After a buffer's first round its memory stays: nothing is allocated per frame.
TEST(FrameQueue, BuffersAreKeptFromRoundToRound)
{
    FrameQueue queue(2);
    std::vector<const uint8_t *> pixels_seen;
    for (uint8_t round = 0; round < 6; ++round) {
        Source source = numbered_picture(64, 32, PackedLayout::Bgrx32, 8, round);
        QueuedFrame *frame = queue.try_acquire();
        ASSERT_NE(frame, nullptr);
        frame->fill(source.picture, round);
        queue.publish(frame);
        ASSERT_EQ(queue.take(), frame);
        expect_copy_of(frame->picture(), source);
        pixels_seen.push_back(frame->picture().pixels);
        queue.release(frame);
    }
    for (size_t round = 2; round < pixels_seen.size(); ++round)
        EXPECT_EQ(pixels_seen[round], pixels_seen[round - 2]) << "round " << round;
}

}  // namespace
