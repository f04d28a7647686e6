#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>

#include "frame_convert.h"

struct OverlaySettings;

struct RecorderGrabber;

// What keeps the recorder from grabbing its source as it was when the
// recording began, as far as the last grab found.
enum class SourceTrouble {
    none,
    screen_shrunk,  // the screen no longer covers the whole area: black beyond it
    grab_failed,    // the server refused the grab: the last picture again
    window_hidden,  // the recorded window is unmapped or minimized: its last picture again
    window_closed,  // the recorded window has been destroyed: no picture any more
    monitor_gone,   // the recorded monitor is switched off or unplugged: no picture any more
};

// The trouble ends the source for good: nothing more will be grabbed.
inline bool source_gone(SourceTrouble trouble)
{
    return trouble == SourceTrouble::window_closed || trouble == SourceTrouble::monitor_gone;
}

// The X11 screen grabber of one recording, on a connection of its own.
struct RecorderContext {
    Display *display;               // own connection to the default display
    Window root;                    // root window of the default screen
    Window target_window;           // recorded window in window mode, else 0
    int screen;                     // default screen number
    int x, y;                       // capture origin (root mode); window position (window mode)
    int width, height;              // size of the grabbed rectangle
    std::atomic<int> is_capturing;  // frames are produced only while set
    int is_window;                  // 1 in window mode
    // Size of every window-mode frame: the width and height the record held
    // when recorder_start began the capture. The window may be resized while
    // it is recorded, but the encoder's frame size cannot change.
    int frame_width, frame_height;
    int draw_pointer;  // 1 (the default): the mouse pointer is drawn into every frame
    // Root mode: the monitor whose rectangle is recorded, empty for any other
    // area. Set before recorder_start; a recording of it ends when it goes.
    std::string monitor_name;
    // Of the last grab and geometry refresh; the grabbing thread's.
    SourceTrouble trouble;
    int screen_width, screen_height;  // the screen as the last grab found it
    RecorderGrabber *grabber;         // pixel format and shared-memory transport, private
};

RecorderContext *recorder_init(Window window);
int recorder_start(RecorderContext *ctx);
int recorder_stop(RecorderContext *ctx);
void recorder_cleanup(RecorderContext *ctx);
// Grabs a frame of the recorded area, with the pointer drawn in, without
// making a buffer for it: `picture` is set to the frame in the
// recorder's own memory, valid until the next grab or recorder_cleanup. It is
// the server's image itself when that covers the frame and holds 32-bit
// TrueColor pixels 0xRRGGBB in little-endian byte order (Bgrx32); otherwise
// a buffer of the recorder's, kept from grab to grab, holds the frame in
// that layout, or in Rgb24 for any other pixel format. Returns false, with
// nothing grabbed, before recorder_start and after recorder_stop.
//
// `trouble` then says what the grab met. Where the screen no longer covers
// the area, the part it does cover is grabbed and the rest is black. Where
// the window is hidden or the server refuses the grab, the last picture is
// handed out again, unchanged, until a grab succeeds (false before the
// first). Once the window or the monitor has gone, false without a request.
// Each kind of failure is reported on standard error once per recorder, not
// at every frame: "Failed to capture screen image" and "Failed to update
// window attributes for dynamic tracking".
bool recorder_grab_picture(RecorderContext *ctx, PackedPicture *picture);
// Window mode: reads the window's position, size and whether it is viewable.
// -1 when the window cannot be read; a window that no longer exists sets
// `trouble` to window_closed.
int recorder_update_window_geometry(RecorderContext *ctx);

// From the next grab on, every frame carries the overlays the settings ask
// for, drawn over the screen and under the pointer. Call after recorder_start
// and before the first grab.
void recorder_add_overlays(RecorderContext *ctx, const OverlaySettings &settings);
// What the status line tells of the overlays, or null. Any thread.
const char *recorder_overlay_notice(const RecorderContext *ctx);

// Installs, once, an X error handler that keeps protocol errors on the
// recorder's own connections from ending the process; errors on any other
// connection go on to the handler that was installed before. Call on the main
// thread after gtk_init.
void recorder_install_error_handler(void);
