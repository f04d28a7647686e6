// The hand-off from the grabber to the encoder: frames go round in the order
// they were filled, a full queue refuses at once instead of waiting (or, when
// asked, waits for a frame to come back), closing lets the encoder finish
// what waits, and the frames themselves are kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "deadline.h"
#include "frame_queue.h"

namespace {

std::vector<FramePtr> frames(size_t count)
{
    std::vector<FramePtr> made;
    for (size_t i = 0; i < count; ++i)
        made.emplace_back(av_frame_alloc());
    return made;
}

// Fills a free frame with `period` and publishes it; the frame, or null.
QueuedFrame *queue_period(FrameQueue &queue, int64_t period)
{
    QueuedFrame *frame = queue.try_acquire();
    if (frame) {
        frame->period = period;
        queue.publish(frame);
    }
    return frame;
}

// Four frames, three a round: each round begins one place further round the
// ring, so that both ends of it pass the ring's end again and again.
TEST(FrameQueue, FramesComeOutInTheOrderTheyWentIn)
{
    FrameQueue queue(frames(4));
    for (int round = 0; round < 5; ++round) {
        for (int n = 0; n < 3; ++n)
            ASSERT_NE(queue_period(queue, 10 * round + n), nullptr);
        for (int n = 0; n < 3; ++n) {
            QueuedFrame *frame = queue.take();
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->period, 10 * round + n)
                << "frame " << n << " of round " << round
                << " came out of turn: the ring of waiting frames does not wrap round its end";
            queue.release(frame);
        }
    }
}

// The encoder waits in take() while the queue is open: each frame published
// must wake it, not only the close at the stop.
TEST(FrameQueue, PublishWakesTheWaitingEncoder)
{
    FrameQueue queue(frames(4));
    std::atomic<int> waiting_for{-1};  // the frame the encoder is about to wait for
    std::atomic<int64_t> taken{-1};    // the period of the last frame it took
    std::thread encoder([&] {
        for (int n = 0;; ++n) {
            waiting_for = n;
            QueuedFrame *frame = queue.take();
            if (!frame)
                return;
            taken = frame->period;
            queue.release(frame);
        }
    });
    for (int n = 0; n < 6; ++n) {
        while (waiting_for != n)
            std::this_thread::yield();
        // Long enough that the encoder is asleep in take() before the publish.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(queue_period(queue, n), nullptr);
        const auto published = std::chrono::steady_clock::now();
        while (taken != n && std::chrono::steady_clock::now() - published < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (taken != n) {
            ADD_FAILURE() << "frame " << n << " was published but the encoder waiting in take() did not wake "
                          << "within 5 s while the queue was open: publish() does not wake it";
            break;
        }
    }
    queue.close();
    encoder.join();
}

// The grabber and the encoder on threads of their own, as in a recording, the
// grabber never waiting: every frame it published comes out, once and in
// order. (Under ThreadSanitizer this also checks the locking of both sides.)
TEST(FrameQueue, TwoThreadsHandOverEveryPublishedFrameInOrder)
{
    FrameQueue queue(frames(4));
    std::vector<int64_t> published, taken;
    std::thread encoder([&] {
        while (QueuedFrame *frame = queue.take()) {
            taken.push_back(frame->period);
            queue.release(frame);
        }
    });
    for (int64_t period = 0; period < 20000; ++period) {
        if (queue_period(queue, period))
            published.push_back(period);
        else
            std::this_thread::yield();
    }
    queue.close();
    encoder.join();
    EXPECT_GT(published.size(), 1000u);
    ASSERT_EQ(taken.size(), published.size()) << "frames were lost or handed out twice";
    const auto [in, out] = std::mismatch(published.begin(), published.end(), taken.begin());
    EXPECT_TRUE(in == published.end()) << "period " << *in << " came out as " << *out;
}

// Taken from the other end or not, every frame counts: a full queue has no
// frame to give, until the encoder gives one back.
TEST(FrameQueue, FullQueueRefusesAtOnceUntilAFrameComesBack)
{
    FrameQueue queue(frames(3));
    for (int n = 0; n < 3; ++n)
        ASSERT_NE(queue_period(queue, n), nullptr);
    QueuedFrame *encoding = queue.take();
    ASSERT_NE(encoding, nullptr);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.try_acquire(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));
    queue.release(encoding);
    EXPECT_EQ(queue.try_acquire(), encoding);
}

// The stop's last picture waits for the encoder to give a frame back.
TEST(FrameQueue, AcquireWaitsForAFrameToComeBack)
{
    FrameQueue queue(frames(2));
    for (int n = 0; n < 2; ++n)
        ASSERT_NE(queue_period(queue, n), nullptr);
    std::atomic<QueuedFrame *> given_back{nullptr};
    std::thread encoder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QueuedFrame *frame = queue.take();
        given_back = frame;
        queue.release(frame);
    });
    QueuedFrame *acquired = queue.acquire();
    encoder.join();
    ASSERT_NE(given_back.load(), nullptr);
    EXPECT_EQ(acquired, given_back.load());
}

// A frame the grabber took but could not fill goes back unpublished.
TEST(FrameQueue, AFrameTakenForFillingCanGoBackUnpublished)
{
    FrameQueue queue(frames(1));
    QueuedFrame *frame = queue.try_acquire();
    ASSERT_NE(frame, nullptr);
    queue.release(frame);
    ASSERT_EQ(queue_period(queue, 7), frame);
    EXPECT_EQ(queue.take(), frame);
}

TEST(FrameQueue, TakeWaitsForAFrameAndCloseEndsTheWaitAfterTheRest)
{
    FrameQueue queue(frames(4));
    std::vector<int64_t> taken;
    std::thread encoder([&] {
        while (QueuedFrame *frame = queue.take()) {
            taken.push_back(frame->period);
            queue.release(frame);
        }
    });
    for (int n = 0; n < 3; ++n) {
        // Published while the encoder waits, and the last two right before the close.
        if (n == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(queue_period(queue, n), nullptr);
    }
    queue.close();
    encoder.join();
    EXPECT_EQ(taken, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(queue.take(), nullptr);
}

// The frames handed in are the ones that go round, for as long as the queue lives.
TEST(FrameQueue, TheFramesHandedInGoRound)
{
    std::vector<FramePtr> made = frames(2);
    const std::vector<const AVFrame *> handed_in = {made[0].get(), made[1].get()};
    FrameQueue queue(std::move(made));
    std::vector<const AVFrame *> seen;
    for (int round = 0; round < 6; ++round) {
        QueuedFrame *first = queue.try_acquire();
        QueuedFrame *second = queue.try_acquire();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        seen.insert(seen.end(), {first->frame.get(), second->frame.get()});
        queue.release(first);
        queue.release(second);
    }
    for (const AVFrame *frame : seen)
        EXPECT_TRUE(frame == handed_in[0] || frame == handed_in[1]);
}

// Frames that could not be made: no picture gets one, and the stop's wait for
// one returns at once, since none can ever come back.
TEST(FrameQueue, WithoutFramesEveryPictureIsRefused)
{
    FrameQueue queue({});
    EXPECT_EQ(queue.try_acquire(), nullptr);
    {
        testsupport::Deadline deadline(std::chrono::seconds(2), "acquire on a queue without frames did not return");
        EXPECT_EQ(queue.acquire(), nullptr);
    }
    queue.close();
    EXPECT_EQ(queue.take(), nullptr);
}

}  // namespace
