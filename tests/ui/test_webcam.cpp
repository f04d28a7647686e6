// The webcam preview: worker start and stop, hand-off to the preview image, and
// the release of every frame, against synthetic FFmpeg sources.
//
// This executable defines open and open64 itself, to see the flags with which
// the camera device is opened; the calls go on to the real functions found
// with dlsym(RTLD_NEXT).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "deadline.h"
#include "gtk_loop.h"
#include "main.h"
#include "process.h"

namespace {

// --- interposed open -------------------------------------------------------------------

// Opens of this path are counted and their flags kept (null: none is watched).
std::atomic<const char *> watched_path{nullptr};
std::atomic<int> watched_opens{0};
std::atomic<int> watched_open_flags{0};

using OpenFunction = int (*)(const char *, int, ...);

OpenFunction real_open_function(const char *name)
{
    return reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
}

int open_and_watch(OpenFunction real_open, const char *path, int flags, va_list rest)
{
    // The mode argument exists only when the call creates a file.
    bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    mode_t mode = creates ? va_arg(rest, mode_t) : 0;
    const char *watched = watched_path.load();
    if (watched && path && strcmp(path, watched) == 0) {
        watched_open_flags = flags;
        ++watched_opens;
    }
    return real_open(path, flags, mode);
}

}  // namespace

extern "C" int open(const char *path, int flags, ...)
{
    static const OpenFunction real_open = real_open_function("open");
    va_list rest;
    va_start(rest, flags);
    int fd = open_and_watch(real_open, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...)
{
    static const OpenFunction real_open = real_open_function("open64");
    va_list rest;
    va_start(rest, flags);
    int fd = open_and_watch(real_open, path, flags, rest);
    va_end(rest);
    return fd;
}

namespace {

using Clock = std::chrono::steady_clock;

// The program's own source, which test_source starts as and goes back to.
const WebcamSource kCamera = {"v4l2", "/dev/video0", nullptr};
const WebcamSource kTestPattern = {"lavfi", "testsrc=size=640x480:rate=30", nullptr};
// Where the worker reads: set by each test before it switches the preview on.
WebcamSource test_source = kCamera;

}  // namespace

// Linked in place of the program's source.
WebcamSource webcam_device_source()
{
    return test_source;
}

namespace {

using testsupport::pump_for;
using testsupport::pump_until;

// Pixbufs alive in the process (GOBJECT_DEBUG=instance-count is set for this test).
int live_pixbufs()
{
    return static_cast<int>(g_type_get_instance_count(GDK_TYPE_PIXBUF));
}

bool preview_shows_picture()
{
    return gtk_image_get_storage_type(GTK_IMAGE(gui->preview_image)) == GTK_IMAGE_PIXBUF;
}

bool preview_is_empty()
{
    return gtk_image_get_storage_type(GTK_IMAGE(gui->preview_image)) == GTK_IMAGE_EMPTY;
}

// Switching off waits on the main thread for the worker to end. Should the
// worker never end (a read that its interrupt does not reach), the test ends
// with that reason instead of hanging.
constexpr std::chrono::seconds kSwitchOffLimit{2};

class WebcamPreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

    void SetUp() override
    {
        gui = gui_init();
        ASSERT_NE(gui, nullptr);
        g_signal_connect(gui->camera_button, "toggled", G_CALLBACK(on_camera_toggle), nullptr);
        pump_for(std::chrono::milliseconds(100));
        baseline_pixbufs_ = live_pixbufs();
    }

    void TearDown() override
    {
        if (gui) {
            switch_off();
            pump_for(std::chrono::milliseconds(50));
            gui_cleanup(gui);
            gui = nullptr;
        }
        test_source = kCamera;
        watched_path = nullptr;
    }

    void set_camera(bool on) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->camera_button), on); }

    void switch_off()
    {
        testsupport::Deadline deadline(kSwitchOffLimit,
                                       "switching the camera off did not return: the webcam worker "
                                       "is stuck in a read that its interrupt does not end");
        set_camera(false);
    }

    // Switches the camera off and returns how long the handler blocked the window.
    std::chrono::milliseconds switch_off_timed()
    {
        auto start = Clock::now();
        switch_off();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    const char *camera_label() { return gtk_button_get_label(GTK_BUTTON(gui->camera_button)); }

    // Every update queued before the switch-off has been dispatched and released.
    void expect_every_frame_released()
    {
        pump_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(preview_is_empty());
        EXPECT_EQ(live_pixbufs(), baseline_pixbufs_);
    }

    int baseline_pixbufs_ = 0;
};

