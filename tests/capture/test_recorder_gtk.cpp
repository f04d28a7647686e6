// The recorder's X error handler next to GTK's, installed as the program does
// it: after gtk_init. GTK's error traps keep working on GTK's connection, and
// errors on the recorder's connections, from the main thread or from a screen
// worker, never end the process, also while a GTK trap is pushed.

// GoogleTest before Xlib, whose None macro clashes with a GoogleTest name.
#include <gtest/gtest.h>

#include "grab_copies.h"
#include "test_recorder_support.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

using namespace recorder_test;

namespace {

class GtkEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        recorder_install_error_handler();
    }
};

const auto *const environment = testing::AddGlobalTestEnvironment(new GtkEnvironment);

constexpr Window kNoSuchWindow = 0x3fffffff;

// An error inside a GTK trap on GTK's own connection, as GTK and its users
// raise them; the trap's result is the error code.
int trapped_gtk_error()
{
    GdkDisplay *display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), kNoSuchWindow, &attributes);
    return gdk_x11_display_error_trap_pop(display);
}

class RecorderBesideGtk : public testing::Test {
protected:
    // A window-mode recorder whose window is already gone: every grab meets
    // a protocol error.
    RecorderPtr recorder_of_a_gone_window()
    {
        Window window = screen.window(0, 0, 32, 32, 0xFF8040);
        RecorderPtr recorder(recorder_init(window));
        if (recorder) {
            recorder_start(recorder.get());
            screen.destroy(window);
        }
        return recorder;
    }

    TestScreen screen;
};

TEST_F(RecorderBesideGtk, GtkTrapsStillCatchErrorsOnGtksConnection)
{
    EXPECT_EQ(trapped_gtk_error(), BadWindow);
    EXPECT_EQ(trapped_gtk_error(), BadWindow);
}

TEST_F(RecorderBesideGtk, RecorderErrorsInsideAGtkTrapStayOutOfIt)
{
    RecorderPtr recorder = recorder_of_a_gone_window();
    ASSERT_NE(recorder, nullptr);
    GdkDisplay *display = gdk_display_get_default();
    testing::internal::CaptureStderr();
    gdk_x11_display_error_trap_push(display);
    EXPECT_EQ(recorder_capture_frame(recorder.get(), nullptr), nullptr);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(display), 0);
    // While GTK traps, its handler takes the error, and the grab can only
    // tell that it failed; out of the trap the recorder sees why.
    EXPECT_EQ(recorder_capture_frame(recorder.get(), nullptr), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder->trouble, SourceTrouble::window_closed);
}

// The screen worker grabs on its own connection while the main thread goes on
// with GTK, traps and all.
TEST_F(RecorderBesideGtk, WorkerErrorsWhileTheMainThreadTrapsItsOwn)
{
    RecorderPtr recorder = recorder_of_a_gone_window();
    ASSERT_NE(recorder, nullptr);
    constexpr int kRounds = 60;
    std::atomic<int> frames{0};
    testing::internal::CaptureStderr();
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            recorder_update_window_geometry(recorder.get());
            if (unsigned char *frame = recorder_capture_frame(recorder.get(), nullptr)) {
                free(frame);
                frames.fetch_add(1);
            }
        }
    });
    int caught = 0;
    for (int i = 0; i < kRounds; ++i)
        caught += trapped_gtk_error() == BadWindow;
    worker.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(caught, kRounds);
    EXPECT_EQ(frames.load(), 0);
}

}  // namespace
