#pragma once

#include <gtk/gtk.h>

#include "overlay_settings.h"

// The controls of what a recording draws into its frames besides the screen.
// The widgets belong to the window's tree.
struct OverlayControls {
    GtkWidget *camera_check;  // "Camera in recording"
    GtkWidget *corner_combo;  // the camera's corner
    GtkWidget *share_combo;   // the camera's share of the frame's width
    GtkWidget *clicks_check;  // "Show clicks"
    GtkWidget *keys_check;    // "Show keys"
};

// The controls, in the grid's four columns from `row` on, captions in the
// caption columns; `controls` gets their widgets. Returns the first row
// after them.
int overlay_controls_attach(GtkGrid *grid, int row, OverlayControls *controls);
// What they say now; the settings at start for controls that are not there.
OverlaySettings overlay_controls_read(const OverlayControls &controls);
// Held during a recording: insensitive, showing what it runs with.
void overlay_controls_hold(const OverlayControls &controls, bool held);
