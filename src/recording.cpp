#include "recording.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app_state.h"
#include "audio.h"
#include "audio_worker.h"
#include "capture_clock.h"
#include "encoder.h"
#include "failure_reports.h"
#include "gui.h"
#include "monitors.h"
#include "paths.h"
#include "recorder.h"
#include "save_flow.h"
#include "screen_worker.h"

namespace {

// The capture device's format, and what the audio encoder is asked for.
constexpr int kAudioSampleRate = 44100;
constexpr int kAudioChannels = 2;
constexpr int kAudioBitRate = 64000;

// State of the recording that only the main thread touches.
struct RecordingControl {
    bool screen_worker_started = false;
    bool audio_worker_started = false;
    guint status_timeout = 0;
};
RecordingControl control;

struct CaptureArea {
    int x = 0, y = 0, width = 0, height = 0;
};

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
    recorder_select_window(rec_ctx->display, &picked, &rec_ctx->x, &rec_ctx->y, &area.width, &area.height);
    recorder_cleanup(rec_ctx);
    rec_ctx = recorder_init(picked);
    return rec_ctx;
}

RecorderContext *create_recorder(RecordSource source, CaptureArea &area)
{
    if (source == SOURCE_WINDOW)
        return create_window_recorder(area);
    if (source == SOURCE_MONITOR) {
        // A monitor no longer there leaves the area as it is: the screen, or
        // the preset's part of it.
        g_autofree char *monitor = gui_get_monitor_name(gui);
        if (monitor)
            get_monitor_geometry(monitor, &area.x, &area.y, &area.width, &area.height);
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
    area.width = std::min(area.width, screen.width - area.x);
    area.height = std::min(area.height, screen.height - area.y);
}

std::string current_recording_path()
{
    return recording_path(enc_ctx->filename);
}

// Reports a failure of the running recording on standard error and, while the
// window exists, in the status line (the widgets die with the window).
void report_failure(const std::string &text)
{
    fprintf(stderr, "%s\n", text.c_str());
    if (gui && gui->window)
        gui_update_info(gui, text.c_str());
}

// Ends both workers and writes the file's trailer.
void end_capture()
{
    mark_capture_stop();
    is_recording.store(0, std::memory_order_relaxed);
    if (control.status_timeout) {
        g_source_remove(control.status_timeout);
        control.status_timeout = 0;
    }
    // Both stops only clear a flag and fail only for null; a null audio device
    // is a recording without sound.
    recorder_stop(rec_ctx);
    // Each worker is joined once, by its creator, and never detached: the joins
    // cannot fail. The audio worker learns where the video ended once the
    // screen worker is done, and reads on until its track reaches that
    // instant; the device is stopped only after it.
    if (control.screen_worker_started)
        pthread_join(record_thread, nullptr);
    set_capture_end(enc_ctx ? enc_ctx->frame_count : 0);
    if (control.audio_worker_started)
        pthread_join(audio_thread, nullptr);
    audio_stop(audio_ctx);
    control.screen_worker_started = control.audio_worker_started = false;
    // The file is still handed on: what was written before the failure may be
    // worth keeping, and the user decides.
    int finalized = encoder_finalize(enc_ctx);
    if (finalized < 0)
        report_failure("Error finishing the recording: " + av_error_text(finalized));
}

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

bool start_workers(int fps)
{
    set_capture_origin(fps);
    control.screen_worker_started =
        pthread_create(&record_thread, nullptr, record_thread_func, screen_worker_argument(fps)) == 0;
    if (control.screen_worker_started)
        control.audio_worker_started = pthread_create(&audio_thread, nullptr, audio_thread_func, nullptr) == 0;
    return control.screen_worker_started && control.audio_worker_started;
}

// A recording whose workers could not all be started is taken back whole.
void undo_start()
{
    fprintf(stderr, "Could not start the recording threads\n");
    end_capture();
    std::string path = current_recording_path();
    if (remove(path.c_str()) != 0)
        fprintf(stderr, "Error deleting file %s: %s\n", path.c_str(), strerror(errno));
    release_recording();
}

void fail_start(GtkToggleButton *button)
{
    gtk_button_set_label(GTK_BUTTON(button), "Start Recording");
}

void start_recording(GtkToggleButton *button)
{
    gtk_button_set_label(GTK_BUTTON(button), "Stop Recording");
    RecordSource source = gui_get_record_source(gui);
    EncodingQuality quality = gui_get_quality(gui);
    g_autofree char *resolution = gui_get_resolution(gui);

    CaptureArea screen;
    if (!read_screen_size(&screen.width, &screen.height)) {
        fail_start(button);
        return;
    }
    CaptureArea area = screen;
    apply_preset(resolution, area);
    if (!create_recorder(source, area)) {
        fail_start(button);
        return;
    }
    if (!rec_ctx->is_window)
        limit_to_screen(area, screen);
    rec_ctx->width = area.width & ~1;
    rec_ctx->height = area.height & ~1;
    // Fails only for a null recorder, and rec_ctx was checked above.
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
    // Null when no capture device opens (audio_init says why): the recording
    // then carries video only, and audio_start and audio_set_capture, which
    // fail only for null, have nothing to do.
    audio_ctx = audio_init();
    audio_start(audio_ctx);
    audio_set_capture(audio_ctx, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->audio_button)));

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
    if (!enc_ctx || save_question_open())
        return;  // released after a failed start: nothing runs
    end_capture();
    // No new recording may start before this one's file has been dealt with.
    gtk_widget_set_sensitive(gui->record_button, FALSE);
    ask_where_to_save(enc_ctx->filename, release_recording);
}

}  // namespace

gboolean update_info_callback(gpointer)
{
    if (!is_recording.load(std::memory_order_relaxed) || !enc_ctx) {
        control.status_timeout = 0;
        return G_SOURCE_REMOVE;
    }
    // A file that can no longer be written ends the recording as Stop does.
    if (int err = encoder_write_error(enc_ctx)) {
        control.status_timeout = 0;
        std::string kept = current_recording_path();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->record_button), FALSE);
        gui_update_info(gui, (std::string("Recording stopped: ") + strerror(err) + " \u2014 kept " + kept).c_str());
        return G_SOURCE_REMOVE;
    }
    const int lost_at = audio_worker_sound_lost_at();
    if (lost_at >= 0) {
        char text[128];
        snprintf(text, sizeof text, "Sound lost at %d:%02d \u2014 recording goes on without sound", lost_at / 60,
                 lost_at % 60);
        gui_update_info(gui, text);
        return G_SOURCE_CONTINUE;
    }
    int elapsed = static_cast<int>(difftime(time(nullptr), recording_start_time));
    struct stat file;
    long size = 0;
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

void on_audio_toggle(GtkToggleButton *button, gpointer)
{
    gboolean active = gtk_toggle_button_get_active(button);
    if (audio_ctx)
        audio_set_capture(audio_ctx, active);
    gtk_button_set_label(GTK_BUTTON(button), active ? "Audio On" : "Audio Off");
}

void keep_recording_at_exit()
{
    if (!enc_ctx)
        return;
    if (save_question_open())
        close_save_question();
    else
        end_capture();
    printf("%s\n", current_recording_path().c_str());
    fflush(stdout);
    release_recording();
}
