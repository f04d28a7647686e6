// The webcam's picture in the recording, in-process: the camera is a stream
// of this test's own, a known moving pattern whose pictures carry their
// capture times, written into a pipe as a camera delivers them. Every grab
// paints its number onto the screen just before the server is asked, so that
// each decoded frame tells which grab it came from and which camera picture
// it shows; the picture must be the newest captured before that grab, never
// a later one, at its corner and size.
//
// This executable defines XShmGetImage itself: the recorder's calls come here
// first and go on to the real function found with dlsym(RTLD_NEXT).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "clock.h"
#include "gtk_dialogs.h"
#include "gtk_loop.h"
#include "input_marks.h"
#include "main.h"
#include "media.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

// --- the grabs, each numbered on the screen -----------------------------------------

// The grab number is painted as kTagBits cells along the top of the screen,
// clear of the camera's corners and of the control window.
constexpr int kTagBits = 10;
constexpr int kTagCell = 16;
constexpr int kTagLeft = 200;
// Each grab waits this long after it is numbered, as a slow server would:
// camera pictures captured meanwhile reach the recorder before it draws, and
// must not be drawn.
constexpr auto kGrabDelay = std::chrono::milliseconds(25);

std::mutex grabs_mutex;
std::vector<int64_t> grab_times_ns;  // by grab number
Display *tag_display = nullptr;      // the screen worker's thread alone paints

void paint_grab_number(int number)
{
    if (!tag_display)
        tag_display = XOpenDisplay(nullptr);
    if (!tag_display)
        return;
    const int screen = DefaultScreen(tag_display);
    GC gc = DefaultGC(tag_display, screen);
    for (int bit = 0; bit < kTagBits; ++bit) {
        const bool set = (number >> (kTagBits - 1 - bit)) & 1;
        XSetForeground(tag_display, gc, set ? WhitePixel(tag_display, screen) : BlackPixel(tag_display, screen));
        XFillRectangle(tag_display, RootWindow(tag_display, screen), gc, kTagLeft + bit * kTagCell, 0, kTagCell,
                       kTagCell);
    }
    XSync(tag_display, False);
}

}  // namespace

extern "C" Bool XShmGetImage(Display *display, Drawable drawable, XImage *image, int x, int y, unsigned long planes)
{
    static const auto grab = reinterpret_cast<Bool (*)(Display *, Drawable, XImage *, int, int, unsigned long)>(
        dlsym(RTLD_NEXT, "XShmGetImage"));
    int number;
    {
        std::lock_guard hold(grabs_mutex);
        number = static_cast<int>(grab_times_ns.size());
        grab_times_ns.push_back(monotonic_now_ns());
    }
    paint_grab_number(number);
    std::this_thread::sleep_for(kGrabDelay);
    return grab(display, drawable, image, x, y, planes);
}

namespace {

// --- the camera: a pattern written into a pipe at its own pace -----------------------

constexpr int kCameraWidth = 320, kCameraHeight = 240;
constexpr int64_t kCameraPeriodNs = kNanosPerSecond / 30;
// A picture reaches the pipe this long after its capture time, as a camera's
// pictures come a little after they are taken.
constexpr int64_t kCameraLatencyNs = 2000000;
// Picture numbers are painted as bits across the picture's middle, on red.
constexpr int kPatternBits = 8;

std::string pipe_path;
// The camera source the webcam worker opens: the pipe, as soon as its header is in.
std::string pipe_options = "fpsprobesize=0:analyzeduration=0";

}  // namespace

WebcamSource webcam_device_source()
{
    return {"nut", pipe_path.c_str(), pipe_options.c_str()};
}

