#pragma once

#include <gtk/gtk.h>

#include "settings.h"

struct GuiContext;

// The controls of the sound beyond its input: the tracks of the file, read at
// the start, and each input's volume in the mix, which stays live while a
// recording runs. The fields do not own their widgets.
struct SoundControls {
    GtkWidget *tracks_combo;       // "Tracks": Mixed, Separate, Both
    GtkWidget *microphone_volume;  // in dB, as the mix takes the microphone
    GtkWidget *desktop_volume;     // in dB, as the mix takes the desktop sound
};

// Builds the controls into `grid` from `row` on, across its four columns, and
// returns the first row below them.
int gui_attach_sound_controls(GuiContext *gui, GtkWidget *grid, int row);

// The tracks control is held while a recording runs; the volumes are not.
void gui_hold_sound_settings(GuiContext *gui, bool held);

SoundTracks gui_get_sound_tracks(GuiContext *gui);
// 0 (as captured) without a window.
double gui_get_microphone_volume_db(GuiContext *gui);
double gui_get_desktop_volume_db(GuiContext *gui);
