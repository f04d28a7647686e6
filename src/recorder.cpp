/*
 * Implements the recorder calls without capturing: recorder_init yields null, so start_recording
 * resets its button before any encoder or worker exists.
 */
#include "recorder.h"

RecorderContext *recorder_init(Window) { return nullptr; }
int recorder_start(RecorderContext *) { return -1; }
int recorder_stop(RecorderContext *) { return -1; }
void recorder_cleanup(RecorderContext *) {}
unsigned char *recorder_capture_frame(RecorderContext *, int *) { return nullptr; }
int recorder_update_window_geometry(RecorderContext *) { return -1; }
// Writes no outputs, so the caller's initial values stand.
void recorder_select_window(Display *, Window *, int *, int *, int *, int *) {}
void recorder_install_error_handler(void) {}