namespace {

void paint_pattern(std::vector<uint8_t> &rgb, int number)
{
    for (int y = 0; y < kCameraHeight; ++y) {
        for (int x = 0; x < kCameraWidth; ++x) {
            uint8_t *pixel = &rgb[(static_cast<size_t>(y) * kCameraWidth + x) * 3];
            const bool band = y >= kCameraHeight / 3 && y < 2 * kCameraHeight / 3;
            const int bit = x * kPatternBits / kCameraWidth;
            const bool white = band && ((number >> (kPatternBits - 1 - bit)) & 1);
            const bool black = band && !white;
            pixel[0] = black ? 0 : 255;
            pixel[1] = pixel[2] = white ? 255 : 0;
        }
    }
}

struct MuxerDeleter {
    void operator()(AVFormatContext *muxer) const
    {
        // The context leaves its buffer, which may have been replaced, to its maker.
        if (muxer->pb)
            av_freep(&muxer->pb->buffer);
        avio_context_free(&muxer->pb);
        avformat_free_context(muxer);
    }
};

// Writes the pattern into the pipe at the camera's pace from its start until
// it is told to stop; then closes the pipe, as a camera that goes away.
// Keeps the capture time it stamped on every picture.
class PatternCamera {
public:
    PatternCamera()
    {
        // Open for writing and reading, so that neither end waits for the other.
        fd_ = open(pipe_path.c_str(), O_RDWR);
        // Room for a few pictures while the worker opens the stream.
        fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
        thread_ = std::thread([this] { run(); });
    }
    ~PatternCamera()
    {
        stop();
        close(fd_);
    }

    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // The capture time of every picture written, by number.
    std::vector<int64_t> captured_ns()
    {
        std::lock_guard hold(mutex_);
        return captured_ns_;
    }

private:
    static int write_packet(void *opaque, uint8_t *data, int size)
    {
        const int fd = *static_cast<int *>(opaque);
        for (int done = 0; done < size;) {
            const ssize_t wrote = write(fd, data + done, static_cast<size_t>(size - done));
            if (wrote <= 0)
                return AVERROR(EIO);
            done += static_cast<int>(wrote);
        }
        return size;
    }

    void run()
    {
        AVFormatContext *made = nullptr;
        avformat_alloc_output_context2(&made, nullptr, "nut", nullptr);
        std::unique_ptr<AVFormatContext, MuxerDeleter> muxer(made);
        AVStream *stream = avformat_new_stream(muxer.get(), nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        stream->codecpar->format = AV_PIX_FMT_RGB24;
        // The demuxer knows a raw picture's layout by its tag alone.
        stream->codecpar->codec_tag = avcodec_pix_fmt_to_codec_tag(AV_PIX_FMT_RGB24);
        stream->codecpar->width = kCameraWidth;
        stream->codecpar->height = kCameraHeight;
        stream->time_base = {1, 1000000};
        constexpr int kBuffer = 1 << 16;
        muxer->pb = avio_alloc_context(static_cast<unsigned char *>(av_malloc(kBuffer)), kBuffer, 1, &fd_, nullptr,
                                       write_packet, nullptr);
        if (avformat_write_header(muxer.get(), nullptr) < 0)
            return;
        avio_flush(muxer->pb);
        std::vector<uint8_t> rgb(static_cast<size_t>(kCameraWidth) * kCameraHeight * 3);
        const int64_t start = monotonic_now_ns();
        for (int number = 0; !stopping_; ++number) {
            const int64_t due = start + number * kCameraPeriodNs;
            std::this_thread::sleep_for(std::chrono::nanoseconds(due - monotonic_now_ns()));
            paint_pattern(rgb, number % (1 << kPatternBits));
            const int64_t captured = due - kCameraLatencyNs;
            AVPacket *packet = av_packet_alloc();
            av_new_packet(packet, static_cast<int>(rgb.size()));
            std::copy(rgb.begin(), rgb.end(), packet->data);
            packet->pts = packet->dts = captured / 1000;
            packet->duration = kCameraPeriodNs / 1000;
            packet->flags |= AV_PKT_FLAG_KEY;
            {
                std::lock_guard hold(mutex_);
                captured_ns_.push_back(captured);
            }
            const bool written = av_write_frame(muxer.get(), packet) >= 0;
            av_packet_free(&packet);
            avio_flush(muxer->pb);
            if (!written)
                return;
        }
    }

    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int64_t> captured_ns_;
    std::thread thread_;
};

// --- reading the decoded frames -----------------------------------------------------------

bool is_light(const uint8_t *pixel)
{
    return (pixel[0] + pixel[1] + pixel[2]) / 3 > 128;
}

bool is_red(const uint8_t *pixel)
{
    return pixel[0] > 160 && pixel[1] < 90 && pixel[2] < 90;
}

int read_grab_number(const testsupport::RgbImage &frame)
{
    int number = 0;
    for (int bit = 0; bit < kTagBits; ++bit)
        number = number * 2 + is_light(frame.at(kTagLeft + bit * kTagCell + kTagCell / 2, kTagCell / 2));
    return number;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The bounding box of the camera's red in the frame; empty without any.
Rect red_area(const testsupport::RgbImage &frame)
{
    int left = frame.width, top = frame.height, right = -1, bottom = -1;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (is_red(frame.at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// The pattern's number in the camera's picture at `area`.
int read_picture_number(const testsupport::RgbImage &frame, const Rect &area)
{
    int number = 0;
    const int y = area.y + area.height / 2;
    for (int bit = 0; bit < kPatternBits; ++bit)
        number = number * 2 + is_light(frame.at(area.x + (2 * bit + 1) * area.width / (2 * kPatternBits), y));
    return number;
}

using testsupport::pump_for;
using testsupport::pump_until;

struct CameraCase {
    const char *name;
    int corner_item;  // in the corner list; -1 leaves it as it starts
    int share_item;   // in the size list; -1 likewise
    Rect expected;    // in a 640x480 frame of a 320x240 camera
};

class OverlayRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

    void SetUp() override
    {
        home_ = testsupport::make_temp_dir("home");
        setenv("HOME", home_.c_str(), 1);
        pipe_path = home_ + "/camera.nut";
        ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
        gui = gui_init();
        ASSERT_NE(gui, nullptr);
        g_signal_connect(gui->record_button, "toggled", G_CALLBACK(on_record_toggle), nullptr);
        g_signal_connect(gui->camera_button, "toggled", G_CALLBACK(on_camera_toggle), nullptr);
        // The preview shows the same pattern on the screen, where the frames are read.
        gtk_widget_hide(gui->preview_image);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui->fps_spin), 15);
        pump_for(std::chrono::milliseconds(50));
    }

    void TearDown() override
    {
        camera_.reset();
        set(gui->camera_button, false);
        pump_for(std::chrono::milliseconds(50));
        gui_cleanup(gui);
        gui = nullptr;
        pump_for(std::chrono::milliseconds(50));
        fs::remove_all(home_);
    }

    static void set(GtkWidget *toggle, bool on) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), on); }

