#include "session.h"

#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "audio.h"
#include "capture_clock.h"
#include "desktop_sound.h"
#include "encoder.h"
#include "failure_reports.h"
#include "gui.h"
#include "log.h"
#include "monitors.h"
#include "notifications.h"
#include "paths.h"
#include "recorder.h"
#include "region_pick.h"
#include "save_flow.h"
#include "screen_worker.h"
#include "sound_check.h"
#include "sound_worker.h"
#include "window_pick.h"

namespace {

// What the audio encoder is asked for.
constexpr int kAudioBitRate = 64000;

constexpr const char *kRecording = "Recording…";

struct CaptureArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// What the user asked for at the press, read from the window then: a window
// pick lets the window run on, and what the user touches meanwhile does not
// change the recording that is starting.
struct StartPlan {
    RecordSource source = SOURCE_ALL;
    EncodingQuality quality = QUALITY_MEDIUM;
    int fps = 0;
    AudioCodecKind audio_codec = AUDIO_CODEC_AAC;
    SoundInput audio_input = SoundInput::microphone;
    SoundTracks sound_tracks = SoundTracks::mixed;
    // The chosen devices: the sound server's sources, "" for the defaults,
    // and their names as the lists show them.
    std::string microphone_source, microphone_text, output_source, output_text;
    bool hide_window = false;   // withdrawn from the first frame to the stop
    int delay_seconds = 0;      // between the press (or the pick) and the first frame
    int64_t stop_after_ms = 0;  // the recorded length at which it stops by itself; 0 for none
    CaptureArea screen;
    CaptureArea area;     // the screen, a preset part of it, or the monitor's rectangle
    std::string monitor;  // the monitor recorded, for the source "Monitor"
    OverlaySettings overlays;
};

struct RecorderDeleter {
    void operator()(RecorderContext *ctx) const { recorder_cleanup(ctx); }
};
using RecorderPtr = std::unique_ptr<RecorderContext, RecorderDeleter>;

// A pick with the mouse under way, of the window or the region to record:
// first an idle that begins it once the window shows the request, then a
// watch on the pick's connection. It borrows the connection of a short-lived
// root-mode recorder. Destroying it ends the pick.
struct PendingPick {
    explicit PendingPick(const StartPlan &p) : plan(p) {}
    ~PendingPick()
    {
        if (source)
            g_source_remove(source);
    }
    PendingPick(const PendingPick &) = delete;
    PendingPick &operator=(const PendingPick &) = delete;

    StartPlan plan;
    guint source = 0;
    RecorderPtr connection;
    std::unique_ptr<ScreenPick> pick;  // declared after its connection, so it ends first
};

// A GLib source that this program removes when it is done with it, unless it
// has ended itself (its callback returned G_SOURCE_REMOVE and forgot it).
class OwnedSource {
public:
    OwnedSource() = default;
    ~OwnedSource() { reset(); }
    OwnedSource(const OwnedSource &) = delete;
    OwnedSource &operator=(const OwnedSource &) = delete;

    void reset(guint id = 0)
    {
        if (id_)
            g_source_remove(id_);
        id_ = id;
    }
    // The callback is returning G_SOURCE_REMOVE.
    void forget() { id_ = 0; }

private:
    guint id_ = 0;
};

// The seconds between the press and the start, counted down on a deadline:
// each tick comes when the next whole second is left, so that ticks that
// come late do not add up.
struct PendingCountdown {
    PendingCountdown(const StartPlan &p, Window w)
        : plan(p), window(w), deadline_ns(monotonic_now_ns() + p.delay_seconds * kNanosPerSecond)
    {}
    StartPlan plan;
    Window window;  // the picked window, or 0 for an area of the screen
    int64_t deadline_ns;
    OwnedSource tick;
};

enum class Phase {
    idle,           // no recording; the toggle may be pressed
    picking,        // the user is asked to pick the window or drag the region to record
    counting_down,  // the delay before the first frame runs
    capturing,      // the workers run
    saving,         // the file is finished and waits for the save answer
};

// The recording, beyond the objects and flags of app_state.h: its course, its
// clock and what its two capture workers share with the main thread. The main
// thread starts both workers (start_workers) and joins them (stop_workers).
struct RecordingControl {
    // --- the main thread's only
    Phase phase = Phase::idle;
    bool screen_worker_started = false;
    bool sound_worker_started = false;
    bool recorder_abandoned = false;  // its screen worker parked on the recorder's connection
    std::string sound_notice;         // what of the chosen sound is missing; empty when all of it is recorded
    std::string desktop_source;       // the source desktop_sound_ctx records; "" for the default output's monitor
    guint status_timeout = 0;
    std::unique_ptr<PendingPick> pending_pick;
    SaveFlow save_flow;  // what becomes of the stopped recording's file
    // Recorders whose screen worker parked inside a call on their connection:
    // that connection may never be used or closed again.
    std::vector<RecorderContext *> abandoned_recorders;
    std::unique_ptr<PendingCountdown> pending_countdown;
    int64_t stop_after_ns = 0;  // of the running recording; 0 for none
    OwnedSource timed_stop;     // comes when the recorded length reaches stop_after_ns
    bool window_withdrawn = false;

    // --- written by the main thread, read by both workers (capture_clock.h)
    CaptureClock clock;

