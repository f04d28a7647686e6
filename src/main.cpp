/*
 * Runs a screen recorder's window: the main thread reads the user's choices, owns the recorder,
 * encoder and audio contexts, and reacts to toggles, dialogs, a one-second timer and termination
 * signals. Starting a recording builds those contexts and then launches one thread that grabs
 * pictures and one that reads sound, both feeding the encoder until is_recording drops. Stopping
 * joins them, finalizes the file and asks for a name before the contexts are released, so one
 * recording is dealt with at a time. A separate webcam thread decodes preview pictures and posts
 * them to the main loop, whether or not a recording runs.
 */
#include "main.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <getopt.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/imgutils.h>
}

GuiContext *gui = nullptr;
// This context and the two below are created and freed on the main thread, and the workers reach
// them through these globals. So they are set before the threads start and released only after
// end_capture has joined them.
RecorderContext *rec_ctx = nullptr;
EncoderContext *enc_ctx = nullptr;
AudioContext *audio_ctx = nullptr;
// Keeps the recording workers and the status timer going. Relaxed access is enough because the
// flag carries no data: pthread_create makes the contexts visible to the workers, and pthread_join
// makes their work visible to the main thread.
std::atomic<int> is_recording{0};
time_t recording_start_time = 0;
pthread_t record_thread{};
pthread_t audio_thread{};
pthread_t webcam_thread{};
std::atomic<int> camera_running{0};
std::atomic<int> camera_thread_running{0};
std::atomic<int> g_debug{0};
WebcamSource webcam_source = {"v4l2", "/dev/video0", nullptr};

namespace {

constexpr const char *kVersion = "0.0.1";

// The overload is picked by the pointer's type, and unique_ptr skips the call for null, so each
// early return frees just what was obtained.
struct XDeleter {
    void operator()(Display *d) const { XCloseDisplay(d); }
    void operator()(XRRScreenResources *r) const { XRRFreeScreenResources(r); }
    void operator()(XRROutputInfo *o) const { XRRFreeOutputInfo(o); }
    void operator()(XRRCrtcInfo *c) const { XRRFreeCrtcInfo(c); }
};
using DisplayPtr = std::unique_ptr<Display, XDeleter>;
using ScreenResourcesPtr = std::unique_ptr<XRRScreenResources, XDeleter>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, XDeleter>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, XDeleter>;

// A text the control readers hand out.
struct GFree {
    void operator()(char *p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<char, GFree>;

void debug_line(const char *text)
{
    if (g_debug.load(std::memory_order_relaxed))
        fprintf(stderr, "[DEBUG] %s\n", text);
}

void connect_handlers(GuiContext *g)
{
    g_signal_connect(g->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(g->record_button, "toggled", G_CALLBACK(on_record_toggle), nullptr);
    g_signal_connect(g->camera_button, "toggled", G_CALLBACK(on_camera_toggle), nullptr);
    g_signal_connect(g->audio_button, "toggled", G_CALLBACK(on_audio_toggle), nullptr);
}

}  // namespace

void print_help(const char *program_name)
{
    printf("Usage: %s [OPTIONS]\n", program_name);
    printf("Options:\n");
    printf("  --help           Display this help message and exit\n");
    printf("  --version        Output version information and exit\n");
    printf("  --debug          Enable additional debug output\n");
}

// Looks the output up by name on an X connection of its own. Returns 0 with the four values
// filled, or -1 with them untouched, which lets create_recorder ignore the result and keep the
// area it had.
int get_monitor_geometry(const char *name, int *x, int *y, int *width, int *height)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return -1;
    Window root = RootWindow(display.get(), DefaultScreen(display.get()));
    ScreenResourcesPtr resources(XRRGetScreenResources(display.get(), root));
    if (!resources)
        return -1;
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfoPtr output(XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[i]));
        // A connected output that is switched off has no CRTC, and so no position or size to
        // report.
        if (!output || output->connection != RR_Connected || !output->name || strcmp(output->name, name) != 0 ||
            output->crtc == None)
            continue;
        CrtcInfoPtr crtc(XRRGetCrtcInfo(display.get(), resources.get(), output->crtc));
        if (!crtc)
            continue;
        *x = crtc->x;
        *y = crtc->y;
        *width = static_cast<int>(crtc->width);
        *height = static_cast<int>(crtc->height);
        return 0;
    }
    return -1;
}