// Without a camera the toggle springs back to "Camera On" by itself and the
// status line says why; the next press tries again.
TEST_F(WebcamPreview, MissingCameraIsShownAndTheToggleSpringsBack)
{
    const std::string device = "/dev/vireskal-no-such-camera";
    test_source = {"v4l2", device.c_str(), nullptr};
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        gui_update_info(gui, "");
        testing::internal::CaptureStderr();
        set_camera(true);
        EXPECT_STREQ(camera_label(), "Camera Off");
        bool sprang_back =
            pump_until([] { return !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->camera_button)); });
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(sprang_back) << "the toggle stayed on without a camera";
        EXPECT_STREQ(camera_label(), "Camera On");
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(gui->info_label)), "No camera found at " + device);
        EXPECT_EQ(camera_running.load(), 0);
        EXPECT_EQ(camera_thread_running.load(), 0);
        EXPECT_NE(err.find("Could not open webcam device\n"), std::string::npos) << err;
        expect_every_frame_released();
    }
}

// A worker that fails after the user has switched the preview off and on
// again reports late: its failure must not switch off the preview that runs now.
TEST_F(WebcamPreview, LateFailureOfAStoppedWorkerLeavesTheNextPreviewOn)
{
    test_source = {"v4l2", "/dev/vireskal-no-such-camera", nullptr};
    testing::internal::CaptureStderr();
    set_camera(true);
    switch_off();  // the worker has failed and queued its report, not yet dispatched
    test_source = kTestPattern;
    set_camera(true);
    bool shown = pump_until(preview_shows_picture);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown) << "no frame reached the preview";
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->camera_button)));
    EXPECT_STREQ(camera_label(), "Camera Off");
    EXPECT_EQ(camera_running.load(), 1);
}

// The camera is opened non-blocking: on a blocking device a read of a camera
// that stops delivering waits in the kernel (VIDIOC_DQBUF), where the interrupt
// that ends it at switch-off never runs. A plain file stands in for the device:
// the v4l2 input opens it, then gives up on it as not a camera.
TEST_F(WebcamPreview, CameraDeviceIsOpenedNonBlocking)
{
    std::string dir = testsupport::make_temp_dir("camera");
    std::string device = dir + "/video0";
    std::ofstream(device) << "not a camera\n";
    watched_path = device.c_str();
    watched_opens = 0;
    test_source = {"v4l2", device.c_str(), nullptr};
    testing::internal::CaptureStderr();
    set_camera(true);
    bool opened = pump_until([] { return watched_opens.load() > 0; }, std::chrono::seconds(5));
    switch_off();
    std::string err = testing::internal::GetCapturedStderr();
    watched_path = nullptr;
    ASSERT_TRUE(opened) << "the v4l2 input never opened " << device << "; stderr: " << err;
    EXPECT_EQ(watched_opens.load(), 1);
    EXPECT_TRUE(watched_open_flags.load() & O_NONBLOCK)
        << "the camera device was opened without O_NONBLOCK (flags 0" << std::oct << watched_open_flags.load() << ")";
    EXPECT_NE(err.find("Could not open webcam device\n"), std::string::npos) << err;
    remove(device.c_str());
    rmdir(dir.c_str());
}

TEST_F(WebcamPreview, FramesAreShownScaledToTheImageAllocation)
{
    test_source = kTestPattern;
    gtk_window_resize(GTK_WINDOW(gui->window), 900, 700);
    set_camera(true);
    ASSERT_TRUE(pump_until(preview_shows_picture)) << "no frame reached the preview";
    pump_for(std::chrono::milliseconds(300));
    GtkAllocation allocation;
    gtk_widget_get_allocation(gui->preview_image, &allocation);
    GdkPixbuf *shown = gtk_image_get_pixbuf(GTK_IMAGE(gui->preview_image));
    ASSERT_NE(shown, nullptr);
    EXPECT_GT(allocation.width, 0);
    EXPECT_EQ(gdk_pixbuf_get_width(shown), allocation.width);
    EXPECT_EQ(gdk_pixbuf_get_height(shown), allocation.height);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(shown), 3);

    EXPECT_LT(switch_off_timed().count(), 500);
    EXPECT_EQ(camera_thread_running.load(), 0);
    EXPECT_STREQ(camera_label(), "Camera On");
    expect_every_frame_released();
}

