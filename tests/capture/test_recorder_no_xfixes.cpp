// Recording on a server without the X Fixes extension: frames still come,
// without the pointer, and the process says once that it records that way.
//
// This server (Xvfb 21 with X Fixes switched off) aborts when a client leaves
// while another one is still connected, so the recorder's connection is the
// only one: the test reads the screen back through it between grabs.

// GoogleTest before Xlib, whose None macro clashes with a GoogleTest name.
#include <gtest/gtest.h>

#include "grab_copies.h"
#include "test_recorder_support.h"

#include <X11/extensions/Xfixes.h>

using namespace recorder_test;

namespace {

constexpr int kWidth = 64, kHeight = 48;

TEST(WithoutXFixes, FramesComeWithoutThePointerAndTheProcessSaysSoOnce)
{
    testing::internal::CaptureStderr();
    for (int recording = 0; recording < 2; ++recording) {
        RecorderPtr recorder(recorder_init(0));
        ASSERT_NE(recorder, nullptr);
        Display *display = recorder->display;
        int event_base, error_base;
        ASSERT_FALSE(XFixesQueryExtension(display, &event_base, &error_base)) << "run without X Fixes";
        // Around the pointer, which rests where the server put it.
        Window root_return, child;
        int pointer_x, pointer_y, window_x, window_y;
        unsigned mask;
        ASSERT_TRUE(XQueryPointer(display, recorder->root, &root_return, &child, &pointer_x, &pointer_y, &window_x,
                                  &window_y, &mask));
        recorder->x = pointer_x - kWidth / 2;
        recorder->y = pointer_y - kHeight / 2;
        recorder->width = kWidth;
        recorder->height = kHeight;
        recorder_start(recorder.get());
        XImage *plain =
            XGetImage(display, recorder->root, recorder->x, recorder->y, kWidth, kHeight, AllPlanes, ZPixmap);
        ASSERT_NE(plain, nullptr);
        for (int frame = 0; frame < 3; ++frame) {
            FramePtr bytes(recorder_capture_frame(recorder.get(), nullptr));
            ASSERT_NE(bytes, nullptr);
            for (int row = 0; row < kHeight; ++row)
                for (int column = 0; column < kWidth; ++column)
                    ASSERT_EQ(frame_pixel(bytes.get(), kWidth, column, row), rgb_of(XGetPixel(plain, column, row)))
                        << "recording " << recording << ", frame " << frame << ", column " << column << ", row " << row;
        }
        XDestroyImage(plain);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pointer] X Fixes extension missing: recording without the mouse pointer\n");
}

}  // namespace