namespace {

// The capture device's format, and what the audio encoder is asked for.
constexpr int kAudioSampleRate = 44100;
constexpr int kAudioChannels = 2;
constexpr int kAudioBitRate = 64000;
// Pause of the audio worker between two reads; the device's half-second buffer absorbs it.
constexpr useconds_t kAudioPause = 5000;
constexpr int64_t kNanosPerSecond = 1000000000;

// State of the recording that only the main thread touches.
struct RecordingControl {
    bool screen_worker_started = false;
    bool audio_worker_started = false;
    guint status_timeout = 0;
    GtkWidget *open_dialog = nullptr;  // save or replace question of a stopped recording
};
RecordingControl control;

struct CaptureArea {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Preset {
    const char *text;
    int width, height;
};
constexpr Preset kPresets[] = {{"1080p", 1920, 1080}, {"720p", 1280, 720}, {"480p", 854, 480}};

bool read_screen_size(CaptureArea &area)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    int screen = DefaultScreen(display.get());
    area.width = DisplayWidth(display.get(), screen);
    area.height = DisplayHeight(display.get(), screen);
    return true;
}

// A null or unknown text leaves the area as it is, which start_recording has set to the whole
// screen. With "720p" a 1920x1080 area becomes 1280x720 at the same corner.
void apply_preset(const char *text, CaptureArea &area)
{
    if (!text)
        return;
    for (const Preset &p : kPresets) {
        if (strcmp(text, p.text) == 0) {
            area.width = p.width;
            area.height = p.height;
        }
    }
}

// The recorder of a window recording: the user clicks the window first, on a
// temporary recorder's connection. A failed pick records the whole screen.
RecorderContext *create_window_recorder(CaptureArea &area)
{
    printf("Please click on the window you wish to record...\n");
    fflush(stdout);
    rec_ctx = recorder_init(0);
    if (!rec_ctx)
        return nullptr;
    Window picked = 0;
    // Only the window's id and size are carried over: the position lands in the context that is
    // cleaned up next, and the second recorder is opened on the picked window.
    recorder_select_window(rec_ctx->display, &picked, &rec_ctx->x, &rec_ctx->y, &area.width, &area.height);
    recorder_cleanup(rec_ctx);
    rec_ctx = recorder_init(picked);
    return rec_ctx;
}

// A monitor's geometry replaces the preset's size as well as the corner, so with that source a
// preset counts only if the monitor is not found. A window recorder returns early and keeps its
// own position.
RecorderContext *create_recorder(RecordSource source, CaptureArea &area)
{
    if (source == SOURCE_WINDOW)
        return create_window_recorder(area);
    if (source == SOURCE_MONITOR) {
        OwnedText monitor(gui_get_monitor_name(gui));
        if (monitor)
            get_monitor_geometry(monitor.get(), &area.x, &area.y, &area.width, &area.height);
    }
    rec_ctx = recorder_init(0);
    if (rec_ctx) {
        rec_ctx->x = area.x;
        rec_ctx->y = area.y;
    }
    return rec_ctx;
}

// A preset larger than the screen would ask the server for pixels that do not
// exist, and every grab would fail: record what the screen has instead.
void limit_to_screen(CaptureArea &area, const CaptureArea &screen)
{
    // A 1920x1080 preset on a 1366x768 screen becomes 1366x768; with the corner at x = 1000 only
    // 366 columns would be left.
    area.width = std::min(area.width, screen.width - area.x);
    area.height = std::min(area.height, screen.height - area.y);
}

// Ends in a slash, so that callers append a file name directly. Without HOME the path starts at
// the working directory.
std::string recordings_directory()
{
    const char *home = getenv("HOME");
    char dir[1024];
    snprintf(dir, sizeof dir, "%s/Videos/Screenrecords/", home ? home : ".");
    return dir;
}

std::string current_recording_path()
{
    char path[2048];
    snprintf(path, sizeof path, "%s%s", recordings_directory().c_str(), enc_ctx->filename);
    return path;
}

// Where a name typed in the save dialog puts the recording: absolute names as
// given, others relative to the recordings directory, never the working directory.
std::string save_path_for(const std::string &name)
{
    char path[2048];
    if (name[0] == '/')
        snprintf(path, sizeof path, "%s", name.c_str());
    else
        snprintf(path, sizeof path, "%s%s", recordings_directory().c_str(), name.c_str());
    return path;
}

void show_status(const std::string &text)
{
    gui_update_info(gui, text.c_str());
}

// Reports a failed file operation on standard error and in the status line, so
// that the user does not believe the file is where they asked.
void report_file_error(const char *what, const std::string &detail = {})
{
    // Saved first, since perror may change errno before strerror needs it.
    int err = errno;
    perror(what);
    show_status(std::string(what) + ": " + strerror(err) + detail);
}

// Copies in blocks of 64 KiB until read returns 0, the end of the file. A read error or a write of
// fewer bytes than asked fails the copy; the half-written target is then deleted and the source
// left alone.
bool copy_file_contents(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = out >= 0;
    char buf[1 << 16];
    ssize_t n = 0;
    while (ok && (n = read(in, buf, sizeof buf)) > 0)
        ok = write(out, buf, static_cast<size_t>(n)) == n;
    ok = ok && n == 0;
    // Kept because close and unlink below can overwrite the errno that the caller reports.
    int err = errno;
    if (out >= 0 && close(out) != 0)
        ok = false;
    close(in);
    if (!ok) {
        if (out >= 0)
            unlink(to.c_str());
        errno = err;
    }
    return ok;
}

// rename(), or a copy and removal when the target lies on another file system, as mv does.
bool move_file(const std::string &from, const std::string &to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    // Only EXDEV, a target on another file system, calls for a copy; other errors go back to the
    // caller with errno set. The original is removed after the copy has been completed and closed,
    // so a failed copy loses nothing.
    if (errno != EXDEV)
        return false;
    if (!copy_file_contents(from, to))
        return false;
    return remove(from.c_str()) == 0;
}

// A target equal to the current path, as when the offered name is accepted, needs no move. If the
// move fails, the status line tells the user where the recording still is.
void keep_recording(const std::string &target)
{
    std::string current = current_recording_path();
    if (target == current)
        return;
    if (!move_file(current, target))
        report_file_error("Error renaming file", " (the recording stays at " + current + ")");
}

void discard_recording()
{
    if (remove(current_recording_path().c_str()) != 0) {
        report_file_error("Error deleting file");
        return;
    }
    show_status("Recording cancelled and file deleted.");
}

// Ends both workers and writes the file's trailer.
void end_capture()
{
    // The flag drops before the joins, because the workers leave their loops on it. Finalizing
    // comes last, because until the joins either worker may still be passing data to the encoder.
    is_recording.store(0, std::memory_order_relaxed);
    if (control.status_timeout) {
        g_source_remove(control.status_timeout);
        control.status_timeout = 0;
    }
    recorder_stop(rec_ctx);
    audio_stop(audio_ctx);
    if (control.screen_worker_started)
        pthread_join(record_thread, nullptr);
    if (control.audio_worker_started)
        pthread_join(audio_thread, nullptr);
    control.screen_worker_started = control.audio_worker_started = false;
    encoder_finalize(enc_ctx);
}

// Frees the three contexts and nulls them, which marks the state as idle for stop_recording, the
// status timer and the exit path. The record button, greyed out by stop_recording, becomes usable
// again here.
void release_recording()
{
    recorder_cleanup(rec_ctx);
    audio_cleanup(audio_ctx);
    encoder_cleanup(enc_ctx);
    rec_ctx = nullptr;
    audio_ctx = nullptr;
    enc_ctx = nullptr;
    if (gui && gui->window)
        gtk_widget_set_sensitive(gui->record_button, TRUE);
}

void show_save_dialog(const char *name);

void on_replace_response(GtkDialog *dialog, gint response, gpointer data)
{
    // Copied first, because the text belongs to the signal handler and goes with it once the
    // dialog is destroyed.
    std::string name = static_cast<const char *>(data);
    // The old dialog goes before another opens: its weak pointer nulls control.open_dialog, which
    // show_save_dialog then sets anew.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Closing the question counts as No and leads back to the save dialog with the same name.
    if (response != GTK_RESPONSE_YES) {
        show_save_dialog(name.c_str());
        return;
    }
    keep_recording(save_path_for(name));
    release_recording();
}

void free_name(gpointer name, GClosure *)
{
    g_free(name);
}

void ask_before_replacing(const char *name)
{
    GtkWidget *question = gtk_message_dialog_new(GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "A file named %s already exists. Replace it?", name);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
    control.open_dialog = question;
    g_object_add_weak_pointer(G_OBJECT(question), reinterpret_cast<gpointer *>(&control.open_dialog));
    // The name goes with the handler, so that it is freed however the question
    // ends, also when the program ends while it is open.
    g_signal_connect_data(question, "response", G_CALLBACK(on_replace_response), g_strdup(name), free_name,
                          GConnectFlags{});
    gtk_widget_show_all(question);
}

// Save with a name keeps the recording; Cancel, closing the dialog or an empty name deletes it.
// When another file has the name, the contexts stay alive for the question that follows, and a
// later answer releases them.
void on_save_response(GtkDialog *dialog, gint response, gpointer entry)
{
    // The entry dies with the dialog, so its text is copied before the destroy.
    std::string name = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response != GTK_RESPONSE_ACCEPT || name.empty()) {
        discard_recording();
    } else {
        std::string target = save_path_for(name);
        // The offered name is the recording's own file; without the first test, accepting it would
        // ask whether the recording may replace itself.
        if (target != current_recording_path() && access(target.c_str(), F_OK) == 0) {
            ask_before_replacing(name.c_str());
            return;
        }
        keep_recording(target);
    }
    release_recording();
}