    // Records while `during` turns the main loop; returns the saved file.
    fs::path record(const std::function<void()> &during)
    {
        {
            std::lock_guard hold(grabs_mutex);
            grab_times_ns.clear();
        }
        set(gui->record_button, true);
        EXPECT_NE(enc_ctx, nullptr);
        if (!enc_ctx)
            return {};
        const std::string name = enc_ctx->filename;
        during();
        status_at_end_ = gtk_label_get_text(GTK_LABEL(gui->info_label));
        set(gui->record_button, false);
        GtkDialog *dialog = testsupport::visible_dialog("Save Recording");
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return {};
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        pump_for(std::chrono::milliseconds(50));
        return fs::path(home_) / "Videos" / "Screenrecords" / name;
    }

    // The grab time of every grab, by number.
    static std::vector<int64_t> grabs()
    {
        std::lock_guard hold(grabs_mutex);
        return grab_times_ns;
    }

    std::string home_;
    std::optional<PatternCamera> camera_;
    std::string status_at_end_;
};

class CameraInRecording : public OverlayRecording, public ::testing::WithParamInterface<CameraCase> {};

// The most camera frames a shown picture may lag behind its grab.
constexpr int kMostBehind = 6;
constexpr const char *kCameraNotice = "No camera picture: the recording goes on without it";

bool status_has_notice()
{
    return strstr(gtk_label_get_text(GTK_LABEL(gui->info_label)), kCameraNotice) != nullptr;
}

// The newest picture captured at or before `grab_ns`; -1 for none.
int newest_before(const std::vector<int64_t> &captured, int64_t grab_ns)
{
    const auto after = std::upper_bound(captured.begin(), captured.end(), grab_ns);
    return static_cast<int>(after - captured.begin()) - 1;
}

