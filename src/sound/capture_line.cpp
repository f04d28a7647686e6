#include "capture_line.h"

#include <cmath>
#include <optional>

namespace {

// Long enough that the fit averages hundreds of estimates, short enough that
// the line follows a small shift of the device's times (a stall below the
// jump tolerance) within seconds.
constexpr int64_t kWindowSeconds = 10;
// Estimates over this much of the device's sound tell its rate: a clock
// 0.5% off has drifted 2.5 ms by then, which the follower makes good within
// seconds. Over less, a few milliseconds of scatter would tilt the line
// further than any real clock is off.
constexpr double kSlopeSpanSeconds = 0.5;

}  // namespace

void CaptureLine::add(int64_t frame, int64_t offset_ns, int64_t ahead_ns)
{
    points_.push_back({frame, offset_ns, ahead_ns});
    while (points_.front().frame < frame - kWindowSeconds * rate_)
        points_.pop_front();
}

namespace {

// A least-squares line, y = mean_y + slope * (x - mean_x).
struct Fit {
    double mean_x = 0, mean_y = 0, slope = 0;
    double operator()(double x) const { return mean_y + slope * (x - mean_x); }
};

// The fit through the points that `keep` accepts; none, when it accepts fewer than two.
template <typename Keep> std::optional<Fit> fit(const std::vector<std::pair<double, double>> &points, const Keep &keep)
{
    double n = 0, sum_x = 0, sum_y = 0;
    for (const auto &[x, y] : points)
        if (keep(x, y))
            n += 1, sum_x += x, sum_y += y;
    if (n < 2)
        return std::nullopt;
    Fit f{sum_x / n, sum_y / n, 0};
    double sxx = 0, sxy = 0;
    for (const auto &[x, y] : points)
        if (keep(x, y)) {
            sxx += (x - f.mean_x) * (x - f.mean_x);
            sxy += (x - f.mean_x) * (y - f.mean_y);
        }
    f.slope = sxx > 0 ? sxy / sxx : 0.0;
    return f;
}

}  // namespace

// Fitted twice: through all estimates, then through those at or below that
// line. A stretch of late estimates lies above the first line and leaves the
// second, which follows the earliest: the truest, as none can be early.
CaptureLine::Reading CaptureLine::at(int64_t frame, double drift) const
{
    if (points_.empty())
        return {};
    // Relative to the oldest estimate, in seconds and milliseconds, so that
    // doubles hold the sums exactly enough.
    const Point &base = points_.front();
    const auto x_of = [&](int64_t f) { return static_cast<double>(f - base.frame) / rate_; };
    xy_.clear();
    for (const Point &p : points_)
        xy_.emplace_back(x_of(p.frame),
                         (static_cast<double>(p.offset_ns - base.offset_ns) - drift * static_cast<double>(p.ahead_ns)) *
                             1e-6);
    const std::optional<Fit> all = fit(xy_, [](double, double) { return true; });
    if (!all)
        return {base.offset_ns + std::llround(xy_.back().second * 1e6)};
    const Fit line = fit(xy_, [&all](double x, double y) { return y <= (*all)(x); }).value_or(*all);
    double squares = 0;
    for (const auto &[x, y] : xy_)
        squares += (y - line(x)) * (y - line(x));
    return {base.offset_ns + std::llround(line(x_of(frame)) * 1e6), xy_.back().first >= kSlopeSpanSeconds,
            line.slope * 1e-3, std::sqrt(squares / static_cast<double>(xy_.size())) * 1e-3};
}
