#pragma once

#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <ctime>

#include "app_state.h"
#include "audio.h"
#include "audio_worker.h"
#include "encoder.h"
#include "gui.h"
#include "monitors.h"
#include "recorder.h"
#include "screen_worker.h"

void print_help(const char *program_name);

void on_record_toggle(GtkToggleButton *button, gpointer data);
void on_camera_toggle(GtkToggleButton *button, gpointer data);
void on_audio_toggle(GtkToggleButton *button, gpointer data);

gboolean update_info_callback(gpointer data);

// One webcam frame on its way from the webcam worker to the main thread.
struct PreviewUpdate {
    GtkImage *image;    // not owned
    GdkPixbuf *pixbuf;  // one reference, owned
};

// Where the webcam worker reads its frames: an FFmpeg input format, its URL and
// optional extra input options ("key=value:key=value"). The program always reads
// the first camera; tests point it at a synthetic source.
struct WebcamSource {
    const char *format;
    const char *url;
    const char *options;
};
extern WebcamSource webcam_source;

void *webcam_thread_func(void *arg);
gboolean update_preview_idle(gpointer data);