// The save dialog answers through its "response" signal rather than a nested
// main loop, which would freeze the accessibility tree of the whole program.
void show_save_dialog(const char *name)
{
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("Save Recording", GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, "_Save",
                                    GTK_RESPONSE_ACCEPT, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), name);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry);
    control.open_dialog = dialog;
    // Nulls the field when the dialog is destroyed, so that stop_recording and the exit path can
    // tell from it whether an answer is pending.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&control.open_dialog));
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), entry);
    gtk_widget_show_all(dialog);
}

bool start_workers(int fps)
{
    // The rate travels in the pointer argument itself, so there is no memory to keep alive for the
    // thread.
    void *rate = reinterpret_cast<void *>(static_cast<intptr_t>(fps));
    control.screen_worker_started = pthread_create(&record_thread, nullptr, record_thread_func, rate) == 0;
    if (control.screen_worker_started)
        control.audio_worker_started = pthread_create(&audio_thread, nullptr, audio_thread_func, nullptr) == 0;
    return control.screen_worker_started && control.audio_worker_started;
}

// A recording whose workers could not all be started is taken back whole.
void undo_start()
{
    fprintf(stderr, "Could not start the recording threads\n");
    end_capture();
    // The path is built from enc_ctx, so the file is removed after finalizing it but before the
    // contexts are released.
    std::string path = current_recording_path();
    remove(path.c_str());
    release_recording();
}

