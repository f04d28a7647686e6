#pragma once

#include <gtk/gtk.h>

#include "settings.h"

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

// Whether the user has minimized the control window (false once it is gone).
bool gui_window_minimized(GuiContext *gui);

// A caption for a control: its mnemonic moves the focus to the control, and
// screen readers name the control by it, without its colon. `tooltip` may be
// null.
GtkWidget *gui_new_caption(const char *mnemonic_text, const char *tooltip, GtkWidget *control);