    // --- shared with one worker each, as their headers say
    ScreenWorker screen_worker;
    SoundWorker sound_worker;

    // --- set by the screen worker as it parks on its broken connection
    // (display_loss.h), read by the stop. Released and acquired: the stop
    // that gives up on the worker then releases what the worker last
    // touched, and must see all it did before it parked.
    std::atomic<bool> screen_worker_parked{false};
};
// Never destroyed: a parked screen worker keeps its recorder for good, and
// the process may end with a worker still on its way.
RecordingControl &control = *new RecordingControl;

// Pause between two looks at whether the screen worker has parked while the
// stop waits for it to end.
constexpr int64_t kParkedCheckNs = 20000000;

void apply_preset(const char *text, CaptureArea &area)
{
    if (!text)
        return;
    for (const CaptureSizePreset &p : kCaptureSizePresets) {
        if (strcmp(text, p.text) == 0) {
            area.width = p.width;
            area.height = p.height;
        }
    }
}

// A preset larger than the screen would ask the server for pixels that do not
// exist, and every grab would fail: record what the screen has instead.
void limit_to_screen(CaptureArea &area, const CaptureArea &screen)
{
    area.width = std::min(area.width, screen.width - area.x);
    area.height = std::min(area.height, screen.height - area.y);
}

std::string current_recording_path()
{
    return recording_path(enc_ctx->filename);
}

bool window_alive()
{
    return gui && gui->window;
}

// Reports on standard error and, while the window exists, in the status line
// (the widgets die with the window).
void report(LogLevel level, const std::string &text)
{
    log_message(level, "session", "%s\n", text.c_str());
    if (window_alive())
        gui_update_info(gui, text.c_str());
}

void report_failure(const std::string &text)
{
    report(LogLevel::error, text);
}

// Only the rewrite found no room: nothing is lost, so it is no error.
constexpr const char *kKeptAsRecorded =
    "Not enough room to finish the file: kept as it was recorded, it plays as it is";

std::string could_not_start(const std::string &reason)
{
    return "Could not start the recording: " + reason;
}

// What the user is told of a file that could not be started: the cause they
// can act on where there is one.
std::string output_failure_reason(const EncoderError &why)
{
    const std::string dir = recordings_directory();
    switch (why.failure) {
    case EncoderFailure::directory:
        return "the folder " + dir + " cannot be created (" + strerror(why.error) + ")";
    case EncoderFailure::file:
        return "the folder " + dir + " cannot be written to (" + strerror(why.error) + ")";
    case EncoderFailure::disk_full:
        return "the disk that holds " + dir + " is full";
    default:
        return "the encoder could not be set up (standard error says why)";
    }
}

// Sets a toggle with its own handler held back, so that the change runs none
// of the handler's branches.
void set_toggle_quietly(GtkWidget *toggle, gboolean active, void (*handler)(GtkToggleButton *, gpointer))
{
    g_signal_handlers_block_by_func(toggle, reinterpret_cast<gpointer>(handler), nullptr);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), active);
    g_signal_handlers_unblock_by_func(toggle, reinterpret_cast<gpointer>(handler), nullptr);
}

// Releases the record toggle with the label "Start Recording", running no branch.
void release_record_toggle()
{
    if (!window_alive())
        return;
    set_toggle_quietly(gui->record_button, FALSE, on_record_toggle);
    gtk_button_set_label(GTK_BUTTON(gui->record_button), "Start Recording");
}

// The Pause toggle can be used while the workers run, and is released
// (resumed) whenever they start or stop.
void offer_pause(bool usable)
{
    if (!window_alive())
        return;
    set_toggle_quietly(gui->pause_button, FALSE, on_pause_toggle);
    gtk_widget_set_sensitive(gui->pause_button, usable);
}

// A start that ends with nothing recorded: the reason in the status line and
// on standard error, the toggle released.
void refuse_start(const std::string &why)
{
    control.phase = Phase::idle;
    report_failure(why);
    release_record_toggle();
    gui_show_at_rest(gui);
    gui_hold_start_settings(gui, false);
}

// Joins the screen worker, or gives up on it once it has parked on a broken
// connection, from which it never returns.
bool join_screen_worker()
{
    for (;;) {
        const timespec deadline = ns_to_timespec(clock_now_ns(CLOCK_REALTIME) + kParkedCheckNs);
        if (pthread_timedjoin_np(record_thread, nullptr, &deadline) == 0)
            return true;
        if (control.screen_worker_parked.load(std::memory_order_acquire))
            return false;
    }
}

void stop_workers()
{
    control.clock.mark_stop();
    is_recording.store(0, std::memory_order_relaxed);
    // Both stops only clear a flag and fail only for null; a null audio device
    // is a recording without sound.
    recorder_stop(rec_ctx);
    // Each worker is joined once, by its creator, and never detached: the joins
    // cannot fail. A screen worker parked on its broken connection is left
    // where it is. The sound worker learns where the video ended once the
    // screen worker is done, and reads on until its track reaches that
    // instant; the device is stopped only after it.
    if (control.screen_worker_started && !join_screen_worker()) {
        control.recorder_abandoned = true;
        screen_worker_finish_encoding_after_park(control.screen_worker);
    }
    control.clock.set_end(enc_ctx ? enc_ctx->frame_count : 0);
    if (control.sound_worker_started)
        pthread_join(audio_thread, nullptr);
    audio_stop(audio_ctx);
    desktop_sound_stop(microphone_source_ctx);
    desktop_sound_stop(desktop_sound_ctx);
    control.screen_worker_started = control.sound_worker_started = false;
}

