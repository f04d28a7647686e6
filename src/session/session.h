#pragma once

#include <gtk/gtk.h>

#include "capture_clock.h"

// One recording, from the press of the record toggle to the release of its
// objects: the start (settings, capture area, for a window the pick, recorder,
// encoder, audio device, the two capture workers), the stop (the workers
// ended, the file finished and handed to the save flow), the status line once
// a second while it runs, pauses, the stop by itself when the file can no longer be
// written or the recorder's connection closes (the file is kept, without the
// save dialog), and the audio switch. Main thread only, but for
// screen_worker_parks.

// "toggled" of the record toggle: pressed in starts a recording, released
// stops it. With the source "Window" the start asks the user to click the
// window and waits for the click without blocking the window; Escape, or the
// toggle released meanwhile, cancels the pick. A start that records nothing
// (it fails, the pick is cancelled or fails, the chosen monitor is gone) says
// why in the status line and releases the toggle with the label "Start
// Recording", without running the stop branch.
void on_record_toggle(GtkToggleButton *button, gpointer data);

// "toggled" of the audio toggle: switches capture of the running recording
// on or off, and sets the label.
void on_audio_toggle(GtkToggleButton *button, gpointer data);

// "changed" of the Audio Input and Desktop output lists (and once when the
// window opens): while the desktop's sound is chosen and no recording runs,
// the chosen output's monitor is kept open, holding the last seconds of sound, so that the next
// recording has what is heard from its first frame on.
void on_audio_input_changed(GtkComboBox *combo, gpointer data);

// "value-changed" of either volume: the mix of a running recording takes it
// from its next block on; the start takes both as they stand.
void on_volume_changed(GtkRange *range, gpointer data);

// The end of the program: the output's monitor is closed.
void stop_listening_to_desktop();

// "toggled" of the Pause toggle, which is usable only while the workers run:
// pressed in pauses the recording, released resumes it; the paused stretch is
// cut from both tracks. The status line says "Paused" meanwhile.
void on_pause_toggle(GtkToggleButton *button, gpointer data);

// "key-press-event" of the control window: Escape cancels a countdown to the
// start, as Stop does.
gboolean on_window_key_press(GtkWidget *window, GdkEventKey *event, gpointer data);

// The status timeout: elapsed seconds, file size and name in the status line
// (and that there is no microphone, when none opened); ends itself once no
// recording runs.
gboolean update_info_callback(gpointer data);

// The program is ending (window closed, or a termination signal) with a
// recording running or waiting for its save answer: finishes the file, keeps
// it under its name, prints its path on standard output and releases the
// recording. Nothing happens when no recording exists.
void keep_recording_at_exit();

// The connection to the X server has broken and the process is about to end:
// finishes a running recording's file, prints the path of a recording's file
// on standard output and says on standard error what happened. Touches
// neither the toolkit nor any X connection (display_loss.h).
void keep_recording_after_display_loss();

// The screen worker met a break of its connection and is about to park for
// good inside Xlib (display_loss.h): the stop no longer waits for it, and the
// main thread is told. Runs on the screen worker.
void screen_worker_parks();

// The clock of the running recording, or of the last one: its origin, pauses
// and stop as the workers saw them. Main thread.
const CaptureClock &recording_clock();
