// Recording control in-process, where the test can stand between the program
// and the system: starts that fail (no recordings directory, a worker thread
// that cannot be created) and the release that follows them, the pacing of
// the screen worker against the clock with slow grabs, a slow encoder and at
// 60 fps, the status line's warning when frames are lost, and a screen worker
// that gets no frames for its queue.
//
// This executable defines pthread_create, pthread_join, XShmGetImage,
// avcodec_send_frame and av_frame_get_buffer itself: calls from the program
// (and the libraries) come here first and go on to the real functions found
// with dlsym(RTLD_NEXT).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture_clock.h"
#include "deadline.h"
#include "display_loss.h"
#include "gtk_dialogs.h"
#include "gtk_loop.h"
#include "main.h"
#include "media.h"
#include "process.h"

// Last, for the resource base of the recorder's connection, which names that
// client to XKillClient; its min and max macros would break the C++ headers.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// --- interposed system calls -----------------------------------------------------------

using StartRoutine = void *(*)(void *);

// Thread creation refused for this start routine (null: none is refused).
std::atomic<StartRoutine> refused_routine{nullptr};
std::atomic<int> recording_threads_created{0};
std::atomic<int> joins{0};         // of any thread
std::atomic<int> worker_joins{0};  // of a recording worker
std::mutex workers_mutex;
std::vector<pthread_t> unjoined_workers;
std::vector<pthread_t> unjoined_encoders;  // the screen workers' encoding threads

// Each grab waits this long before asking the server, as a slow one would.
std::atomic<int> grab_delay_us{0};

// A grab seen from outside the screen worker: it chose the grab's period at
// some moment between waking from its sleep and asking the server for the
// picture, so the period lies between the two moments' periods. Round trips
// and a preemption there put a period boundary between them now and then.
struct Grab {
    int64_t woke_ns;
    int64_t asked_ns;
};
std::mutex grabs_mutex;
std::vector<Grab> grabs_seen;
// A worker's first grab follows no sleep: it follows the thread's creation.
std::atomic<int64_t> screen_worker_created_ns{0};
thread_local int64_t woke_ns = 0;

// Every `slow_encode_every`-th video frame (0: none) reaches the encoder
// kSlowEncode later, as if its encode were that slow.
constexpr auto kSlowEncode = std::chrono::milliseconds(80);
std::atomic<int> slow_encode_every{0};
std::atomic<int> video_frames_sent{0};
// While set, no frame gets its pixels on the screen worker's thread, as when
// memory runs out just as it makes the frames of its queue.
std::atomic<bool> screen_worker_frames_fail{false};
// Video frames that reached the encoder after a file's trailer was written.
std::atomic<bool> trailer_written{false};
std::atomic<int> frames_after_trailer{0};

bool is_recording_worker(StartRoutine routine)
{
    return routine == record_thread_func || routine == audio_thread_func;
}

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, StartRoutine routine, void *arg) noexcept
{
    static const auto create =
        real<int (*)(pthread_t *, const pthread_attr_t *, StartRoutine, void *)>("pthread_create");
    if (routine == refused_routine.load())
        return EAGAIN;
    if (routine == record_thread_func)
        screen_worker_created_ns = monotonic_now_ns();
    int result = create(thread, attr, routine, arg);
    if (result == 0 && is_recording_worker(routine)) {
        ++recording_threads_created;
        std::lock_guard<std::mutex> hold(workers_mutex);
        unjoined_workers.push_back(*thread);
    }
    if (result == 0 && routine == video_encode_thread_func) {
        std::lock_guard<std::mutex> hold(workers_mutex);
        unjoined_encoders.push_back(*thread);
    }
    return result;
}

namespace {

void count_join(pthread_t thread)
{
    ++joins;
    std::lock_guard<std::mutex> hold(workers_mutex);
    auto same = [thread](pthread_t t) { return pthread_equal(t, thread); };
    auto worker = std::find_if(unjoined_workers.begin(), unjoined_workers.end(), same);
    if (worker != unjoined_workers.end()) {
        unjoined_workers.erase(worker);
        ++worker_joins;
    }
    std::erase_if(unjoined_encoders, same);
}

}  // namespace

