#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "overlay_controls.h"
#include "settings.h"
#include "sound_controls.h"

struct MeterBand;
class TrayIndicator;

// The control window's widgets. The fields do not own their widgets: every one
// belongs to the window's tree and dies with it. `window` becomes null once the
// window has been destroyed.
struct GuiContext {
    GtkWidget *window;
    GtkWidget *record_button;
    GtkWidget *pause_button;  // pauses the running recording; insensitive while none runs
    GtkWidget *camera_button;
    GtkWidget *audio_button;
    GtkWidget *source_combo;
    GtkWidget *quality_combo;
    GtkWidget *resolution_combo;
    GtkWidget *audio_codec_combo;
    GtkWidget *fps_spin;
    GtkWidget *webcam_resolution_combo;
    GtkWidget *info_label;
    GtkWidget *preview_image;
    GtkWidget *audio_input_combo;
    GtkWidget *open_folder_button;  // beside the status line while it tells where a recording was kept
    GtkWidget *hide_check;          // "Hide window while recording"
    GtkWidget *delay_combo;         // seconds before the recording starts
    GtkWidget *stop_after_combo;    // the recorded length at which it stops; an entry takes any
    GtkWidget *sound_test_button;   // "Test Sound": the chosen inputs' levels without recording
    MeterBand *sound_meters;        // the level meters (sound_meters.h); dies with the window
    TrayIndicator *indicator;       // borrowed from its owner while it lives; null without one
    SoundControls sound;            // the tracks and the volumes
    OverlayControls overlays;       // what the recording draws besides the screen
};

GuiContext *gui_init(void);
void gui_cleanup(GuiContext *gui);

// The window's CSS theme, formatted into a fresh buffer owned by the caller
// (release with g_free); null when the buffer cannot be allocated.
char *gui_format_theme(void);

// Appends the name of every connected, switched-on XRandR output to the source list.
void gui_populate_source_combo(GuiContext *gui);

// Readers of the controls. Text results are g_malloc'ed copies owned by the
// caller (release with g_free); null means absent.
RecordSource gui_get_record_source(GuiContext *gui);
EncodingQuality gui_get_quality(GuiContext *gui);
char *gui_get_resolution(GuiContext *gui);
char *gui_get_monitor_name(GuiContext *gui);
AudioCodecKind gui_get_audio_codec(GuiContext *gui);
int gui_get_fps(GuiContext *gui);
char *gui_get_webcam_resolution(GuiContext *gui);
SoundInput gui_get_audio_input(GuiContext *gui);
bool gui_get_hide_window(GuiContext *gui);
int gui_get_delay_seconds(GuiContext *gui);  // 0: no delay

// The "Stop after" text as a recorded length in milliseconds: "Off" or nothing
// gives 0 (no timed stop); a number of minutes, whole or with a fraction
// ("2", "1.5", "2,5", "10 min"), gives its length. False for any other text,
// and for a length under a second or over a day.
bool gui_parse_stop_after(const char *text, int64_t *ms);
bool gui_get_stop_after(GuiContext *gui, int64_t *ms);

// What the title, the Pause toggle and the tray indicator say of the
// recording; `seconds` is the recorded time, or for a countdown the whole
// seconds left.
enum class RecordingLook { idle, counting_down, recording, paused, saving };
struct RecordingShown {
    RecordingLook look = RecordingLook::idle;
    int seconds = 0;
};

// "Recording 0:12 — Vireskal", "Paused 0:12 — Vireskal", "Starting in 3 —
// Vireskal", and "Vireskal" at rest and while the file waits for its answer.
std::string gui_recording_title(const RecordingShown &shown);
// "0:12", "1:02:03": a recorded time as a clock shows it.
std::string gui_clock_text(int seconds);

// Takes the window off the screen for a recording that must not show it, and
// returns once neither it nor a frame the window manager drew around it is
// left there. Brings it back, raised and focused.
void gui_withdraw_window(GuiContext *gui);
void gui_bring_back_window(GuiContext *gui);

// Replaces the status line; the "Open Folder" action goes with the text it came with.
void gui_update_info(GuiContext *gui, const char *text);
// The status line telling where a recording now is, with an "Open Folder"
// action that shows the file at `path` in the file manager.
void gui_update_info_with_file(GuiContext *gui, const char *text, const char *path);
void gui_update_preview(GuiContext *gui, GdkPixbuf *pixbuf);

// The settings a recording reads at its start can be changed, or are held
// (insensitive, showing the values the recording runs with).
void gui_hold_start_settings(GuiContext *gui, bool held);

// The title and the Pause toggle's label tell a running recording's state and
// length, for the taskbar and window switcher, in which the window is listed
// while it runs; at rest the title is the program's name and the window keeps
// out of the taskbar.
void gui_show_recording(GuiContext *gui, bool paused, int seconds);
void gui_show_at_rest(GuiContext *gui);
// The seconds left before a delayed start.
void gui_show_countdown(GuiContext *gui, int seconds_left);
// The stopped recording's file waits for the save answer: at rest, but no
// new recording can start yet.
void gui_show_saving(GuiContext *gui);

// Whether the user has minimized the control window (false once it is gone).
bool gui_window_minimized(GuiContext *gui);

// A caption for a control: its mnemonic moves the focus to the control, and
// screen readers name the control by it, without its colon. `tooltip` may be
// null.
GtkWidget *gui_new_caption(const char *mnemonic_text, const char *tooltip, GtkWidget *control);
// A control in `grid` with its caption (gui_new_caption) in the cell to its left.
void gui_attach_captioned(GtkWidget *grid, const char *caption, const char *tooltip, GtkWidget *control, int column,
                          int row);
