#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "settings.h"

struct GuiContext;

// The controls of the sound beyond its input: the devices and the tracks of
// the file, read at the start, and each input's volume in the mix, which
// stays live while a recording runs. The fields do not own their widgets.
struct SoundControls {
    GtkWidget *microphone_combo;   // "Microphone": the sound server's sources, "Default" first
    GtkWidget *output_combo;       // "Desktop output": the output whose monitor is recorded
    GtkWidget *tracks_combo;       // "Tracks": Mixed, Separate, Both
    GtkWidget *microphone_volume;  // in dB, as the mix takes the microphone
    GtkWidget *desktop_volume;     // in dB, as the mix takes the desktop sound
};

// Builds the controls into `grid` from `row` on, across its four columns, and
// returns the first row below them.
int gui_attach_sound_controls(GuiContext *gui, GtkWidget *grid, int row);

// A device the user can choose: the server's name of the source that records
// it, and its description.
struct SoundDeviceChoice {
    std::string source;
    std::string text;
};

// The devices offered, in their order, after "Default" and "Default output".
// A chosen device that is no longer offered stays chosen, shown as not
// connected, until the user chooses another: the start then records the
// default instead, and says so.
void gui_show_sound_devices(GuiContext *gui, const std::vector<SoundDeviceChoice> &microphones,
                            const std::vector<SoundDeviceChoice> &outputs);

// The chosen devices' sources, each "" for the default one.
std::string gui_get_microphone_source(GuiContext *gui);
std::string gui_get_output_source(GuiContext *gui);
// Their texts as the lists show them, without "(not connected)".
std::string gui_get_microphone_text(GuiContext *gui);
std::string gui_get_output_text(GuiContext *gui);

// The devices and the tracks are held while a recording runs; the volumes are not.
void gui_hold_sound_settings(GuiContext *gui, bool held);

SoundTracks gui_get_sound_tracks(GuiContext *gui);
// 0 (as captured) without a window.
double gui_get_microphone_volume_db(GuiContext *gui);
double gui_get_desktop_volume_db(GuiContext *gui);
