#pragma once

// What a recording draws into its frames besides the screen, as the control
// window's overlay controls report it at the start.

enum class OverlayCorner { top_left, top_right, bottom_left, bottom_right };

// The shares of the frame's width the camera's picture may take, in percent.
inline constexpr int kCameraShares[] = {15, 25, 35};

struct OverlaySettings {
    bool camera = false;  // the webcam's picture in a corner of every frame
    OverlayCorner camera_corner = OverlayCorner::bottom_right;
    int camera_share = 25;  // percent of the frame's width
    bool clicks = false;    // a ring at each button press
    bool keys = false;      // the keys pressed, as labels at the bottom
};
