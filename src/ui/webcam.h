#pragma once

#include <gtk/gtk.h>

// The webcam preview: the worker that reads and decodes the webcam, the hand-off
// of its pictures to the main thread, and the camera toggle that starts and
// stops it. A recording that draws the camera takes the same pictures through
// the camera feed (camera_feed.h).

// Where the webcam worker reads its frames: an FFmpeg input format, its URL and
// optional extra input options ("key=value:key=value").
struct WebcamSource {
    const char *format;
    const char *url;
    const char *options;
};

// The webcam the worker reads: the first one. Defined alone in
// webcam_device.cpp, so that a test can link a source of its own in its place
// while the program has no way to change it.
WebcamSource webcam_device_source();

// One webcam frame on its way from the webcam worker to the main thread. The
// image is held too: the window may be destroyed before the frame arrives.
struct PreviewUpdate {
    GtkImage *image;    // one reference, owned
    GdkPixbuf *pixbuf;  // one reference, owned
};

// Start routine of the webcam worker; the argument is the webcam size text of
// the control window (g_malloc'ed, the worker frees it). Returns null.
void *webcam_thread_func(void *arg);

// Shows one PreviewUpdate scaled to the image while the preview runs, then
// releases it. Main thread, as a GLib idle callback.
gboolean update_preview_idle(gpointer data);

// The "toggled" handler of the camera toggle: starts or stops the preview.
void on_camera_toggle(GtkToggleButton *button, gpointer data);

// Stops the webcam worker, if one was started, and reaps it. Touches no widget,
// so that it can run after the window is gone. Main thread.
void stop_webcam_worker();