void fail_start(GtkToggleButton *button)
{
    gtk_button_set_label(GTK_BUTTON(button), "Start Recording");
}

// Builds the recording in the order its parts need: the area, the recorder, the encoder at the
// recorder's final size, sound, then the threads. When the encoder fails, only the recorder has to
// be freed; a failed thread start is undone as a whole by undo_start.
void start_recording(GtkToggleButton *button)
{
    gtk_button_set_label(GTK_BUTTON(button), "Stop Recording");
    RecordSource source = gui_get_record_source(gui);
    EncodingQuality quality = gui_get_quality(gui);
    OwnedText resolution(gui_get_resolution(gui));

    CaptureArea screen;
    if (!read_screen_size(screen)) {
        fail_start(button);
        return;
    }
    CaptureArea area = screen;
    apply_preset(resolution.get(), area);
    if (!create_recorder(source, area)) {
        fail_start(button);
        return;
    }
    if (!rec_ctx->is_window)
        limit_to_screen(area, screen);
    // Rounded down to even, 1367 to 1366, as video formats that halve the chroma resolution need.
    rec_ctx->width = area.width & ~1;
    rec_ctx->height = area.height & ~1;
    recorder_start(rec_ctx);

    int fps = gui_get_fps(gui);
    enc_ctx = encoder_init(quality, rec_ctx->width, rec_ctx->height, fps, kAudioSampleRate, kAudioChannels,
                           gui_get_audio_codec(gui), kAudioBitRate);
    if (!enc_ctx) {
        recorder_cleanup(rec_ctx);
        rec_ctx = nullptr;
        fail_start(button);
        return;
    }
    audio_ctx = audio_init();
    audio_start(audio_ctx);
    audio_set_capture(audio_ctx, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->audio_button)));

    // Raised before the threads start, since both check it first and would return at once.
    is_recording.store(1, std::memory_order_relaxed);
    recording_start_time = time(nullptr);
    if (!start_workers(fps)) {
        undo_start();
        fail_start(button);
        return;
    }
    control.status_timeout = g_timeout_add_seconds(1, update_info_callback, nullptr);
}

void stop_recording(GtkToggleButton *button)
{
    gtk_button_set_label(GTK_BUTTON(button), "Start Recording");
    // After a failed start the button is still pressed, so the click that releases it arrives here
    // without an encoder. An open dialog means that the capture has already ended and only the
    // answer is awaited.
    if (!enc_ctx || control.open_dialog)
        return;  // released after a failed start: nothing runs
    end_capture();
    // No new recording may start before this one's file has been dealt with.
    gtk_widget_set_sensitive(gui->record_button, FALSE);
    show_save_dialog(enc_ctx->filename);
}

// The program is ending (window closed, or a termination signal) with a
// recording running or waiting for its save answer: finish the file and keep
// it under its name.
void keep_recording_at_exit()
{
    if (!enc_ctx)
        return;
    // An open dialog means that end_capture has already run. Destroying the dialog sends no
    // response, so the file is neither discarded nor moved.
    if (control.open_dialog)
        gtk_widget_destroy(control.open_dialog);
    else
        end_capture();
    printf("%s\n", current_recording_path().c_str());
    fflush(stdout);
    release_recording();
}