// Ends both workers and writes the file's trailer; returns encoder_finalize's
// result. Touches neither the toolkit nor any X connection.
int finish_file()
{
    stop_workers();
    control.phase = Phase::saving;
    return encoder_finalize(enc_ctx);
}

std::string finish_failure(int result)
{
    return "Error finishing the recording: " + av_error_text(result);
}

// The window comes back before anything asks the user, and the next frame
// would hold it: the workers are done by then.
void bring_back_window()
{
    if (!control.window_withdrawn)
        return;
    control.window_withdrawn = false;
    gui_bring_back_window(gui);
}

void end_capture()
{
    offer_pause(false);
    control.timed_stop.reset();
    if (control.status_timeout) {
        g_source_remove(control.status_timeout);
        control.status_timeout = 0;
    }
    // The file is still handed on: what was written before the failure may be
    // worth keeping, and the user decides.
    int finalized = finish_file();
    stop_showing_levels();
    bring_back_window();
    gui_show_saving(gui);
    if (finalized == kEncoderKeptFragmented)
        report(LogLevel::warning, kKeptAsRecorded);
    else if (finalized < 0)
        report_failure(finish_failure(finalized));
}

// While the desktop's sound is chosen, the output's monitor stays open, so
// that a recording starts with the sound heard from its first frame on: a
// player hands its sound to the output up to seconds before it is heard, and
// a stream opened at the start would never see what was handed over before
// it. What is not recorded goes after a few seconds (desktop_sound.h). A
// monitor whose server has gone is opened afresh; one that cannot be opened
// is tried again at the next start, which says what is missing. A chosen
// output that is not there is stood in for by the default one, and tried
// again at every later call.
void listen_to_desktop_as_chosen(SoundInput input, const std::string &output, DesktopSoundFailure *why)
{
    const bool wanted = input != SoundInput::microphone;
    if (desktop_sound_ctx && (!wanted || desktop_sound_lost(desktop_sound_ctx) || control.desktop_source != output)) {
        desktop_sound_cleanup(desktop_sound_ctx);
        desktop_sound_ctx = nullptr;
    }
    if (!wanted || desktop_sound_ctx)
        return;
    DesktopSoundFailure failure = DesktopSoundFailure::no_server;
    if (!output.empty())
        desktop_sound_ctx = sound_source_init(output.c_str(), "Desktop sound", &failure);
    control.desktop_source = desktop_sound_ctx ? output : "";
    if (!desktop_sound_ctx && (output.empty() || failure != DesktopSoundFailure::no_server))
        desktop_sound_ctx = desktop_sound_init(&failure);
    if (why)
        *why = failure;
}

// The chosen output's monitor as the list has it now, while no recording runs.
void listen_to_desktop_as_chosen_now()
{
    listen_to_desktop_as_chosen(gui_get_audio_input(gui), gui_get_output_source(gui), nullptr);
}

void release_recording()
{
    if (control.recorder_abandoned)
        control.abandoned_recorders.push_back(rec_ctx);
    else
        recorder_cleanup(rec_ctx);
    control.recorder_abandoned = false;
    audio_cleanup(audio_ctx);
    desktop_sound_cleanup(microphone_source_ctx);
    encoder_cleanup(enc_ctx);
    rec_ctx = nullptr;
    audio_ctx = nullptr;
    microphone_source_ctx = nullptr;
    enc_ctx = nullptr;
    control.phase = Phase::idle;
    if (window_alive()) {
        gtk_widget_set_sensitive(gui->record_button, TRUE);
        listen_to_desktop_as_chosen_now();
    }
    gui_hold_start_settings(gui, false);
    gui_show_at_rest(gui);
}

// The recording ends by itself as Stop ends it, and its file stays where it
// is, under its name. No save dialog: what could still be kept must not be
// one answer away from being deleted, and the status line says where it is.
void stop_and_keep(const std::string &reason)
{
    if (control.phase != Phase::capturing)
        return;
    end_capture();
    report_failure("Recording stopped: " + reason + " — kept " + current_recording_path());
    release_recording();
    release_record_toggle();
}

// The recorder's own connection has broken and the screen worker has parked.
// When the whole server has gone, the toolkit's connection is broken too: a
// round trip on it finds that at once, and the process ends through the
// broken connection's handler, which keeps the file. Otherwise only our
// connection was closed, and the recording stops on its own.
gboolean update_capture_connection_lost(gpointer)
{
    gdk_display_sync(gdk_display_get_default());
    stop_and_keep("the connection to the X server was closed");
    return G_SOURCE_REMOVE;
}

// The seconds recorded so far, paused stretches left out.
int recorded_seconds()
{
    const CaptureClock &clock = control.clock;
    return static_cast<int>((clock.recording_now_ns() - clock.origin_ns()) / kNanosPerSecond);
}

