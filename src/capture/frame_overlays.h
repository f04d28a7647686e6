#pragma once

// What a recording draws into its frames over the screen and under the
// pointer: the webcam's picture in a corner, clicks and keys.

#include <atomic>
#include <cstdint>
#include <memory>

#include "overlay_settings.h"
#include "pointer.h"

struct CameraPicture;
class CameraFeed;
class InputOverlay;

// A rectangle of a frame: columns x to x + width, rows y to y + height.
struct FrameRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The width of the camera's picture in a frame `frame_width` pixels wide.
int camera_overlay_width(int frame_width, int share_percent);
// Where a picture of `width` x `height` goes in the frame's corner, inside
// a margin that keeps its border off the frame's edge.
FrameRect camera_overlay_place(int frame_width, int frame_height, OverlayCorner corner, int width, int height);
// The picture copied to `place` with a thin border around it, both cut at
// the area's edges; whether any of it lay inside.
bool draw_camera_picture(const CameraPicture &picture, const FrameRect &place, const FrameArea &area);

class FrameOverlays {
public:
    // For frames `frame_width` x `frame_height`, pictures taken from `feed`,
    // clicks and keys from the recording's connection (none without one).
    FrameOverlays(const OverlaySettings &settings, int frame_width, int frame_height, CameraFeed &feed,
                  Display *display = nullptr, Window root = None);
    ~FrameOverlays();
    FrameOverlays(const FrameOverlays &) = delete;
    FrameOverlays &operator=(const FrameOverlays &) = delete;

    // Draws into the whole frame `area` of a grab made at `grab_ns`, whose
    // pixels show the root as `place` says; whether anything was drawn.
    bool draw(const FrameArea &area, const PointerPlace &place, int64_t grab_ns);

    // What the status line tells of the overlays, or null. Any thread.
    const char *notice() const;

private:
    bool draw_camera(const FrameArea &area, int64_t grab_ns);

    OverlaySettings settings_;
    int frame_width_, frame_height_;
    CameraFeed &feed_;
    std::unique_ptr<InputOverlay> input_;  // null without clicks or keys
    int64_t first_grab_ns_ = 0;            // of the recording, 0 before it
    // --- written by the screen worker, read by the main thread
    std::atomic<bool> camera_missing_{false};
};