// Ends the program the way closing the window does, so that the window's
// "destroy" quits the main loop exactly once.
gboolean on_termination_signal(gpointer)
{
    // GLib calls this from the main loop, not in signal context, so GTK may be used. The destroy
    // leads through gtk_main_quit to keep_recording_at_exit in main.
    if (gui && gui->window)
        gtk_widget_destroy(gui->window);
    // The watch stays installed, so that a second signal while the file is being finished does not
    // end the process by its default action.
    return G_SOURCE_CONTINUE;
}

void watch_termination_signals()
{
    for (int signum : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(signum, on_termination_signal, nullptr);
}

// Measured on the monotonic clock, so that setting the wall clock neither skips nor repeats
// periods.
int64_t nanos_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * kNanosPerSecond + (now.tv_nsec - start.tv_nsec);
}

// Sleeps until an absolute time, so that the delays of single rounds do not add up. A deadline
// that has already passed returns at once.
void sleep_until(const timespec &start, int64_t offset_ns)
{
    timespec deadline = start;
    deadline.tv_sec += static_cast<time_t>(offset_ns / kNanosPerSecond);
    deadline.tv_nsec += static_cast<long>(offset_ns % kNanosPerSecond);
    // clock_nanosleep rejects a nanosecond part of a full second or more: 10.9 s plus 0.3 s gives
    // 1200000000, carried to 11 s and 200000000.
    if (deadline.tv_nsec >= kNanosPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosPerSecond;
    }
    // A signal handler can cut the sleep short; the absolute deadline lets the same call simply be
    // repeated.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

void *record_thread_func(void *arg)
{
    const int64_t fps = reinterpret_cast<intptr_t>(arg);
    if (!is_recording.load(std::memory_order_relaxed))
        return nullptr;
    // Frames are grabbed on a fixed grid of deadlines from the start, and each is
    // stamped with the period it was grabbed in: a slow grab or encode leaves the
    // previous picture on screen longer instead of speeding the video up.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // At 30 frames a second, 50 ms after the start gives period 1, and the sleep below ends at
        // 2/30 s, about 67 ms. If grabbing and encoding last until 140 ms, the sleep returns at
        // once and the next picture gets period 4, with 2 and 3 left out.
        int64_t period = nanos_since(start) * fps / kNanosPerSecond;
        if (rec_ctx->is_window)
            recorder_update_window_geometry(rec_ctx);
        unsigned char *frame = recorder_capture_frame(rec_ctx, nullptr);
        // A failed grab costs this period only; the loop goes on to the next deadline.
        if (frame) {
            encoder_encode_video_frame_at(enc_ctx, frame, period);
            free(frame);
        }
        sleep_until(start, (period + 1) * kNanosPerSecond / fps);
        if (!is_recording.load(std::memory_order_relaxed))
            return nullptr;
    }
}

void *audio_thread_func(void *)
{
    if (!audio_ctx)
        return nullptr;
    const int channels = audio_ctx->channels;
    // Room for 1024 frames of two-byte samples: with two channels 4096 bytes, about 23 ms at 44100
    // Hz.
    const int size = channels * 2048;
    auto *block = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (!block)
        return nullptr;
    while (is_recording.load(std::memory_order_relaxed)) {
        int frames = audio_capture(audio_ctx, block, size);
        // Zero or less brings no sound to encode, and the loop pauses and tries again. The encoder
        // is given bytes, not frames: 1024 frames of two channels are 1024 * 2 * 2 = 4096.
        if (frames > 0)
            encoder_encode_audio_frame(enc_ctx, block, frames * channels * 2);
        usleep(kAudioPause);
    }
    free(block);
    return nullptr;
}

gboolean update_info_callback(gpointer)
{
    if (!is_recording.load(std::memory_order_relaxed) || !enc_ctx) {
        control.status_timeout = 0;
        return G_SOURCE_REMOVE;
    }
    // A file that can no longer be written ends the recording as Stop does.
    if (int err = encoder_write_error(enc_ctx)) {
        // Cleared before the button is released, because that runs on_record_toggle,
        // stop_recording and end_capture inside the call, and end_capture would otherwise remove
        // the source that is being dispatched.
        control.status_timeout = 0;
        std::string kept = current_recording_path();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->record_button), FALSE);
        show_status(std::string("Recording stopped: ") + strerror(err) + " — kept " + kept);
        return G_SOURCE_REMOVE;
    }
    int elapsed = static_cast<int>(difftime(time(nullptr), recording_start_time));
    struct stat file;
    long size = 0;
    // A file that cannot be examined is shown with 0 bytes.
    if (stat(current_recording_path().c_str(), &file) == 0 && file.st_size > 0)
        size = static_cast<long>(file.st_size);
    char text[512];
    snprintf(text, sizeof text, "Elapsed: %d sec | File Size: %ld bytes | Output: %.100s", elapsed, size,
             enc_ctx->filename);
    gui_update_info(gui, text);
    return G_SOURCE_CONTINUE;
}