// "m:ss" of a whole number of seconds.
std::string minutes_and_seconds(int seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

// The screen worker found the source ended. A closed window ends the
// recording as Stop does: its end is the user's to name or drop. A monitor
// that went was no choice of the user's: the file is kept where it is.
gboolean update_source_ended(gpointer)
{
    if (control.phase != Phase::capturing)
        return G_SOURCE_REMOVE;
    const SourceEnd end = control.screen_worker.source_watch.end();
    const std::string at = minutes_and_seconds(end.at_seconds);
    if (end.trouble == SourceTrouble::monitor_gone) {
        stop_and_keep("the monitor " + rec_ctx->monitor_name + " was switched off or unplugged at " + at);
        return G_SOURCE_REMOVE;
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->record_button), FALSE);
    report_failure("The recorded window closed at " + at + ": recording stopped");
    return G_SOURCE_REMOVE;
}

// Runs on the screen worker, which may not touch the toolkit.
void source_ended_on_worker()
{
    g_idle_add(update_source_ended, nullptr);
}

// The once-a-second line: the seconds recorded (paused stretches left out,
// and "Paused" before them while paused), file size and name, what of the
// chosen sound is missing, for the whole recording, and what the source
// meets while it lasts. The title tells the same state and length outside
// the window.
void show_elapsed()
{
    const CaptureClock &clock = control.clock;
    const int elapsed = recorded_seconds();
    gui_show_recording(gui, clock.paused(), elapsed);
    struct stat file;
    long size = 0;
    if (stat(current_recording_path().c_str(), &file) == 0 && file.st_size > 0)
        size = static_cast<long>(file.st_size);
    const std::string silence = silence_notice();
    const std::string source_notice = control.screen_worker.source_watch.notice();
    char text[512];
    snprintf(text, sizeof text, "%sElapsed: %d sec | File Size: %ld bytes | Output: %.100s%s%s%s%s%s%s",
             clock.paused() ? "Paused | " : "", elapsed, size, enc_ctx->filename,
             control.sound_notice.empty() ? "" : " | ", control.sound_notice.c_str(), silence.empty() ? "" : " | ",
             silence.c_str(), source_notice.empty() ? "" : " | ", source_notice.c_str());
    if (const char *notice = recorder_overlay_notice(rec_ctx))
        snprintf(text + strlen(text), sizeof text - strlen(text), " | %s", notice);
    append_frame_rate_warning(control.screen_worker, text, sizeof text);
    gui_update_info(gui, text);
}

// The silence notice came or went: the status line says so at once, unless
// it tells that the sound is lost for good.
void show_silence_change()
{
    if (control.phase == Phase::capturing && control.sound_worker.sound_lost_at.load() < 0)
        show_elapsed();
}

bool start_workers(int fps)
{
    control.clock.set_origin(fps);
    control.clock.set_length_limit(control.stop_after_ns);
    control.screen_worker_parked.store(false, std::memory_order_relaxed);
    control.screen_worker.fps = fps;
    control.screen_worker.clock = &control.clock;
    control.screen_worker.source_ended = source_ended_on_worker;
    control.sound_worker.clock = &control.clock;
    on_volume_changed(nullptr, nullptr);
    control.sound_worker.meters = &recording_meters();
    control.screen_worker_started =
        pthread_create(&record_thread, nullptr, record_thread_func, &control.screen_worker) == 0;
    if (control.screen_worker_started)
        control.sound_worker_started =
            pthread_create(&audio_thread, nullptr, audio_thread_func, &control.sound_worker) == 0;
    return control.screen_worker_started && control.sound_worker_started;
}

// What the status line says when the chosen sound cannot all be recorded;
// empty when it can. `no_server`: no sound server answers.
std::string sound_notice(SoundInput input, bool microphone_opened, bool desktop_opened, bool no_server)
{
    const bool microphone_missing = input != SoundInput::desktop && !microphone_opened;
    const bool desktop_missing = input != SoundInput::microphone && !desktop_opened;
    if (!microphone_missing && !desktop_missing)
        return "";
    std::string missing;
    if (no_server)
        missing = "No sound server";
    else if (microphone_missing && desktop_missing)
        missing = "No microphone or desktop sound";
    else
        missing = microphone_missing ? "No microphone" : "No desktop sound";
    if (microphone_opened)
        return missing + ": recording the microphone only";
    if (desktop_opened)
        return missing + ": recording the desktop sound only";
    return missing + ": recording without sound";
}

// "Microphone “USB Mic” is not connected: recording the default microphone".
std::string device_gone_notice(const char *kind, const std::string &text, const char *what)
{
    return std::string(kind) + " \u201c" + text + "\u201d is not connected: recording the default " + what;
}

// A recording whose workers could not all be started is taken back whole.
void undo_start()
{
    log_message(LogLevel::error, "session", "Could not start the recording threads\n");
    end_capture();
    std::string path = current_recording_path();
    if (remove(path.c_str()) != 0)
        log_message(LogLevel::error, "session", "Error deleting file %s: %s\n", path.c_str(), strerror(errno));
    release_recording();
}

