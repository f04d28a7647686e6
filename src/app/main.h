#pragma once

// The program's entry point, and the one header that brings in all of the
// program: the modules, the globals, and the files of the recording, its
// workers, the save flow, the webcam preview and the run of the window.

#include "app_state.h"
#include "audio.h"
#include "encoder.h"
#include "gui.h"
#include "monitors.h"
#include "program.h"
#include "recorder.h"
#include "screen_worker.h"
#include "session.h"
#include "sound_worker.h"
#include "webcam.h"

void print_help(const char *program_name);
