/*
 * Places camera pictures on the monotonic clock and keeps the latest few, scaled, for a recording
 * to pick from by grab time. A picture goes through publish(), which reads the wanted width,
 * scales without holding the lock and then files the result; newest_before() hands out shared
 * pointers, so a picture dropped from the list lives on while a frame still uses it. Nothing is
 * kept until want_width() has set a positive width.
 */
#include "camera_feed.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdlib>

#include "clock.h"

namespace {

// A stamp this close to a clock's reading is on that clock: cameras deliver
// within a fraction of a second, and the two clocks lie years apart.
constexpr int64_t kSameClockNs = 10 * kNanosPerSecond;

bool near(int64_t a, int64_t b)
{
    return std::llabs(a - b) < kSameClockNs;
}

}  // namespace

int64_t CameraTimeline::captured_ns(int64_t stamp_ns, int64_t arrived_ns)
{
    // This comes before any arithmetic, since subtracting from INT64_MIN would overflow.
    if (stamp_ns == kNoStamp)
        return arrived_ns;
    // Measured anew on each call, so a wall clock that is set during the stream does not shift
    // later pictures.
    const int64_t wall_to_monotonic = monotonic_now_ns() - clock_now_ns(CLOCK_REALTIME);
    // Decided once, by the first picture that has a stamp, and kept for the life of the object.
    if (kind_ == Kind::unknown) {
        if (near(stamp_ns, arrived_ns))
            kind_ = Kind::monotonic;
        else if (near(stamp_ns + wall_to_monotonic, arrived_ns))
            kind_ = Kind::wall_clock;
        else
            kind_ = Kind::own;
        // A first stamp of 0 arriving at 5 s gives an offset of 5 s, so a stamp of 40 ms then maps
        // to 5.04 s.
        own_offset_ns_ = arrived_ns - stamp_ns;
    }
    int64_t captured = stamp_ns;
    if (kind_ == Kind::wall_clock)
        captured += wall_to_monotonic;
    else if (kind_ == Kind::own)
        captured += own_offset_ns_;
    return std::min(captured, arrived_ns);
}

CameraFeed::~CameraFeed()
{
    sws_freeContext(scaler_);
}

void CameraFeed::want_width(int width)
{
    std::lock_guard lock(mutex_);
    wanted_width_ = width > 0 ? width : 0;
    // The kept pictures have the previous width, so they go even when a new width follows.
    kept_.clear();
    newest_arrival_ns_ = 0;
}

bool CameraFeed::wanted() const
{
    std::lock_guard lock(mutex_);
    return wanted_width_ != 0;
}

std::shared_ptr<const CameraPicture> CameraFeed::newest_before(int64_t grab_ns, int64_t *arrived_ns) const
{
    std::lock_guard lock(mutex_);
    *arrived_ns = newest_arrival_ns_;
    for (auto picture = kept_.rbegin(); picture != kept_.rend(); ++picture)
        if ((*picture)->captured_ns <= grab_ns)
            return *picture;
    return nullptr;
}

bool CameraFeed::scale_into(CameraPicture &picture, const uint8_t *rgb, int stride, int width, int height)
{
    // Reuses the scaler while sizes stay the same, otherwise frees it and returns another, so the
    // result must replace scaler_.
    scaler_ = sws_getCachedContext(scaler_, width, height, AV_PIX_FMT_RGB24, picture.width, picture.height,
                                   AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_)
        return false;
    const uint8_t *in[] = {rgb};
    const int in_stride[] = {stride};
    uint8_t *out[] = {picture.pixels.data()};
    const int out_stride[] = {picture.width * 4};
    return sws_scale(scaler_, in, in_stride, 0, height, out, out_stride) > 0;
}

void CameraFeed::publish(const uint8_t *rgb, int stride, int width, int height, int64_t captured_ns, int64_t arrived_ns)
{
    if (width <= 0 || height <= 0)
        return;
    int wanted;
    {
        std::lock_guard lock(mutex_);
        wanted = wanted_width_;
    }
    if (wanted == 0)
        return;
    // 640x480 at a wanted width of 320 gives 240 rows; a very flat picture still gets one.
    const int scaled_height = std::max(1, static_cast<int>(std::lround(static_cast<double>(wanted) * height / width)));
    // A picture of its own each time: the one a frame is being drawn from
    // stays untouched however long the drawing takes.
    auto picture = std::make_shared<CameraPicture>();
    picture->width = wanted;
    picture->height = scaled_height;
    picture->pixels.resize(static_cast<size_t>(wanted) * static_cast<size_t>(scaled_height) * 4);
    if (!scale_into(*picture, rgb, stride, width, height))
        return;
    picture->captured_ns = captured_ns;
    picture->arrived_ns = arrived_ns;
    std::lock_guard lock(mutex_);
    // A recording that started or ended while the picture was scaled wants another size, or none.
    if (wanted_width_ != wanted)
        return;
    kept_.push_back(std::move(picture));
    if (kept_.size() > kKept)
        kept_.erase(kept_.begin());
    newest_arrival_ns_ = arrived_ns;
}

CameraFeed &camera_feed()
{
    static CameraFeed feed;
    return feed;
}