// Opens the inputs of the chosen sound, each started with the audio switch's
// state. One that cannot be opened (its init says why on standard error)
// stays null, and the recording goes on with the other, or with video only
// (the starts and switches fail only for null, which records nothing); the
// status line says what is missing. A chosen device that is not there is
// stood in for by the default one, and the status line says that too.
void open_sound_inputs(const StartPlan &plan)
{
    const SoundInput input = plan.audio_input;
    std::vector<std::string> notices;
    if (input != SoundInput::desktop) {
        DesktopSoundFailure why = DesktopSoundFailure::no_server;
        if (!plan.microphone_source.empty())
            microphone_source_ctx = sound_source_init(plan.microphone_source.c_str(), "Microphone", &why);
        if (!plan.microphone_source.empty() && !microphone_source_ctx && why != DesktopSoundFailure::no_server)
            notices.push_back(device_gone_notice("Microphone", plan.microphone_text, "microphone"));
        if (!microphone_source_ctx)
            audio_ctx = audio_init();
    }
    DesktopSoundFailure why = DesktopSoundFailure::no_server;
    listen_to_desktop_as_chosen(input, plan.output_source, &why);
    if (desktop_sound_ctx && control.desktop_source != plan.output_source)
        notices.push_back(device_gone_notice("Output", plan.output_text, "output"));
    const int capture = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->audio_button));
    audio_start(audio_ctx);
    audio_set_capture(audio_ctx, capture);
    for (DesktopSoundContext *source : {microphone_source_ctx, desktop_sound_ctx}) {
        desktop_sound_start(source);
        desktop_sound_set_capture(source, capture);
    }
    const bool microphone_opened = audio_ctx || microphone_source_ctx;
    // A desktop's microphone is reached through its sound server: when the
    // server is what is missing, that is what the user must know.
    bool no_server =
        desktop_sound_ctx == nullptr && input != SoundInput::microphone && why == DesktopSoundFailure::no_server;
    if (!microphone_opened && input == SoundInput::microphone)
        no_server = !desktop_sound_server_answers();
    const std::string missing = sound_notice(input, microphone_opened, desktop_sound_ctx != nullptr, no_server);
    if (!missing.empty())
        notices.push_back(missing);
    control.sound_notice.clear();
    for (const std::string &notice : notices)
        control.sound_notice += (control.sound_notice.empty() ? "" : "; ") + notice;
    show_recording_levels(input, microphone_opened, desktop_sound_ctx != nullptr, show_silence_change);
    count_silence(capture);
    if (!control.sound_notice.empty())
        log_message(LogLevel::warning, "session", "%s\n", control.sound_notice.c_str());
}

gboolean update_timed_stop(gpointer);

// The timed stop comes when the recorded length reaches the limit: the
// clock stands still in a pause, so none is armed while one lasts, and the
// resume arms it again.
void arm_timed_stop()
{
    control.timed_stop.reset();
    if (control.stop_after_ns <= 0 || control.clock.paused())
        return;
    const int64_t left_ns = control.stop_after_ns - (control.clock.recording_now_ns() - control.clock.origin_ns());
    const int64_t left_ms = std::max<int64_t>((left_ns + 999999) / 1000000, 0);
    control.timed_stop.reset(g_timeout_add(static_cast<guint>(left_ms), update_timed_stop, nullptr));
}

// Stops as the user's Stop does, save dialog and all. The screen worker has
// taken its last frame at the limit, whenever this runs.
gboolean update_timed_stop(gpointer)
{
    control.timed_stop.forget();  // removed by the return below
    if (control.phase != Phase::capturing)
        return G_SOURCE_REMOVE;
    if (control.clock.recording_now_ns() - control.clock.origin_ns() < control.stop_after_ns) {
        arm_timed_stop();
        return G_SOURCE_REMOVE;
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->record_button), FALSE);
    return G_SOURCE_REMOVE;
}

// Creates the recorder, the file and the sound inputs and starts the workers;
// `window` is the picked window, or 0 for an area of the screen. Returns
// false, with nothing left behind, when the start fails; `why` then says why.
bool start_capture(const StartPlan &plan, Window window, std::string &why)
{
    rec_ctx = recorder_init(window);
    if (!rec_ctx) {
        why = window ? "the picked window has gone" : "no connection to the X display";
        return false;
    }
    CaptureArea area = plan.area;
    if (!rec_ctx->is_window) {
        limit_to_screen(area, plan.screen);
        rec_ctx->x = area.x;
        rec_ctx->y = area.y;
        rec_ctx->monitor_name = plan.monitor;
    }
    rec_ctx->width = area.width & ~1;
    rec_ctx->height = area.height & ~1;
    // Fails only for a null recorder, and rec_ctx was checked above.
    recorder_start(rec_ctx);
    recorder_add_overlays(rec_ctx, plan.overlays);

    control.sound_worker.plan = sound_track_plan(plan.audio_input, plan.sound_tracks);
    std::vector<std::string> track_titles;
    for (const SoundTrack &track : control.sound_worker.plan.tracks)
        track_titles.emplace_back(track.title);
    EncoderError encoder_error;
    enc_ctx = encoder_init(plan.quality, rec_ctx->width, rec_ctx->height, plan.fps, kSoundTrackRate,
                           kSoundTrackChannels, plan.audio_codec, kAudioBitRate, &encoder_error, track_titles);
    if (!enc_ctx) {
        recorder_cleanup(rec_ctx);
        rec_ctx = nullptr;
        why = output_failure_reason(encoder_error);
        return false;
    }
    open_sound_inputs(plan);

    is_recording.store(1, std::memory_order_relaxed);
    recording_start_time = time(nullptr);
    control.phase = Phase::capturing;
    control.stop_after_ns = plan.stop_after_ms * 1000000;
    if (!start_workers(plan.fps)) {
        undo_start();
        why = "the capture threads could not be started";
        return false;
    }
    control.status_timeout = g_timeout_add_seconds(1, update_info_callback, nullptr);
    offer_pause(true);
    arm_timed_stop();
    gui_show_recording(gui, false, 0);
    // Until the first reading, which may take two seconds: the line may still
    // ask for a click, and the user must know from the start when sound is
    // missing.
    gui_update_info(gui, control.sound_notice.empty() ? kRecording : control.sound_notice.c_str());
    return true;
}