void on_record_toggle(GtkToggleButton *button, gpointer)
{
    if (gtk_toggle_button_get_active(button))
        start_recording(button);
    else
        stop_recording(button);
}

namespace {

// Pause between two passes of the webcam worker: shorter for the explicit
// 640x480 mode, whose cameras deliver at full rate.
constexpr useconds_t kWebcamPace = 30000;
constexpr useconds_t kWebcamPace640 = 20000;
constexpr useconds_t kWebcamStopPoll = 5000;

// Main thread only: a webcam worker exists that has not been joined yet.
bool webcam_thread_started = false;

// The libav functions that take the pointer's address null the parameter's copy here, which is
// enough because unique_ptr drops its own value.
struct AvDeleter {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
    void operator()(SwsContext *c) const { sws_freeContext(c); }
    void operator()(AVPacket *p) const { av_packet_free(&p); }
    void operator()(AVFrame *f) const { av_frame_free(&f); }
    void operator()(uint8_t *b) const { av_free(b); }
};
using InputPtr = std::unique_ptr<AVFormatContext, AvDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, AvDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, AvDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AvDeleter>;
using FramePtr = std::unique_ptr<AVFrame, AvDeleter>;
using BufferPtr = std::unique_ptr<uint8_t, AvDeleter>;

// Clears camera_thread_running on every way out of the worker, as its last act.
struct WorkerAliveFlag {
    WorkerAliveFlag() { camera_thread_running.store(1, std::memory_order_relaxed); }
    ~WorkerAliveFlag() { camera_thread_running.store(0, std::memory_order_relaxed); }
    WorkerAliveFlag(const WorkerAliveFlag &) = delete;
    WorkerAliveFlag &operator=(const WorkerAliveFlag &) = delete;
};

// Ends a read that is waiting for the camera as soon as the preview is switched
// off, so that a camera which stops delivering cannot hang the window.
int webcam_interrupted(void *)
{
    return camera_running.load(std::memory_order_relaxed) == 0;
}

bool is_640x480(const char *size)
{
    return size && strcmp(size, "640x480") == 0;
}

InputPtr open_webcam_input(const char *size)
{
    avdevice_register_all();
    const AVInputFormat *format = av_find_input_format(webcam_source.format);
    AVDictionary *options = nullptr;
    if (webcam_source.options)
        av_dict_parse_string(&options, webcam_source.options, "=", ":", 0);
    // Set after the source's own options, so that it replaces a video_size given there.
    if (is_640x480(size))
        av_dict_set(&options, "video_size", "640x480", 0);

    // Allocated here rather than by avformat_open_input, because the interrupt callback and the
    // flag must be in place before the device is opened.
    AVFormatContext *input = avformat_alloc_context();
    if (input) {
        input->interrupt_callback = {webcam_interrupted, nullptr};
        // A blocking camera read waits in the kernel where no interrupt reaches it.
        input->flags |= AVFMT_FLAG_NONBLOCK;
    }
    // On failure avformat_open_input frees the context itself, so InputPtr takes ownership only
    // after success.
    int err = input ? avformat_open_input(&input, webcam_source.url, format, &options) : AVERROR(ENOMEM);
    // After the call the dictionary holds the options that nothing consumed, which still have to
    // be freed.
    av_dict_free(&options);
    if (err != 0) {
        fprintf(stderr, "Could not open webcam device\n");
        return nullptr;
    }
    return InputPtr(input);
}

// Opens the decoder of the input's best video stream; stores that stream's index.
CodecPtr open_webcam_decoder(AVFormatContext *input, int *stream_index)
{
    if (avformat_find_stream_info(input, nullptr) < 0) {
        fprintf(stderr, "Could not get stream info from webcam\n");
        return nullptr;
    }
    *stream_index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (*stream_index < 0) {
        fprintf(stderr, "Could not find video stream in webcam\n");
        return nullptr;
    }
    const AVCodecParameters *par = input->streams[*stream_index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        fprintf(stderr, "Could not find codec for webcam\n");
        return nullptr;
    }
    CodecPtr decoder(avcodec_alloc_context3(codec));
    // The parameters, pixel format and size among them, must reach the decoder before it is
    // opened. If a step fails, CodecPtr frees the context on return.
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        fprintf(stderr, "Could not open webcam codec\n");
        return nullptr;
    }
    return decoder;
}