TEST_P(CameraInRecording, EachFrameShowsTheNewestPictureBeforeItsGrab)
{
    const CameraCase &c = GetParam();
    if (c.corner_item >= 0)
        gtk_combo_box_set_active(GTK_COMBO_BOX(gui->overlays.corner_combo), c.corner_item);
    if (c.share_item >= 0)
        gtk_combo_box_set_active(GTK_COMBO_BOX(gui->overlays.share_combo), c.share_item);
    set(gui->overlays.camera_check, true);
    camera_.emplace();
    set(gui->camera_button, true);
    // The worker opens the pipe and delivers its first pictures.
    pump_for(std::chrono::milliseconds(300));
    // The camera goes away after a while, and the recording goes on.
    const fs::path file = record([&] {
        pump_for(std::chrono::milliseconds(1200));
        camera_->stop();
        pump_for(std::chrono::milliseconds(1900));
        // The status line tells once a second.
        pump_until([&] { return status_has_notice(); }, std::chrono::seconds(3));
    });
    ASSERT_FALSE(file.empty());
    const std::vector<int64_t> captured = camera_->captured_ns();
    ASSERT_FALSE(captured.empty());
    const int64_t camera_gone_ns = captured.back() + kCameraLatencyNs;
    const std::vector<int64_t> grabs = OverlayRecording::grabs();

    const std::vector<testsupport::RgbImage> frames = testsupport::decode_video_frames(file.string());
    ASSERT_GT(frames.size(), 20u);
    const bool lag_bounded = getenv("VIRESKAL_TEST_ANY_LAG") == nullptr;
    int shown = 0, live = 0, newest = 0, recent = 0, cleared = 0;
    double age_sum_ms = 0, age_max_ms = 0;
    for (const testsupport::RgbImage &frame : frames) {
        const int grab = read_grab_number(frame);
        ASSERT_LT(grab, static_cast<int>(grabs.size())) << "frame at " << frame.time << " s";
        const int64_t grab_ns = grabs[static_cast<size_t>(grab)];
        const Rect area = red_area(frame);
        SCOPED_TRACE(testing::Message() << "grab " << grab << ", frame at " << frame.time << " s");
        // The last picture may reach the recorder late on a busy machine,
        // and is held for a second from then.
        if (grab_ns > camera_gone_ns + kNanosPerSecond + kNanosPerSecond / 2) {
            EXPECT_EQ(area.width, 0) << "the camera's picture outlived the camera by more than a second";
            ++cleared;
            continue;
        }
        if (area.width == 0) {
            // The recording takes the pictures from its start: the first may
            // come before one is there. Later only while the camera holds its
            // last picture may it be gone already.
            if (grab_ns > grabs.front() + kCameraPeriodNs * 2) {
                EXPECT_GT(grab_ns, camera_gone_ns + kNanosPerSecond - kNanosPerSecond / 10);
            }
            continue;
        }
        EXPECT_NEAR(area.x, c.expected.x, 2);
        EXPECT_NEAR(area.y, c.expected.y, 2);
        EXPECT_NEAR(area.width, c.expected.width, 3);
        EXPECT_NEAR(area.height, c.expected.height, 3);
        // The pattern's numbers wrap; the recording is far shorter than a wrap.
        const int expected = newest_before(captured, grab_ns);
        ASSERT_GE(expected, 0) << "a picture shown before any was captured";
        const int number = read_picture_number(frame, area);
        const int wrap = 1 << kPatternBits;
        const int picture = expected + ((number - expected) % wrap + wrap + wrap / 2) % wrap - wrap / 2;
        ASSERT_LE(picture, expected) << "a picture captured after the grab";
        ++shown;
        // Within a camera frame as a rule; a webcam worker kept off the
        // processor by a busy machine falls behind now and then.
        if (lag_bounded) {
            EXPECT_GE(picture, expected - kMostBehind) << "a picture far older than the grab";
        }
        if (grab_ns <= camera_gone_ns) {
            ++live;
            newest += picture == expected;
            recent += picture >= expected - 1;
            const double age_ms = static_cast<double>(grab_ns - captured[static_cast<size_t>(picture)]) / 1e6;
            age_sum_ms += age_ms;
            age_max_ms = std::max(age_max_ms, age_ms);
        }
    }
    EXPECT_GT(shown, 10);
    EXPECT_GT(cleared, 3);
    if (lag_bounded) {
        EXPECT_GE(recent * 2, live) << "too few frames show a picture of the last camera frame";
    }
    printf(
        "frames with the picture %d, while the camera ran %d (the newest picture %d, within a camera frame %d), "
        "cleared %d; picture age mean %.1f ms, max %.1f ms\n",
        shown, live, newest, recent, cleared, live ? age_sum_ms / live : 0.0, age_max_ms);
    EXPECT_NE(status_at_end_.find(kCameraNotice), std::string::npos) << status_at_end_;
}