extern "C" int pthread_join(pthread_t thread, void **result)
{
    static const auto join = real<int (*)(pthread_t, void **)>("pthread_join");
    count_join(thread);
    return join(thread, result);
}

// The stop waits for the screen worker with a timed join (it gives up on a
// worker parked on a broken connection); a join counts once it succeeds.
extern "C" int pthread_timedjoin_np(pthread_t thread, void **result, const struct timespec *deadline)
{
    static const auto join = real<int (*)(pthread_t, void **, const struct timespec *)>("pthread_timedjoin_np");
    int joined = join(thread, result, deadline);
    if (joined == 0)
        count_join(thread);
    return joined;
}

// The screen worker sleeps to each deadline of its grid here.
extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request, struct timespec *remain)
{
    static const auto sleep =
        real<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>("clock_nanosleep");
    int result = sleep(clock, flags, request, remain);
    if (result == 0 && clock == CLOCK_MONOTONIC && (flags & TIMER_ABSTIME))
        woke_ns = monotonic_now_ns();
    return result;
}

extern "C" Bool XShmGetImage(Display *display, Drawable drawable, XImage *image, int x, int y, unsigned long plane_mask)
{
    static const auto get = real<Bool (*)(Display *, Drawable, XImage *, int, int, unsigned long)>("XShmGetImage");
    {
        const int64_t woke = std::max(woke_ns, screen_worker_created_ns.load());
        std::lock_guard<std::mutex> hold(grabs_mutex);
        grabs_seen.push_back({woke, monotonic_now_ns()});
    }
    if (int delay = grab_delay_us.load())
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    return get(display, drawable, image, x, y, plane_mask);
}

extern "C" int avcodec_send_frame(AVCodecContext *codec_ctx, const AVFrame *frame)
{
    static const auto send = real<int (*)(AVCodecContext *, const AVFrame *)>("avcodec_send_frame");
    if (frame && codec_ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (trailer_written.load())
            ++frames_after_trailer;
        int every = slow_encode_every.load();
        if (every && video_frames_sent++ % every == 0)
            std::this_thread::sleep_for(kSlowEncode);
    }
    return send(codec_ctx, frame);
}

extern "C" int av_frame_get_buffer(AVFrame *frame, int align)
{
    static const auto get = real<int (*)(AVFrame *, int)>("av_frame_get_buffer");
    char name[16] = "";
    if (screen_worker_frames_fail.load() && pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
        strcmp(name, "screen-grab") == 0)
        return AVERROR(ENOMEM);
    return get(frame, align);
}

extern "C" int av_write_trailer(AVFormatContext *format_ctx)
{
    static const auto write = real<int (*)(AVFormatContext *)>("av_write_trailer");
    trailer_written = true;
    return write(format_ctx);
}

