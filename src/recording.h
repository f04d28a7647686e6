#pragma once

#include <gtk/gtk.h>

// One recording, from the press of the record toggle to the release of its
// objects: the start (settings, capture area, recorder, encoder, audio device,
// the two capture workers), the stop (the workers ended, the file finished and
// handed to the save flow), the status line once a second while it runs, and
// the audio switch. Main thread only.

// "toggled" of the record toggle: pressed in starts a recording, released
// stops it. A start that fails leaves the toggle pressed with the label
// "Start Recording"; the release that follows finds nothing to stop.
void on_record_toggle(GtkToggleButton *button, gpointer data);

// "toggled" of the audio toggle: switches capture of the running recording
// on or off, and sets the label.
void on_audio_toggle(GtkToggleButton *button, gpointer data);

// The status timeout: elapsed seconds, file size and name in the status line;
// ends itself once no recording runs.
gboolean update_info_callback(gpointer data);

// The program is ending (window closed, or a termination signal) with a
// recording running or waiting for its save answer: finishes the file, keeps
// it under its name, prints its path on standard output and releases the
// recording. Nothing happens when no recording exists.
void keep_recording_at_exit();