// The first frame follows at once: a window that must not be recorded is
// off the screen before it.
void launch_recording(const StartPlan &plan, Window window)
{
    if (plan.hide_window) {
        gui_withdraw_window(gui);
        control.window_withdrawn = true;
    }
    std::string why;
    if (!start_capture(plan, window, why)) {
        bring_back_window();
        refuse_start(could_not_start(why));
    }
}

void show_countdown(int seconds_left)
{
    char text[128];
    snprintf(text, sizeof text, "Recording starts in %d s \u2014 Stop or Escape cancels", seconds_left);
    gui_update_info(gui, text);
    gui_show_countdown(gui, seconds_left);
}

gboolean update_countdown_tick(gpointer)
{
    PendingCountdown &countdown = *control.pending_countdown;
    countdown.tick.forget();  // removed by the return below
    const int64_t left_ns = countdown.deadline_ns - monotonic_now_ns();
    if (left_ns <= 0) {
        const StartPlan plan = countdown.plan;
        const Window window = countdown.window;
        control.pending_countdown.reset();
        launch_recording(plan, window);
        return G_SOURCE_REMOVE;
    }
    const int64_t shown = (left_ns + kNanosPerSecond - 1) / kNanosPerSecond;
    show_countdown(static_cast<int>(shown));
    // Rounded up to the next millisecond, so that the tick is never early.
    const int64_t until_next_ns = left_ns - (shown - 1) * kNanosPerSecond;
    countdown.tick.reset(
        g_timeout_add(static_cast<guint>((until_next_ns + 999999) / 1000000), update_countdown_tick, nullptr));
    return G_SOURCE_REMOVE;
}

void begin_recording(const StartPlan &plan, Window window)
{
    if (plan.delay_seconds <= 0) {
        launch_recording(plan, window);
        return;
    }
    control.phase = Phase::counting_down;
    control.pending_countdown = std::make_unique<PendingCountdown>(plan, window);
    update_countdown_tick(nullptr);
}

// ---- the picks with the mouse: the window or the region to record ------------

// What the user is asked and told during a pick.
struct PickWords {
    const char *request;    // in the status line as the pick begins
    const char *prompt;     // on standard output once the pick holds the pointer
    const char *cancelled;  // Escape, or the toggle released
    const char *failed;     // the start of every other failure
};

constexpr PickWords kWindowPickWords{"Click the window to record…", "Please click on the window you wish to record...",
                                     "Window pick cancelled: nothing recorded", "Could not pick a window"};
constexpr PickWords kRegionPickWords{"Drag over the area to record…", "Please drag over the area you wish to record...",
                                     "Region pick cancelled: nothing recorded", "Could not pick a region"};

const PickWords &pick_words(RecordSource source)
{
    return source == SOURCE_REGION ? kRegionPickWords : kWindowPickWords;
}

std::string pick_failure(RecordSource source, PickState state)
{
    const PickWords &words = pick_words(source);
    switch (state) {
    case PickState::cancelled:
        return words.cancelled;
    case PickState::pointer_held:
        return std::string(words.failed) + ": the pointer is held by another program";
    default:
        return std::string(words.failed) + ": it closed before it could be read";
    }
}

std::unique_ptr<ScreenPick> begin_pick(RecordSource source, Display *display)
{
    if (source == SOURCE_REGION)
        return std::make_unique<RegionPick>(display);
    return std::make_unique<WindowPick>(display);
}

// What a decided pick records: the dragged rectangle of the screen (returns
// 0), or the picked window at its size (returns the window). The pick is of
// the kind begin_pick made for the plan's source.
Window apply_pick(const ScreenPick &pick, StartPlan &plan)
{
    if (plan.source == SOURCE_REGION) {
        const ScreenArea &region = static_cast<const RegionPick &>(pick).region();
        plan.area = {region.x, region.y, region.width, region.height};
        return 0;
    }
    const PickedWindow &picked = static_cast<const WindowPick &>(pick).picked();
    plan.area.width = picked.width;
    plan.area.height = picked.height;
    return picked.id;
}

// The pick has been decided: it ends (crosshair, grabs and outline gone)
// before the recording starts, so that its first frame shows neither.
void finish_pick()
{
    std::unique_ptr<PendingPick> pending = std::move(control.pending_pick);
    const PickState state = pending->pick->state();
    StartPlan plan = pending->plan;
    const Window window = state == PickState::picked ? apply_pick(*pending->pick, plan) : 0;
    pending.reset();
    control.phase = Phase::idle;
    if (state != PickState::picked) {
        refuse_start(pick_failure(plan.source, state));
        return;
    }
    begin_recording(plan, window);
}