namespace {

using testsupport::files_in;
using testsupport::pump_for;
using testsupport::pump_until;

GtkDialog *save_dialog()
{
    return testsupport::visible_dialog("Save Recording");
}

class RecordingControl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gtk_init(nullptr, nullptr);
        // As the program does: a broken connection is ours to handle, not the toolkit's.
        watch_for_display_loss(keep_recording_after_display_loss, screen_worker_parks);
    }

    void SetUp() override
    {
        home_ = testsupport::make_temp_dir("home");
        setenv("HOME", home_.c_str(), 1);
        gui = gui_init();
        ASSERT_NE(gui, nullptr);
        g_signal_connect(gui->record_button, "toggled", G_CALLBACK(on_record_toggle), nullptr);
        g_signal_connect(gui->audio_button, "toggled", G_CALLBACK(on_audio_toggle), nullptr);
        pump_for(std::chrono::milliseconds(50));
        refused_routine = nullptr;
        grab_delay_us = 0;
        slow_encode_every = 0;
        trailer_written = false;
        frames_after_trailer = 0;
        g_signal_connect(gui->info_label, "notify::label", G_CALLBACK(note_status), &statuses_);
    }

    void TearDown() override
    {
        if (GtkDialog *dialog = save_dialog())
            gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
        set_record(false);
        pump_for(std::chrono::milliseconds(50));
        gui_cleanup(gui);
        gui = nullptr;
        pump_for(std::chrono::milliseconds(50));
        refused_routine = nullptr;
        grab_delay_us = 0;
        slow_encode_every = 0;
        screen_worker_frames_fail = false;
        fs::remove_all(home_);
    }

    GtkToggleButton *record_button() const { return GTK_TOGGLE_BUTTON(gui->record_button); }
    std::string record_label() const { return gtk_button_get_label(GTK_BUTTON(gui->record_button)); }
    fs::path recordings_dir() const { return fs::path(home_) / "Videos" / "Screenrecords"; }

    void set_record(bool active) { gtk_toggle_button_set_active(record_button(), active); }

    void expect_idle_globals()
    {
        EXPECT_EQ(rec_ctx, nullptr);
        EXPECT_EQ(enc_ctx, nullptr);
        EXPECT_EQ(audio_ctx, nullptr);
        EXPECT_EQ(is_recording.load(), 0);
    }

    std::string status_text() const { return gtk_label_get_text(GTK_LABEL(gui->info_label)); }

    // A start that recorded nothing, or a recording that stopped by itself:
    // the toggle released with the label "Start Recording", the reason in the
    // status line, no save dialog, nothing left running.
    void expect_released_with(const std::string &status)
    {
        EXPECT_FALSE(gtk_toggle_button_get_active(record_button()));
        EXPECT_EQ(record_label(), "Start Recording");
        EXPECT_EQ(status_text(), status);
        EXPECT_EQ(save_dialog(), nullptr);
        expect_idle_globals();
    }

    // A whole recording of `span`, saved under its own name; returns the file
    // and the recording's span from its origin to its stop.
    fs::path record_and_save(std::chrono::milliseconds span, double *wall_seconds = nullptr)
    {
        const int64_t pressed = monotonic_now_ns();
        set_record(true);
        const int64_t started = monotonic_now_ns();
        EXPECT_NE(enc_ctx, nullptr);
        if (!enc_ctx)
            return {};
        // The recording's span is measured from its own origin: a start
        // slowed down by a loaded machine or a sanitizer then does not count
        // as recorded time. The origin must lie within the press.
        const int64_t origin = recording_clock().origin_ns();
        EXPECT_GE(origin, pressed);
        EXPECT_LE(origin, started);
        std::string name = enc_ctx->filename;
        pump_for(span);
        const int64_t pressed_stop = monotonic_now_ns();
        set_record(false);
        // Likewise up to the stop's own mark, which must lie within the press.
        const int64_t stopped = recording_clock().stop_ns();
        EXPECT_GE(stopped, pressed_stop);
        EXPECT_LE(stopped, monotonic_now_ns());
        if (wall_seconds)
            *wall_seconds = static_cast<double>(stopped - origin) / kNanosPerSecond;
        GtkDialog *dialog = save_dialog();
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return {};
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        pump_for(std::chrono::milliseconds(50));
        expect_idle_globals();
        return recordings_dir() / name;
    }

    // Every text the status line showed, in order.
    static void note_status(GObject *label, GParamSpec *, gpointer statuses)
    {
        static_cast<std::vector<std::string> *>(statuses)->push_back(gtk_label_get_text(GTK_LABEL(label)));
    }

    // Turns the main loop until the status line shows a text that `wanted`
    // accepts; that text, or nothing after `timeout`.
    template <typename Wanted> std::optional<std::string> status_when(Wanted wanted, std::chrono::milliseconds timeout)
    {
        std::optional<std::string> found;
        pump_until(
            [&] {
                std::string text = gtk_label_get_text(GTK_LABEL(gui->info_label));
                if (wanted(text))
                    found = text;
                return found.has_value();
            },
            timeout);
        return found;
    }

    std::string home_;
    std::vector<std::string> statuses_;
};

// The warning line the status line gets while frames are lost.
const std::regex kFrameRateWarning(
    "^Elapsed: \\d+ sec \\| File Size: \\d+ bytes \\| Output: [^\\n]+\\n"
    "Keeping (\\d+) of (\\d+) frames per second: choose a lower frame rate or size$");