// Hands one converted RGB picture to the main thread in a pixbuf of its own.
void hand_off_preview(const AVFrame *rgb, int width, int height)
{
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf)
        return;
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Copied row by row because the strides can differ: at 639 pixels the converted picture has
    // 1917 bytes a row, while GdkPixbuf pads its rows to 1920.
    for (int row = 0; row < height; ++row)
        memcpy(pixels + static_cast<ptrdiff_t>(row) * stride,
               rgb->data[0] + static_cast<ptrdiff_t>(row) * rgb->linesize[0], static_cast<size_t>(width) * 3);
    // g_try_malloc returns null where g_malloc would end the program; the picture is then dropped.
    auto *update = static_cast<PreviewUpdate *>(g_try_malloc(sizeof(PreviewUpdate)));
    if (!update) {
        g_object_unref(pixbuf);
        return;
    }
    // The worker's reference passes to the update: the main thread holds the only one.
    update->image = GTK_IMAGE(gui->preview_image);
    update->pixbuf = pixbuf;
    // Widgets belong to the main thread, so the image is changed only in the idle callback, which
    // also frees the update and its pixbuf.
    g_idle_add(update_preview_idle, update);
}

// What one preview picture passes through. The converted frame has no storage of its own: its data
// pointers lead into pixels, which must live as long as the frame is used.
struct WebcamPipeline {
    CodecPtr decoder;
    ScalerPtr scaler;
    PacketPtr packet;
    FramePtr decoded;
    FramePtr converted;
    BufferPtr pixels;
};

bool make_webcam_pipeline(WebcamPipeline &p)
{
    AVCodecContext *d = p.decoder.get();
    // Size in and out are the same: only the pixel format changes here, and scaling to the widget
    // is left to update_preview_idle.
    p.scaler.reset(sws_getContext(d->width, d->height, d->pix_fmt, d->width, d->height, AV_PIX_FMT_RGB24, SWS_BICUBIC,
                                  nullptr, nullptr, nullptr));
    p.packet.reset(av_packet_alloc());
    p.decoded.reset(av_frame_alloc());
    p.converted.reset(av_frame_alloc());
    // Alignment 1 packs the rows and must match the fill below: 640x480 takes 640 * 3 * 480 =
    // 921600 bytes. A negative result is an error code; pixels then stays null and fails the
    // check.
    int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, d->width, d->height, 1);
    if (size > 0)
        p.pixels.reset(static_cast<uint8_t *>(av_malloc(static_cast<size_t>(size))));
    if (!p.scaler || !p.packet || !p.decoded || !p.converted || !p.pixels)
        return false;
    return av_image_fill_arrays(p.converted->data, p.converted->linesize, p.pixels.get(), AV_PIX_FMT_RGB24, d->width,
                                d->height, 1) >= 0;
}

// One read attempt: decodes what it brings and hands every picture on.
void webcam_pass(AVFormatContext *input, int stream_index, WebcamPipeline &p)
{
    // With the non-blocking input this also happens when no picture is ready; the worker then
    // pauses and tries again.
    if (av_read_frame(input, p.packet.get()) < 0)
        return;
    bool ours = p.packet->stream_index == stream_index;
    int sent = ours ? avcodec_send_packet(p.decoder.get(), p.packet.get()) : -1;
    // Released for packets of other streams too; the decoder holds on to what it still needs by
    // itself.
    av_packet_unref(p.packet.get());
    if (sent != 0)
        return;
    AVCodecContext *d = p.decoder.get();
    // One packet may yield no picture or several, so the decoder is emptied until it has no more
    // to give.
    while (avcodec_receive_frame(d, p.decoded.get()) == 0) {
        sws_scale(p.scaler.get(), p.decoded->data, p.decoded->linesize, 0, d->height, p.converted->data,
                  p.converted->linesize);
        hand_off_preview(p.converted.get(), d->width, d->height);
        av_frame_unref(p.decoded.get());
    }
}

// Stops the webcam worker, if one was started, and reaps it. Touches no widget.
void stop_webcam_worker()
{
    camera_running.store(0, std::memory_order_relaxed);
    if (!webcam_thread_started)
        return;
    // The flag falls at the worker's end, and the join then frees the thread. A worker that has
    // not yet raised the flag slips past this wait, but pthread_join still waits for it.
    while (camera_thread_running.load(std::memory_order_relaxed))
        usleep(kWebcamStopPoll);
    pthread_join(webcam_thread, nullptr);
    webcam_thread_started = false;
}

}  // namespace