// 640x480 frames, 10 pixels of margin: 25% is 160 pixels across, 15% 96, 35% 224.
INSTANTIATE_TEST_SUITE_P(Corners, CameraInRecording,
                         ::testing::Values(CameraCase{"BottomRightAtStart", -1, -1, {470, 350, 160, 120}},
                                           CameraCase{"TopLeftSmall", 0, 0, {10, 10, 96, 72}},
                                           CameraCase{"TopRightLarge", 1, 2, {406, 10, 224, 168}}),
                         [](const testing::TestParamInfo<CameraCase> &info) { return info.param.name; });

}  // namespace

namespace {

// --- clicks and keys -------------------------------------------------------------------------

// What the test sent, between the two clock readings around the call that
// put it on the server.
struct Sent {
    int64_t before_ns, after_ns;
};

// A user's hands, through XTEST on a connection of their own.
class FakeUser {
public:
    FakeUser() : display_(XOpenDisplay(nullptr)) {}
    ~FakeUser()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    void move(int x, int y)
    {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XSync(display_, False);
    }

    Sent click(int button)
    {
        return sent([&] {
            XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
            XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
        });
    }

    // The keys pressed in order, then released in reverse.
    Sent chord(std::initializer_list<KeySym> keys)
    {
        return sent([&] {
            for (KeySym key : keys)
                XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
            for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
                XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
        });
    }

private:
    template <typename Send> Sent sent(Send send)
    {
        const int64_t before = monotonic_now_ns();
        send();
        XSync(display_, False);
        return {before, monotonic_now_ns()};
    }