bool warns(const std::string &status)
{
    return status.find("Keeping") != std::string::npos;
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST_F(RecordingControl, EncoderFailureIsShownAndReleasesTheToggle)
{
    // A HOME that is a file: the recordings directory cannot be made below it.
    std::string file_home = home_ + "/not-a-directory";
    std::ofstream(file_home) << "x";
    setenv("HOME", file_home.c_str(), 1);
    const std::string reason = "Could not start the recording: the folder " + file_home +
                               "/Videos/Screenrecords/ cannot be created (Not a directory)";
    int created_before = recording_threads_created.load();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        testing::internal::CaptureStderr();
        set_record(true);
        pump_for(std::chrono::milliseconds(1200));
        std::string err = testing::internal::GetCapturedStderr();
        expect_released_with(reason);
        // One start per press: releasing the toggle ran no branch again.
        EXPECT_EQ(occurrences(err, "Could not open output file"), 1u) << err;
        EXPECT_EQ(occurrences(err, reason + "\n"), 1u) << err;
    }
    EXPECT_EQ(recording_threads_created.load(), created_before);

    // With a usable HOME again the next press records.
    setenv("HOME", home_.c_str(), 1);
    fs::path saved = record_and_save(std::chrono::milliseconds(500));
    EXPECT_TRUE(testsupport::probe_media(saved.string()).ok) << saved;
}

TEST_F(RecordingControl, NoDisplayConnectionIsShownAndReleasesTheToggle)
{
    std::string display = getenv("DISPLAY");
    setenv("DISPLAY", ":4242", 1);
    set_record(true);
    setenv("DISPLAY", display.c_str(), 1);
    expect_released_with("Could not start the recording: no connection to the X display");
    EXPECT_EQ(files_in(recordings_dir()), std::vector<std::string>{});
}

// The server closes the recorder's own connection while the toolkit's lives
// on, as xkill does to a client: the recording stops by itself and keeps
// what it recorded under its name. The screen worker parks for good inside
// its grab, with frames still waiting for a slow encoder: they are encoded
// and the encoding thread joined before the file is finished.
TEST_F(RecordingControl, RecorderConnectionClosedStopsAndKeepsTheFile)
{
    slow_encode_every = 2;
    set_record(true);
    ASSERT_NE(enc_ctx, nullptr);
    const fs::path path = recordings_dir() / enc_ctx->filename;
    pump_for(std::chrono::milliseconds(700));
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    testing::internal::CaptureStderr();
    XKillClient(other, rec_ctx->display->resource_base);
    XSync(other, False);
    XCloseDisplay(other);
    bool stopped = testsupport::pump_until([] { return enc_ctx == nullptr; });
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped) << "the recording went on without its connection; stderr: " << err;
    expect_released_with("Recording stopped: the connection to the X server was closed — kept " + path.string());
    EXPECT_EQ(files_in(recordings_dir()), std::vector<std::string>{path.filename().string()});
    testsupport::DecodedVideo decoded = testsupport::decode_video(path.string());
    ASSERT_TRUE(decoded.ok) << path;
    EXPECT_GT(decoded.frames, 5);
    EXPECT_TRUE(gtk_widget_get_sensitive(gui->record_button));
    EXPECT_EQ(frames_after_trailer.load(), 0) << "the encoding went on after the file was finished";
    std::lock_guard<std::mutex> hold(workers_mutex);
    EXPECT_TRUE(unjoined_encoders.empty()) << "the parked worker's encoding thread was left running";
}

struct RefusedWorker {
    const char *name;
    StartRoutine routine;
    int created;  // recording workers that were created before the refusal
};

class WorkerCannotStart : public RecordingControl, public ::testing::WithParamInterface<RefusedWorker> {};