void *webcam_thread_func(void *arg)
{
    // Locals are destroyed in reverse order: the pipeline, the input, the size text and this flag
    // last, so camera_thread_running falls to 0 only when the device is closed.
    WorkerAliveFlag alive;
    OwnedText size(static_cast<char *>(arg));
    InputPtr input = open_webcam_input(size.get());
    if (!input)
        return nullptr;
    int stream_index = -1;
    WebcamPipeline pipeline;
    pipeline.decoder = open_webcam_decoder(input.get(), &stream_index);
    if (!pipeline.decoder || !make_webcam_pipeline(pipeline))
        return nullptr;
    useconds_t pace = is_640x480(size.get()) ? kWebcamPace640 : kWebcamPace;
    while (camera_running.load(std::memory_order_relaxed)) {
        webcam_pass(input.get(), stream_index, pipeline);
        if (!camera_running.load(std::memory_order_relaxed))
            break;
        usleep(pace);
    }
    return nullptr;
}

gboolean update_preview_idle(gpointer data)
{
    auto *update = static_cast<PreviewUpdate *>(data);
    // Pictures queued before the camera was switched off can arrive afterwards. They are freed
    // without being shown, so that they do not bring back an image that on_camera_toggle has
    // cleared.
    if (camera_running.load(std::memory_order_relaxed) && update->image && GTK_IS_WIDGET(update->image)) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(update->image), &allocation);
        if (allocation.width > 0 && allocation.height > 0) {
            // Stretches the picture to the widget in both directions, without keeping its aspect
            // ratio.
            GdkPixbuf *scaled =
                gdk_pixbuf_scale_simple(update->pixbuf, allocation.width, allocation.height, GDK_INTERP_BILINEAR);
            if (scaled) {
                gtk_image_set_from_pixbuf(update->image, scaled);
                g_object_unref(scaled);
            } else {
                gtk_image_clear(update->image);
            }
        } else {
            gtk_image_clear(update->image);
        }
    }
    g_object_unref(update->pixbuf);
    g_free(update);
    return G_SOURCE_REMOVE;
}

void on_camera_toggle(GtkToggleButton *button, gpointer)
{
    if (gtk_toggle_button_get_active(button)) {
        gtk_button_set_label(GTK_BUTTON(button), "Camera Off");
        // Raised before the thread exists, since the worker's loop and webcam_interrupted both
        // stop on 0.
        camera_running.store(1, std::memory_order_relaxed);
        char *size = gui_get_webcam_resolution(gui);
        if (pthread_create(&webcam_thread, nullptr, webcam_thread_func, size) != 0) {
            g_print("Error starting webcam preview thread\n");
            // The text passes to the worker only if the thread starts; otherwise it is freed here.
            g_free(size);
            return;
        }
        webcam_thread_started = true;
        return;
    }
    gtk_button_set_label(GTK_BUTTON(button), "Camera On");
    stop_webcam_worker();
    if (gui && gui->preview_image) {
        gtk_image_clear(GTK_IMAGE(gui->preview_image));
        gtk_widget_set_size_request(gui->preview_image, 0, 0);
    }
}

void on_audio_toggle(GtkToggleButton *button, gpointer)
{
    gboolean active = gtk_toggle_button_get_active(button);
    // Between recordings there is no audio context; start_recording reads the button's state when
    // it makes the next one.
    if (audio_ctx)
        audio_set_capture(audio_ctx, active);
    gtk_button_set_label(GTK_BUTTON(button), active ? "Audio On" : "Audio Off");
}

int main(int argc, char **argv)
{
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"debug", no_argument, nullptr, 'd'},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    // Options are handled before GTK starts, so help and version also work without a display.
    while ((opt = getopt_long(argc, argv, "hvd", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h':
            print_help(argv[0]);
            return 0;
        case 'v':
            printf("%s version %s\n", argv[0], kVersion);
            return 0;
        case 'd':
            g_debug.store(1, std::memory_order_relaxed);
            fprintf(stderr, "[DEBUG] Debug mode enabled\n");
            break;
        default:
            print_help(argv[0]);
            return 1;
        }
    }

    gtk_init(&argc, &argv);
    recorder_install_error_handler();

    gui = gui_init();
    if (!gui)
        return 1;
    connect_handlers(gui);
    watch_termination_signals();

    debug_line("Entering main loop");
    gtk_main();
    debug_line("Exiting main loop");

    keep_recording_at_exit();
    // Joined before the queue is drained below, so that no further picture can be posted behind
    // it.
    stop_webcam_worker();
    // Frames the worker queued before it stopped still hold their pixbufs.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);

    gui_cleanup(gui);
    gui = nullptr;
    return 0;
}
