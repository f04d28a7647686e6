/*
 * Gathers the GTK, pthread and application headers behind one include, and declares the
 * command-line help printer.
 */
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
#include "recording.h"
#include "screen_worker.h"
#include "webcam.h"

void print_help(const char *program_name);

