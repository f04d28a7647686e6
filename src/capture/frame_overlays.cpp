/*
 * Puts the webcam's picture into a corner of each grabbed frame, then hands the same frame to the
 * input overlay, so clicks and keys lie over the picture. What shows is chosen by the grab's time,
 * passed down from draw(), not by the moment of drawing. The constructor asks the camera feed for
 * a width and the destructor withdraws that with 0, so the feed must outlive this object.
 */
#include "frame_overlays.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera_feed.h"
#include "clock.h"
#include "input_overlay.h"

namespace {

// A camera that stops leaves its last picture this long, so that a moment's
// stall does not blink the corner.
constexpr int64_t kCameraHoldNs = kNanosPerSecond;
// Dark outside, light inside: the border shows on any screen.
constexpr int kBorder = 2;
constexpr unsigned char kBorderShades[kBorder] = {0x20, 0xe0};

// A rectangle wholly outside the area comes back with a width or height of 0, never negative: one
// starting at column 100 against a right edge of 90 gives 90 - 100 = -10, raised to 0.
FrameRect clipped(const FrameRect &rect, const FrameArea &area)
{
    const int left = std::max(rect.x, area.left), top = std::max(rect.y, area.top);
    const int right = std::min(rect.x + rect.width, area.right), bottom = std::min(rect.y + rect.height, area.bottom);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// Checks nothing, so callers clip first. The casts come before the products, which keeps a large
// frame's offset out of int arithmetic.
unsigned char *pixel_at(const FrameArea &area, int x, int y)
{
    return area.pixels + static_cast<size_t>(y) * area.stride + static_cast<size_t>(x) * area.layout.bytes_per_pixel;
}

void fill(const FrameArea &area, const FrameRect &rect, unsigned char shade)
{
    const FrameRect inside = clipped(rect, area);
    for (int y = inside.y; y < inside.y + inside.height; ++y)
        memset(pixel_at(area, inside.x, y), shade,
               static_cast<size_t>(inside.width) * static_cast<size_t>(area.layout.bytes_per_pixel));
}

// Rings of one shade each, from the outside in, around `place`.
void draw_border(const FrameArea &area, const FrameRect &place)
{
    // The outer ring lies 2 pixels out and the inner one 1, so a 384 x 216 picture gets rings of
    // 388 x 220 and 386 x 218 and none of its own pixels are covered.
    for (int ring = 0; ring < kBorder; ++ring) {
        const int out = kBorder - ring;
        const FrameRect outer{place.x - out, place.y - out, place.width + 2 * out, place.height + 2 * out};
        const unsigned char shade = kBorderShades[ring];
        fill(area, {outer.x, outer.y, outer.width, 1}, shade);
        fill(area, {outer.x, outer.y + outer.height - 1, outer.width, 1}, shade);
        fill(area, {outer.x, outer.y, 1, outer.height}, shade);
        fill(area, {outer.x + outer.width - 1, outer.y, 1, outer.height}, shade);
    }
}

}  // namespace

int camera_overlay_width(int frame_width, int share_percent)
{
    // 20 percent of 1920 gives 384. At least 1, because 0 tells the feed that no picture is
    // wanted.
    return std::max(1, static_cast<int>(std::lround(frame_width * share_percent / 100.0)));
}

FrameRect camera_overlay_place(int frame_width, int frame_height, OverlayCorner corner, int width, int height)
{
    // Never thinner than the border. At 1920 x 1080 the margin is 30, so a 384 x 216 picture at
    // the bottom right lands at x = 1920 - 30 - 384 = 1506 and y = 1080 - 30 - 216 = 834.
    const int margin = std::max(kBorder, frame_width / 64);
    const bool left = corner == OverlayCorner::top_left || corner == OverlayCorner::bottom_left;
    const bool top = corner == OverlayCorner::top_left || corner == OverlayCorner::top_right;
    return {left ? margin : frame_width - margin - width, top ? margin : frame_height - margin - height, width, height};
}

bool draw_camera_picture(const CameraPicture &picture, const FrameRect &place, const FrameArea &area)
{
    const FrameRect inside = clipped(place, area);
    if (inside.width == 0 || inside.height == 0)
        return false;
    const size_t in_stride = static_cast<size_t>(picture.width) * 4;
    const bool bgrx = area.layout.bytes_per_pixel == 4;
    for (int y = inside.y; y < inside.y + inside.height; ++y) {
        // Pixels are copied one to one, so `place` must be no larger than the picture. Where the
        // area cuts its left or top, reading starts further in: with place.x = -10 and the area's
        // left at 0, each row starts 40 bytes in.
        const uint8_t *in = picture.pixels.data() + static_cast<size_t>(y - place.y) * in_stride +
                            static_cast<size_t>(inside.x - place.x) * 4;
        unsigned char *out = pixel_at(area, inside.x, y);
        if (bgrx) {
            memcpy(out, in, static_cast<size_t>(inside.width) * 4);
            continue;
        }
        for (int x = 0; x < inside.width; ++x, in += 4, out += area.layout.bytes_per_pixel) {
            out[area.layout.red] = in[2];
            out[area.layout.green] = in[1];
            out[area.layout.blue] = in[0];
        }
    }
    draw_border(area, place);
    return true;
}

FrameOverlays::FrameOverlays(const OverlaySettings &settings, int frame_width, int frame_height, CameraFeed &feed,
                             Display *display, Window root)
    : settings_(settings), frame_width_(frame_width), frame_height_(frame_height), feed_(feed)
{
    if (settings_.camera)
        feed_.want_width(camera_overlay_width(frame_width_, settings_.camera_share));
    if (display && (settings_.clicks || settings_.keys))
        input_ = InputOverlay::create(display, root, settings_.clicks, settings_.keys);
}

FrameOverlays::~FrameOverlays()
{
    if (settings_.camera)
        feed_.want_width(0);
}

bool FrameOverlays::draw_camera(const FrameArea &area, int64_t grab_ns)
{
    int64_t arrived_ns = 0;
    std::shared_ptr<const CameraPicture> picture = feed_.newest_before(grab_ns, &arrived_ns);
    // Judged against the grab, not the present. The missing flag below drops again as soon as a
    // fresh picture arrives.
    const bool fresh = arrived_ns != 0 && grab_ns - arrived_ns <= kCameraHoldNs;
    // No picture yet is only missing once the camera has had its moment to start.
    camera_missing_.store(!fresh && grab_ns - first_grab_ns_ > kCameraHoldNs, std::memory_order_relaxed);
    if (!fresh || !picture)
        return false;
    const FrameRect place =
        camera_overlay_place(frame_width_, frame_height_, settings_.camera_corner, picture->width, picture->height);
    return draw_camera_picture(*picture, place, area);
}

bool FrameOverlays::draw(const FrameArea &area, const PointerPlace &place, int64_t grab_ns)
{
    // Must be set before draw_camera, which counts the camera's starting second from it.
    if (first_grab_ns_ == 0)
        first_grab_ns_ = grab_ns;
    bool drawn = false;
    if (settings_.camera)
        drawn = draw_camera(area, grab_ns) || drawn;
    // Over the camera: a click on the corner shows.
    if (input_)
        drawn = input_->draw(area, place, grab_ns) || drawn;
    return drawn;
}

const char *FrameOverlays::notice() const
{
    // Relaxed order is enough, since the flag guards no other data.
    return camera_missing_.load(std::memory_order_relaxed) ? "No camera picture: the recording goes on without it"
                                                           : nullptr;
}