TEST_P(WorkerCannotStart, StartIsUndoneAndTheNextRecordingWorks)
{
    const RefusedWorker &refused = GetParam();
    refused_routine = refused.routine;
    int created_before = recording_threads_created.load();
    int joins_before = worker_joins.load();
    testing::internal::CaptureStderr();
    set_record(true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not start the recording threads\n"), std::string::npos) << err;
    expect_released_with("Could not start the recording: the capture threads could not be started");
    EXPECT_EQ(recording_threads_created.load() - created_before, refused.created);
    // Every worker that was created has been joined again.
    EXPECT_EQ(worker_joins.load() - joins_before, refused.created);
    EXPECT_EQ(files_in(recordings_dir()), std::vector<std::string>{}) << "the output file was left behind";

    refused_routine = nullptr;
    fs::path saved = record_and_save(std::chrono::milliseconds(500));
    EXPECT_EQ(files_in(recordings_dir()), std::vector<std::string>{saved.filename().string()});
    EXPECT_TRUE(testsupport::probe_media(saved.string()).ok) << saved;
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkerCannotStart,
                         ::testing::Values(RefusedWorker{"screen", record_thread_func, 0},
                                           RefusedWorker{"audio", audio_thread_func, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the status line must show about lost frames during a pacing run.
enum class Warning { Never, Unchecked };

struct Pacing {
    const char *name;
    int fps;
    int grab_delay_us;
    int slow_encode_every;  // every n-th frame takes kSlowEncode longer to encode (0: none)
    // With grabs shorter than a period, the least share of the frame grid's
    // frames in the file: a grab that comes late loses the periods it
    // overran, and a frame that finds the encoder's queue full is dropped.
    double min_frame_share;
    Warning warning;
};

void PrintTo(const Pacing &pacing, std::ostream *os)
{
    *os << pacing.name;
}

class ScreenWorkerPacing : public RecordingControl, public ::testing::WithParamInterface<Pacing> {};

// The video lasts as long as the recording, and each frame is stamped with
// the frame period in which it was grabbed, however long grabbing or
// encoding takes. While grabs are shorter than a period, they keep to the
// grid from the recording's origin whatever the encoder does.
TEST_P(ScreenWorkerPacing, VideoKeepsToTheClock)
{
    const Pacing &pacing = GetParam();
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui->fps_spin), pacing.fps);
    grab_delay_us = pacing.grab_delay_us;
    slow_encode_every = pacing.slow_encode_every;
    {
        std::lock_guard<std::mutex> hold(grabs_mutex);
        grabs_seen.clear();
    }
    double wall = 0;
    fs::path saved = record_and_save(std::chrono::milliseconds(2000), &wall);
    grab_delay_us = 0;
    slow_encode_every = 0;
    std::vector<Grab> grabs;
    {
        std::lock_guard<std::mutex> hold(grabs_mutex);
        grabs.swap(grabs_seen);
    }
    ASSERT_FALSE(grabs.empty()) << "the grabs did not come through this test's XShmGetImage";

    const double period = 1.0 / pacing.fps;
    testsupport::MediaInfo info = testsupport::probe_media(saved.string());
    ASSERT_TRUE(info.ok) << saved;
    const testsupport::StreamInfo *video = info.first(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    // The periods each grab may have been chosen in, on the recording's grid
    // and reckoned as the worker reckons them.
    const int64_t origin = recording_clock().origin_ns();
    auto period_at = [&](int64_t ns) { return (ns - origin) * pacing.fps / kNanosPerSecond; };
    struct Choice {
        int64_t first, last;
    };
    std::vector<Choice> choices;
    for (const Grab &grab : grabs)
        choices.push_back({period_at(grab.woke_ns), period_at(grab.asked_ns)});
    const int64_t periods_spanned = choices.back().first - choices.front().first + 1;
    if (pacing.grab_delay_us < 1000000 / pacing.fps) {
        // The worker sleeps to the next period's deadline after each grab.
        for (size_t i = 1; i < choices.size(); ++i)
            ASSERT_GT(choices[i].first, choices[i - 1].first) << "two grabs in one period, at grab " << i;
        // A period without a grab is one whose deadline the grabber overslept:
        // rare on a loaded machine, and never caused by the encoder.
        EXPECT_LE(periods_spanned - static_cast<int64_t>(grabs.size()), 1 + periods_spanned / 20)
            << grabs.size() << " grabs over " << periods_spanned << " periods";
    }

    // Every frame in the file was grabbed in the period its time stamp says:
    // the frames are the grabs in their order, some dropped, and the first
    // frame is the first grab.
    testsupport::DecodedVideo decoded = testsupport::decode_video(saved.string());
    ASSERT_TRUE(decoded.ok);
    ASSERT_LE(decoded.pts.size(), grabs.size()) << "more frames in the file than were grabbed";
    const double ticks_per_period = 1.0 / (av_q2d(video->time_base) * pacing.fps);
    std::vector<int64_t> steps;  // of each frame from the first, in periods
    for (size_t i = 0; i < decoded.pts.size(); ++i) {
        double shown = static_cast<double>(decoded.pts[i] - decoded.pts[0]) / ticks_per_period;
        EXPECT_NEAR(shown, std::round(shown), 0.01) << "frame " << i << " lies off the grid";
        steps.push_back(std::llround(shown));
    }
    // The frame a grab's choice cannot explain, for a first frame of this
    // period (the frame count when every frame is explained).
    auto first_unexplained = [&](int64_t first_period) {
        size_t grab = 0;
        for (size_t i = 0; i < steps.size(); ++i, ++grab) {
            const int64_t shown_period = first_period + steps[i];
            while (grab < choices.size() && choices[grab].last < shown_period)
                ++grab;
            if (grab == choices.size() || choices[grab].first > shown_period)
                return i;
        }
        return steps.size();
    };
    int64_t first_period = choices.front().first;
    size_t unexplained = first_unexplained(first_period);
    for (int64_t other = first_period + 1; unexplained < steps.size() && other <= choices.front().last; ++other) {
        if (first_unexplained(other) == steps.size()) {
            first_period = other;
            unexplained = steps.size();
        }
    }
    ASSERT_EQ(unexplained, steps.size()) << "frame " << unexplained << " is stamped with period "
                                         << first_period + steps[unexplained] << ", in which nothing was grabbed";
    // The video ends with the period of its last frame. It is read from the
    // frames, not from the container's duration, which the muxer takes from
    // the decoding order and so ends early when the last frames are sparse.
    const int64_t last_period = first_period + steps.back();
    if (pacing.grab_delay_us < 1000000 / pacing.fps) {
        // The last picture grabbed is in the file, even when the queue had no
        // room for it.
        EXPECT_GE(last_period, choices.back().first);
        EXPECT_LE(last_period, choices.back().last);
    }
    // The worker stops at its first deadline after the stop, or after the
    // grab under way then; both ends are the recording's own marks, so the
    // slack is only for the worker's wake-up on a loaded machine.
    constexpr double kSlack = 0.05;
    const double video_end = static_cast<double>(last_period + 1) * period;
    EXPECT_NEAR(video_end, wall, period + pacing.grab_delay_us / 1e6 + kSlack)
        << "the video does not end at the stop; its first frame is from period " << first_period;
    const double expected_frames = wall * pacing.fps;
    if (pacing.grab_delay_us > 1000000 / pacing.fps) {
        // Grabs longer than a period: missed periods hold the previous picture.
        EXPECT_LT(decoded.frames, 0.8 * expected_frames);
    } else {
        EXPECT_GT(decoded.frames, pacing.min_frame_share * expected_frames)
            << decoded.frames << " frames in " << wall << " s at " << pacing.fps << " fps";
    }
    if (pacing.warning == Warning::Never) {
        for (const std::string &status : statuses_)
            EXPECT_FALSE(warns(status)) << status;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ScreenWorkerPacing,
                         ::testing::Values(Pacing{"slow_grabs_at_30", 30, 50000, 0, 0, Warning::Unchecked},
                                           Pacing{"at_60", 60, 0, 0, 0.6, Warning::Unchecked},
                                           Pacing{"at_15", 15, 0, 0, 0.6, Warning::Unchecked},
                                           Pacing{"half_period_grabs_at_60", 60, 1000000 / 60 / 2, 0, 0.9,
                                                  Warning::Unchecked},
                                           // The queue rides out each slow encode: nothing is lost.
                                           Pacing{"slow_encoder_at_30", 30, 0, 5, 0.97, Warning::Never},
                                           // Every encode slower than two periods: the queue is
                                           // full whenever a grab comes, the stop's among them.
                                           Pacing{"encoder_behind_at_60", 60, 0, 1, 0.15, Warning::Unchecked}),
                         [](const auto &info) { return std::string(info.param.name); });

// An encoder far too slow for the frame rate: frames are dropped, the
// status line says so and the recording goes on; once the encoder keeps up
// again, the warning goes away.
TEST_F(RecordingControl, StatusLineWarnsWhileFramesAreDropped)
{
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui->fps_spin), 60);
    slow_encode_every = 1;
    set_record(true);
    const auto started = Clock::now();
    ASSERT_NE(enc_ctx, nullptr);
    const std::string name = enc_ctx->filename;
    std::optional<std::string> warning = status_when(warns, std::chrono::seconds(6));
    ASSERT_TRUE(warning) << "no warning; the status line shows: " << gtk_label_get_text(GTK_LABEL(gui->info_label));
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(*warning, parts, kFrameRateWarning)) << *warning;
    // One frame per kSlowEncode reaches the encoder, and at the start a few
    // more fill the queue's buffers.
    EXPECT_GE(std::stoi(parts[1]), 1) << *warning;
    EXPECT_LE(std::stoi(parts[1]), 1000 / kSlowEncode.count() + 5) << *warning;
    EXPECT_EQ(parts[2], "60");

    slow_encode_every = 0;
    EXPECT_TRUE(status_when([](const std::string &status) { return status.starts_with("Elapsed: ") && !warns(status); },
                            std::chrono::seconds(8)))
        << "the warning stays: " << gtk_label_get_text(GTK_LABEL(gui->info_label));
    const auto stopped = Clock::now();
    set_record(false);
    GtkDialog *dialog = save_dialog();
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    pump_for(std::chrono::milliseconds(50));

    testsupport::MediaInfo info = testsupport::probe_media((recordings_dir() / name).string());
    ASSERT_TRUE(info.ok);
    const testsupport::StreamInfo *video = info.first(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_NEAR(video->duration, std::chrono::duration<double>(stopped - started).count(), 0.2)
        << "the recording did not go on through the warning";
}

// Without its encoding thread the screen worker encodes each frame itself,
// between its grabs, and the recording still keeps to the clock.
TEST_F(RecordingControl, WithoutTheEncodingThreadTheWorkerEncodesItself)
{
    refused_routine = video_encode_thread_func;
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui->fps_spin), 15);
    testing::internal::CaptureStderr();
    double wall = 0;
    fs::path saved = record_and_save(std::chrono::milliseconds(1500), &wall);
    std::string err = testing::internal::GetCapturedStderr();
    refused_routine = nullptr;
    EXPECT_NE(err.find("Could not start the video encoding thread: encoding between the grabs\n"), std::string::npos)
        << err;
    testsupport::MediaInfo info = testsupport::probe_media(saved.string());
    ASSERT_TRUE(info.ok) << saved;
    const testsupport::StreamInfo *video = info.first(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_NEAR(video->duration, wall, 1.0 / 15 + 0.1);
    EXPECT_GT(testsupport::decode_video(saved.string()).frames, 0.6 * wall * 15);
}

// A screen worker that got no frame for its queue drops every picture, the
// last one too: the stop's wait for a frame must not wait for one that can
// never come back, and the stop ends as usual with the save question.
TEST_F(RecordingControl, StopEndsWhenTheScreenWorkerGotNoFrames)
{
    screen_worker_frames_fail = true;
    testing::internal::CaptureStderr();
    set_record(true);
    ASSERT_NE(enc_ctx, nullptr);
    pump_for(std::chrono::milliseconds(300));
    {
        testsupport::Deadline deadline(std::chrono::seconds(10), "Stop did not return");
        set_record(false);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not allocate video frames: 0 of 4 for the encoder's queue\n"), std::string::npos) << err;
    GtkDialog *dialog = save_dialog();
    ASSERT_NE(dialog, nullptr) << "no save question after the stop";
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    pump_for(std::chrono::milliseconds(50));
    expect_idle_globals();
}

}  // namespace