TEST_F(WebcamPreview, SwitchingOffRightAfterOnNeverHangs)
{
    test_source = kTestPattern;
    for (int round = 0; round < 8; ++round) {
        set_camera(true);
        if (round % 2)
            pump_for(std::chrono::milliseconds(40));
        EXPECT_LT(switch_off_timed().count(), 1000) << "round " << round;
        EXPECT_EQ(camera_thread_running.load(), 0);
    }
    expect_every_frame_released();
}

TEST_F(WebcamPreview, StalledCameraDoesNotBlockTheSwitchOff)
{
    // A raw stream that delivers some frames and then nothing more, as a
    // camera whose driver stalls: the reader keeps waiting at the end of the file.
    constexpr int kWidth = 64, kHeight = 48, kFrames = 60;
    std::string dir = testsupport::make_temp_dir("stall");
    std::string path = dir + "/frames.rgb";
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> frame(kWidth * kHeight * 3, '\x7f');
        for (int i = 0; i < kFrames; ++i)
            out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
    test_source = {"rawvideo", path.c_str(), "follow=1:video_size=64x48:pixel_format=rgb24:framerate=30"};
    set_camera(true);
    ASSERT_TRUE(pump_until(preview_shows_picture)) << "no frame reached the preview";
    pump_for(std::chrono::milliseconds(2500));  // every frame read: the worker now waits for more
    EXPECT_LT(switch_off_timed().count(), 1000);
    EXPECT_EQ(camera_thread_running.load(), 0);
    expect_every_frame_released();
    remove(path.c_str());
    rmdir(dir.c_str());
}

// Closing the window while the preview runs: the program stops and reaps the
// worker, releases every queued frame and exits with status 0.
gboolean close_window_once_previewing(gpointer)
{
    if (!gui || !gui->window)
        return G_SOURCE_CONTINUE;
    if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->camera_button))) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->camera_button), TRUE);
        return G_SOURCE_CONTINUE;
    }
    if (!preview_shows_picture())
        return G_SOURCE_CONTINUE;
    gtk_widget_destroy(gui->window);
    return G_SOURCE_REMOVE;
}

TEST(WebcamShutdown, ClosingTheWindowWhilePreviewingStopsTheWorker)
{
    test_source = kTestPattern;
    int before = live_pixbufs();
    g_timeout_add(50, close_window_once_previewing, nullptr);
    char name[] = "vireskal";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(run_program(1, argv), 0);
    EXPECT_EQ(camera_thread_running.load(), 0);
    EXPECT_EQ(live_pixbufs(), before);
    test_source = kCamera;
}

int live_images()
{
    return static_cast<int>(g_type_get_instance_count(GTK_TYPE_IMAGE));
}

// The window destroyed while the preview runs, before the worker is stopped,
// as when the program finishes a recording first: the frames on their way to
// the preview, and those the worker hands over meanwhile, must not touch the
// image that went with the window (the address sanitizer sees it if they do),
// and once they have all arrived nothing of them, the image included, is left.
TEST(WebcamShutdown, FramesAfterTheWindowIsGoneTouchNoFreedImage)
{
    gtk_init(nullptr, nullptr);
    test_source = kTestPattern;
    const int pixbufs_before = live_pixbufs(), images_before = live_images();
    gui = gui_init();
    ASSERT_NE(gui, nullptr);
    g_signal_connect(gui->camera_button, "toggled", G_CALLBACK(on_camera_toggle), nullptr);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->camera_button), TRUE);
    ASSERT_TRUE(pump_until(preview_shows_picture)) << "no frame reached the preview";
    g_usleep(200000);  // frames queue up for the preview, not yet shown
    gtk_widget_destroy(gui->window);
    ASSERT_EQ(gui->window, nullptr);
    pump_for(std::chrono::milliseconds(300));  // the worker still hands frames over
    EXPECT_EQ(camera_thread_running.load(), 1) << "the worker ended before the window was gone";
    stop_webcam_worker();
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(camera_thread_running.load(), 0);
    EXPECT_EQ(live_pixbufs(), pixbufs_before);
    EXPECT_EQ(live_images(), images_before) << "a frame kept the image alive";
    gui_cleanup(gui);
    gui = nullptr;
    test_source = kCamera;
}

}  // namespace