gboolean update_pick_events(gint, GIOCondition, gpointer)
{
    if (control.pending_pick->pick->take_events() == PickState::waiting)
        return G_SOURCE_CONTINUE;
    control.pending_pick->source = 0;  // removed by the return below
    finish_pick();
    return G_SOURCE_REMOVE;
}

// Runs once the toggle's handler has returned and the window has been drawn
// with the request (redraws come before idles of this priority).
gboolean update_pick_idle(gpointer)
{
    PendingPick &pending = *control.pending_pick;
    pending.source = 0;
    pending.connection.reset(recorder_init(0));
    if (!pending.connection) {
        control.pending_pick.reset();
        refuse_start(could_not_start("no connection to the X display"));
        return G_SOURCE_REMOVE;
    }
    Display *display = pending.connection->display;
    pending.pick = begin_pick(pending.plan.source, display);
    // The request on standard output once the pointer can be taken.
    if (pending.pick->state() == PickState::waiting) {
        printf("%s\n", pick_words(pending.plan.source).prompt);
        fflush(stdout);
    }
    // Events that arrived with the grabs' replies are already inside Xlib, where
    // the watch on the connection does not see them.
    if (pending.pick->take_events() != PickState::waiting) {
        finish_pick();
        return G_SOURCE_REMOVE;
    }
    pending.source = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, update_pick_events, nullptr);
    return G_SOURCE_REMOVE;
}

// The window stays usable while the user picks: the pick takes its clicks
// and keys from a watch on its connection instead of blocking the main loop.
void ask_for_pick(const StartPlan &plan)
{
    gui_update_info(gui, pick_words(plan.source).request);
    control.phase = Phase::picking;
    control.pending_pick = std::make_unique<PendingPick>(plan);
    control.pending_pick->source = g_idle_add_full(G_PRIORITY_LOW, update_pick_idle, nullptr, nullptr);
}

// ---- the toggle's two branches -------------------------------------------------

StartPlan read_plan()
{
    StartPlan plan;
    plan.source = gui_get_record_source(gui);
    plan.quality = gui_get_quality(gui);
    plan.fps = gui_get_fps(gui);
    plan.audio_codec = gui_get_audio_codec(gui);
    plan.audio_input = gui_get_audio_input(gui);
    plan.sound_tracks = gui_get_sound_tracks(gui);
    plan.microphone_source = gui_get_microphone_source(gui);
    plan.microphone_text = gui_get_microphone_text(gui);
    plan.output_source = gui_get_output_source(gui);
    plan.output_text = gui_get_output_text(gui);
    plan.hide_window = gui_get_hide_window(gui);
    plan.delay_seconds = gui_get_delay_seconds(gui);
    plan.overlays = overlay_controls_read(gui->overlays);
    return plan;
}

// The monitor's rectangle replaces the area, preset or not. False, with `why`
// saying so, when no monitor of that name is connected and switched on: the
// user chose that one monitor, and nothing else may be recorded instead.
bool place_on_monitor(StartPlan &plan, std::string &why)
{
    g_autofree char *monitor = gui_get_monitor_name(gui);
    if (!monitor)
        return true;
    if (get_monitor_geometry(monitor, &plan.area.x, &plan.area.y, &plan.area.width, &plan.area.height) == 0) {
        plan.monitor = monitor;
        return true;
    }
    why = std::string("Monitor ") + monitor + " is no longer connected: nothing recorded";
    return false;
}

void start_recording(GtkToggleButton *button)
{
    if (control.phase != Phase::idle)
        return;
    // The recording opens the inputs itself, and measures them as it records.
    end_sound_check();
    gtk_button_set_label(GTK_BUTTON(button), "Stop Recording");
    StartPlan plan = read_plan();
    // What the window shows is what the recording runs with, until its file
    // has been dealt with.
    gui_hold_start_settings(gui, true);
    if (!gui_get_stop_after(gui, &plan.stop_after_ms)) {
        refuse_start(could_not_start("\u201cStop after\u201d takes a length in minutes, such as 2 or 1.5"));
        return;
    }
    g_autofree char *resolution = gui_get_resolution(gui);
    if (!read_screen_size(&plan.screen.width, &plan.screen.height)) {
        refuse_start(could_not_start("no connection to the X display"));
        return;
    }
    plan.area = plan.screen;
    apply_preset(resolution, plan.area);
    if (plan.source == SOURCE_WINDOW || plan.source == SOURCE_REGION) {
        ask_for_pick(plan);
        return;
    }
    std::string why;
    if (plan.source == SOURCE_MONITOR && !place_on_monitor(plan, why)) {
        refuse_start(why);
        return;
    }
    begin_recording(plan, 0);
}

