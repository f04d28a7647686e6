#pragma once

#include <gtk/gtk.h>

#include <string>

#include "settings.h"

struct SoundMeters;

// The level meters of the chosen sound inputs, refreshed about 20 times a
// second on the main thread from what the reading worker measured: during a
// recording from its sound worker, before it from the sound check, which
// opens the chosen inputs while the "Test Sound" toggle is pressed and
// records nothing. During a recording an input that gives no sound above
// kSoundThresholdDb for 10 s gets a notice in the status line, gone as soon
// as sound comes. Main thread only.

// "toggled" of the Test Sound toggle: pressed in starts the sound check,
// released ends it.
void on_sound_test_toggle(GtkToggleButton *button, gpointer data);

// Ends the sound check, if one runs, and releases its toggle: before a
// recording opens the inputs, and at the end of the program.
void end_sound_check();

// The Audio Input list's choice while no recording runs: the meters shown
// follow it, and a sound check under way opens the inputs of the new choice.
void follow_sound_choice(SoundInput input);

// The volumes set in the window: a sound check under way takes them from now on.
void sound_check_follow_volumes();

// The meters that the recording's sound worker fills.
SoundMeters &recording_meters();

// The meters show the recording's inputs from now on: those opened measured,
// a chosen one that could not be opened as such. `silence_changed` runs
// whenever the silence notice changes.
void show_recording_levels(SoundInput input, bool microphone_opened, bool desktop_opened, void (*silence_changed)());
// The recording is over: the meters rest, and silence is no longer watched.
void stop_showing_levels();

// While `counting` (the recording runs, not paused, with its audio switch
// on) silence counts from now on; otherwise not at all, and no notice shows.
void count_silence(bool counting);

// The status line's notice of inputs that have given no sound for 10 s
// ("No sound from the microphone for 10 s"); empty when all give sound.
std::string silence_notice();
