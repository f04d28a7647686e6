// Failures that a recording cannot act on are reported, not hidden. A file
// that can no longer be written, as on a full disk, is reported once by each
// capture worker however many frames and blocks fail, and once more by the
// stop; the recording stops by itself and keeps what fit, and the status
// line says where.
//
// This executable defines write() itself: while writes_fail is set, a write
// to a regular file fails with ENOSPC; every other write, and every write
// before and after, goes on to the real function found with dlsym(RTLD_NEXT).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gtk_dialogs.h"
#include "gtk_loop.h"
#include "main.h"
#include "process.h"

namespace {

std::atomic<bool> writes_fail{false};

}  // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    static const auto real_write = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
    struct stat st;
    if (writes_fail.load() && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = ENOSPC;
        return -1;
    }
    return real_write(fd, buf, count);
}

namespace {

using testsupport::pump_for;

// Fresh noise over the whole screen at each paint, so that every frame costs
// the encoder its full bit rate and the file is written to within a fraction
// of a second instead of once the muxer's buffer fills with a still picture.
class ScreenNoise {
public:
    ScreenNoise() : display_(XOpenDisplay(nullptr))
    {
        if (!display_)
            return;
        int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        auto *pixels = static_cast<char *>(malloc(static_cast<size_t>(width_) * height_ * 4));
        image_ = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap, 0,
                              pixels, width_, height_, 32, 0);
    }
    ~ScreenNoise()
    {
        if (image_)
            XDestroyImage(image_);
        if (display_)
            XCloseDisplay(display_);
    }
    ScreenNoise(const ScreenNoise &) = delete;
    ScreenNoise &operator=(const ScreenNoise &) = delete;

    bool ready() const { return image_ != nullptr; }

    void paint()
    {
        auto *words = reinterpret_cast<uint32_t *>(image_->data);
        for (size_t i = 0, n = static_cast<size_t>(width_) * height_; i < n; ++i) {
            state_ = state_ * 1664525u + 1013904223u;
            words[i] = state_;
        }
        Window root = DefaultRootWindow(display_);
        XPutImage(display_, root, DefaultGC(display_, DefaultScreen(display_)), image_, 0, 0, 0, 0,
                  static_cast<unsigned>(width_), static_cast<unsigned>(height_));
        XSync(display_, False);
    }

private:
    Display *display_;
    XImage *image_ = nullptr;
    int width_ = 0, height_ = 0;
    uint32_t state_ = 12345;
};

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(RecordingFailures, AFileThatCannotBeWrittenIsReportedOnceStopsTheRecordingAndIsKept)
{
    std::string home = testsupport::make_temp_dir("home");
    setenv("HOME", home.c_str(), 1);
    gtk_init(nullptr, nullptr);
    gui = gui_init();
    ASSERT_NE(gui, nullptr);
    g_signal_connect(gui->record_button, "toggled", G_CALLBACK(on_record_toggle), nullptr);
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui->quality_combo), 2);
    ScreenNoise noise;
    ASSERT_TRUE(noise.ready());

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->record_button), TRUE);
    ASSERT_NE(enc_ctx, nullptr);
    const std::string path = home + "/Videos/Screenrecords/" + enc_ctx->filename;
    testing::internal::CaptureStderr();
    writes_fail = true;
    // The first failed write stops the recording by itself, within the
    // status line's second.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (enc_ctx && std::chrono::steady_clock::now() < give_up) {
        noise.paint();
        pump_for(std::chrono::milliseconds(30));
    }
    writes_fail = false;
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(enc_ctx, nullptr) << "the recording went on with a file that cannot be written; stderr: " << err;

    EXPECT_EQ(occurrences(err, "Error encoding video frame: No space left on device\n"), 1u) << err;
    EXPECT_EQ(occurrences(err, "Error encoding audio block: No space left on device\n"), 1u) << err;
    const std::string finish = "Error finishing the recording: No space left on device";
    EXPECT_EQ(occurrences(err, finish + "\n"), 1u) << err;
    // The status line says where what fit was kept, and no save dialog puts
    // it one answer away from being deleted.
    const std::string stopped = "Recording stopped: No space left on device \u2014 kept " + path;
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(gui->info_label)), stopped);
    EXPECT_EQ(occurrences(err, stopped + "\n"), 1u) << err;
    EXPECT_EQ(testsupport::visible_dialog("Save Recording"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->record_button)));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gui->record_button)), "Start Recording");
    EXPECT_TRUE(gtk_widget_get_sensitive(gui->record_button));
    EXPECT_EQ(rec_ctx, nullptr);
    EXPECT_EQ(audio_ctx, nullptr);

    gui_cleanup(gui);
    gui = nullptr;
    testsupport::pump_pending();
    std::filesystem::remove_all(home);
}

}  // namespace