void stop_recording(GtkToggleButton *button)
{
    gtk_button_set_label(GTK_BUTTON(button), "Start Recording");
    if (control.phase == Phase::picking) {
        const RecordSource source = control.pending_pick->plan.source;
        control.pending_pick.reset();
        refuse_start(pick_failure(source, PickState::cancelled));
        return;
    }
    if (control.phase == Phase::counting_down) {
        control.pending_countdown.reset();
        refuse_start("Countdown cancelled: nothing recorded");
        return;
    }
    if (control.phase != Phase::capturing)
        return;
    end_capture();
    // No new recording may start before this one's file has been dealt with.
    gtk_widget_set_sensitive(gui->record_button, FALSE);
    control.save_flow.ask_where_to_save(enc_ctx->filename, release_recording);
}

}  // namespace

gboolean update_info_callback(gpointer)
{
    if (!is_recording.load(std::memory_order_relaxed) || !enc_ctx) {
        control.status_timeout = 0;
        return G_SOURCE_REMOVE;
    }
    // A file that can no longer be written ends the recording as Stop does,
    // and what fit stays where it is.
    if (int err = encoder_write_error(enc_ctx)) {
        control.status_timeout = 0;  // removed by the return below
        stop_and_keep(strerror(err));
        return G_SOURCE_REMOVE;
    }
    const int lost_at = control.sound_worker.sound_lost_at.load();
    if (lost_at >= 0) {
        const std::string text =
            "Sound lost at " + minutes_and_seconds(lost_at) + " \u2014 recording goes on without sound";
        gui_update_info(gui, text.c_str());
        gui_show_recording(gui, control.clock.paused(), recorded_seconds());
        return G_SOURCE_CONTINUE;
    }
    show_elapsed();
    return G_SOURCE_CONTINUE;
}

void on_record_toggle(GtkToggleButton *button, gpointer)
{
    if (gtk_toggle_button_get_active(button))
        start_recording(button);
    else
        stop_recording(button);
}

void on_audio_toggle(GtkToggleButton *button, gpointer)
{
    gboolean active = gtk_toggle_button_get_active(button);
    // Each does nothing for an input that is not recorded.
    audio_set_capture(audio_ctx, active);
    desktop_sound_set_capture(microphone_source_ctx, active);
    desktop_sound_set_capture(desktop_sound_ctx, active);
    if (control.phase == Phase::capturing)
        count_silence(active && !control.clock.paused());
    gtk_button_set_label(GTK_BUTTON(button), active ? "Audio On" : "Audio Off");
}

void on_pause_toggle(GtkToggleButton *button, gpointer)
{
    if (control.phase != Phase::capturing)
        return;
    if (gtk_toggle_button_get_active(button))
        control.clock.pause();
    else
        control.clock.resume();
    count_silence(!control.clock.paused() && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->audio_button)));
    arm_timed_stop();
    show_elapsed();
}

gboolean on_window_key_press(GtkWidget *, GdkEventKey *event, gpointer)
{
    if (control.phase != Phase::counting_down || event->keyval != GDK_KEY_Escape)
        return FALSE;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->record_button), FALSE);
    return TRUE;
}

void on_audio_input_changed(GtkComboBox *, gpointer)
{
    // A running recording keeps its inputs; its release follows the choice.
    if (control.phase != Phase::idle)
        return;
    listen_to_desktop_as_chosen_now();
    follow_sound_choice(gui_get_audio_input(gui));
}

void on_volume_changed(GtkRange *, gpointer)
{
    sound_check_follow_volumes();
    control.sound_worker.volume_db[static_cast<int>(SoundInputKind::microphone)].store(
        gui_get_microphone_volume_db(gui), std::memory_order_relaxed);
    control.sound_worker.volume_db[static_cast<int>(SoundInputKind::desktop)].store(gui_get_desktop_volume_db(gui),
                                                                                    std::memory_order_relaxed);
}

void stop_listening_to_desktop()
{
    desktop_sound_cleanup(desktop_sound_ctx);
    desktop_sound_ctx = nullptr;
}

void keep_recording_at_exit()
{
    control.pending_pick.reset();
    control.pending_countdown.reset();
    if (!enc_ctx) {
        control.phase = Phase::idle;
        return;
    }
    if (control.save_flow.question_open())
        control.save_flow.close_question();
    else if (control.phase == Phase::capturing)
        end_capture();
    const std::string path = current_recording_path();
    printf("%s\n", path.c_str());
    fflush(stdout);
    // Standard output is seen by no one who started the program from the menu.
    notify_recording_kept(path);
    release_recording();
}

void keep_recording_after_display_loss()
{
    if (control.phase == Phase::capturing) {
        int finalized = finish_file();
        if (finalized == kEncoderKeptFragmented)
            log_message(LogLevel::warning, "session", "%s\n", kKeptAsRecorded);
        else if (finalized < 0)
            log_message(LogLevel::error, "session", "%s\n", finish_failure(finalized).c_str());
    }
    if (!enc_ctx) {
        log_message(LogLevel::error, "session", "Lost the connection to the X server\n");
        return;
    }
    std::string path = current_recording_path();
    printf("%s\n", path.c_str());
    fflush(stdout);
    log_message(LogLevel::error, "session", "Lost the connection to the X server: recording kept at %s\n",
                path.c_str());
}

void screen_worker_parks()
{
    control.screen_worker_parked.store(true, std::memory_order_release);
    g_idle_add(update_capture_connection_lost, nullptr);
}

const CaptureClock &recording_clock()
{
    return control.clock;
}