    Display *display_;
};

struct Click {
    int button, x, y;
    Sent sent;
};

// The colour a ring of each button is told by: which channel leads.
bool has_button_colour(const uint8_t *pixel, int button)
{
    const int r = pixel[0], g = pixel[1], b = pixel[2];
    switch (button) {
    case 1:
        return r > 80 && g > 60 && b < r / 3;  // yellow
    case 2:
        return g > 80 && g > r + 40 && g > b + 20;  // green
    default:
        return b > 80 && b > r + 60 && b > g + 20;  // blue
    }
}

// The pixels of a button's colour around (x, y), within `reach`, and their centre.
struct RingSeen {
    int pixels = 0;
    double x = 0, y = 0;
};
RingSeen ring_around(const testsupport::RgbImage &frame, int button, int cx, int cy, int reach)
{
    RingSeen seen;
    for (int y = std::max(0, cy - reach); y < std::min(frame.height, cy + reach); ++y)
        for (int x = std::max(0, cx - reach); x < std::min(frame.width, cx + reach); ++x)
            if (has_button_colour(frame.at(x, y), button)) {
                ++seen.pixels;
                seen.x += x;
                seen.y += y;
            }
    if (seen.pixels) {
        seen.x /= seen.pixels;
        seen.y /= seen.pixels;
    }
    return seen;
}

// The span of the dark labels' band along the row through the labels' middle
// at the bottom, on the grey screen; 0 without any.
int label_band_width(const testsupport::RgbImage &frame)
{
    // 640x480: the labels end 20 rows above the bottom and are 21 rows high.
    const int y = frame.height - 20 - 10;
    int left = -1, right = -1;
    for (int x = 0; x < frame.width; ++x) {
        const uint8_t *p = frame.at(x, y);
        if (p[0] < 55 && p[1] < 55 && p[2] < 55) {
            left = left < 0 ? x : left;
            right = x;
        }
    }
    return left < 0 ? 0 : right - left + 1;
}

// On a grey screen, where rings and labels show, with the control window
// out of the way.
class InputInRecording : public OverlayRecording {
protected:
    void SetUp() override
    {
        OverlayRecording::SetUp();
        Display *display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const Window root = DefaultRootWindow(display);
        XSetWindowBackground(display, root, 0x505050);
        XClearWindow(display, root);
        XCloseDisplay(display);
        gtk_window_move(GTK_WINDOW(gui->window), 640, 480);
        pump_for(std::chrono::milliseconds(100));
    }
};

// Three clicks with each button at places of their own, then Ctrl+Shift+T
// and A three times: each frame shows what was pressed before its grab, for
// as long as it should.
TEST_F(InputInRecording, ClicksAndKeysShowWhenAndWhereTheyHappened)
{
    set(gui->overlays.clicks_check, true);
    set(gui->overlays.keys_check, true);
    FakeUser user;
    ASSERT_TRUE(user.ok());
    // Over the bare root, left of the control window, which takes no keys there.
    user.move(50, 300);
    std::vector<Click> clicks;
    Sent chord{}, last_key{};
    const fs::path file = record([&] {
        pump_for(std::chrono::milliseconds(300));
        for (auto [button, x, y] : {std::tuple{1, 50, 300}, std::tuple{2, 40, 180}, std::tuple{3, 60, 400}}) {
            user.move(x, y);
            clicks.push_back({button, x, y, user.click(button)});
            pump_for(std::chrono::milliseconds(600));
        }
        // Out of the rings' way, where the pointer is drawn.
        user.move(20, 60);
        chord = user.chord({XK_Control_L, XK_Shift_L, XK_t});
        pump_for(std::chrono::milliseconds(300));
        for (int press = 0; press < 3; ++press) {
            last_key = user.chord({XK_a});
            pump_for(std::chrono::milliseconds(100));
        }
        pump_for(std::chrono::milliseconds(2200));
    });
    ASSERT_FALSE(file.empty());
    const std::vector<int64_t> grabs = OverlayRecording::grabs();
    const std::vector<testsupport::RgbImage> frames = testsupport::decode_video_frames(file.string());
    ASSERT_GT(frames.size(), 40u);

    int rings_seen = 0, labels_gone = 0;
    std::vector<double> ring_delays_ms;      // from each click to the first frame showing its ring
    std::vector<int> one_label, two_labels;  // the labels' widths
    for (const testsupport::RgbImage &frame : frames) {
        const int grab = read_grab_number(frame);
        ASSERT_LT(grab, static_cast<int>(grabs.size())) << "frame at " << frame.time << " s";
        const int64_t grab_ns = grabs[static_cast<size_t>(grab)];
        SCOPED_TRACE(testing::Message() << "grab " << grab << ", frame at " << frame.time << " s");
        for (const Click &click : clicks) {
            const RingSeen ring = ring_around(frame, click.button, click.x, click.y, 40);
            // Bright enough to be told apart while at least half of it is left.
            if (grab_ns > click.sent.after_ns && grab_ns < click.sent.before_ns + kRingLifeNs / 2) {
                EXPECT_GT(ring.pixels, 20) << "no ring for button " << click.button;
                if (ring_delays_ms.size() < clicks.size() && &click == &clicks[ring_delays_ms.size()])
                    ring_delays_ms.push_back(static_cast<double>(grab_ns - click.sent.before_ns) / 1e6);
                EXPECT_NEAR(ring.x, click.x, 3);
                EXPECT_NEAR(ring.y, click.y, 3);
                ++rings_seen;
            } else if (grab_ns < click.sent.before_ns || grab_ns > click.sent.after_ns + kRingLifeNs) {
                EXPECT_LT(ring.pixels, 3) << "a ring for button " << click.button << " out of its time";
            }
        }
        const int band = label_band_width(frame);
        if (grab_ns > chord.after_ns && grab_ns < last_key.before_ns - kNanosPerSecond / 5) {
            one_label.push_back(band);
        } else if (grab_ns > last_key.after_ns && grab_ns < last_key.before_ns + kLabelHoldNs) {
            two_labels.push_back(band);
        } else if (grab_ns < chord.before_ns || grab_ns > last_key.after_ns + kLabelHoldNs + kLabelFadeNs) {
            EXPECT_LT(band, 20) << "labels out of their time";
            labels_gone += grab_ns > last_key.after_ns;
        }
    }
    // A label is its letters of the font's width and 8 pixels of padding;
    // labels lie 6 apart. "Ctrl+Shift+T" has 12 letters, "A ×3" 4.
    ASSERT_GE(one_label.size(), 2u);
    ASSERT_GE(two_labels.size(), 15u);
    const double letter = (one_label.front() - 8) / 12.0;
    EXPECT_GE(letter, 5) << "not the one label \"Ctrl+Shift+T\": " << one_label.front() << " pixels";
    EXPECT_LE(letter, 9) << "not the one label \"Ctrl+Shift+T\": " << one_label.front() << " pixels";
    for (int band : one_label)
        EXPECT_NEAR(band, one_label.front(), 2);
    for (int band : two_labels)
        EXPECT_NEAR(band, one_label.front() + 6 + 4 * letter + 8, 3) << "not the labels \"Ctrl+Shift+T\", \"A ×3\"";
    EXPECT_GE(rings_seen, 6);
    for (double delay : ring_delays_ms)
        printf("ring shown %.1f ms after its click\n", delay);
    EXPECT_GE(labels_gone, 3);
}

}  // namespace
