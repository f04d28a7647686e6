#pragma once

#include <gtk/gtk.h>

#include <string>

#include "settings.h"
#include "sound_level.h"

struct GuiContext;

// The level meters of the sound inputs, one for each chosen input
// (Microphone, Desktop sound), with the "Test Sound" toggle beside them. Each
// meter is a level bar showing the peak, with the peak and RMS in dBFS in
// words beside it; screen readers find it as a level bar named after its
// input ("Microphone level"), whose description is those words.

// The band of meters, for the window's layout; sets `sound_test_button` and
// `sound_meters` of `gui`.
GtkWidget *gui_new_sound_meters(GuiContext *gui);

// The meters shown: those of the inputs that `input` records.
void gui_show_sound_inputs(GuiContext *gui, SoundInput input);

// What one input's meter shows (`input` is SoundInput::microphone or
// ::desktop).
enum class MeterState {
    idle,         // nothing is measured
    unavailable,  // chosen, but it could not be opened
    measuring,    // the level it has now
};
void gui_show_sound_level(GuiContext *gui, SoundInput input, MeterState state, const SoundLevel &level = {});

// "−6.0 dB peak, −9.0 dB RMS", "Silent": a measured level in words.
std::string gui_sound_level_text(const SoundLevel &level);
