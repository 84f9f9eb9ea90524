/*
 * Turns two position channels into screen points in three passes: thin and filter the samples,
 * shrink the longitudes while measuring the bounds, then scale and centre. The bounds are taken
 * after the shrink because the scale is computed from them.
 */
#include "map/mini_track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lum {

std::vector<std::array<float, 2>> mini_track_points(const MapView& map, const Dataset& ds,
                                                    const std::array<float, 4>& rect) {
    const ChannelLookup la = find_channel(ds, map.lat_channel), lo = find_channel(ds, map.lng_channel);
    if (!la.found || !lo.found) return {};
    const Channel* lat = &ds.channels[la.index];
    const Channel* lng = &ds.channels[lo.index];
    // The two channels are logged together; pair them by sample index.
    const std::size_t n = std::min(lat->values.size(), lng->values.size());
    // Below 800 samples the step is 1; 10,000 samples give a step of 25 and 400 points.
    const std::size_t step = std::max<std::size_t>(1, n / 400);
    std::vector<std::array<double, 2>> geo;
    double lo_x = INFINITY, hi_x = -INFINITY, lo_y = INFINITY, hi_y = -INFINITY, sum_lat = 0.0;
    for (std::size_t i = 0; i < n; i += step) {
        const double y = lat->values[i], x = lng->values[i];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        geo.push_back({x, y});
        sum_lat += y;
    }
    if (geo.size() < 2) return {};
    // Degrees of longitude narrow away from the equator: at a mean latitude of 60° k is 0.5, so 2°
    // of longitude count as 1° of latitude.
    const double k = std::cos(sum_lat / double(geo.size()) * std::numbers::pi / 180.0);
    for (auto& p : geo) {
        p[0] *= k;
        lo_x = std::min(lo_x, p[0]), hi_x = std::max(hi_x, p[0]);
        lo_y = std::min(lo_y, p[1]), hi_y = std::max(hi_y, p[1]);
    }
    const double x0 = rect[0] + 8.0, y0 = rect[1] + 8.0, x1 = rect[2] - 8.0, y1 = rect[3] - 8.0;
    const double w = std::max(x1 - x0, 0.0), h = std::max(y1 - y0, 0.0);
    // The floor avoids a division by zero when all positions coincide; they then land on the
    // centre.
    const double span = std::max({hi_x - lo_x, hi_y - lo_y, 1e-12});
    const double scale = std::min(w, h) / span;
    // Centred in the inset rectangle.
    const double ox = x0 + (w - (hi_x - lo_x) * scale) * 0.5, oy = y1 - (h - (hi_y - lo_y) * scale) * 0.5;
    std::vector<std::array<float, 2>> out;
    out.reserve(geo.size());
    for (const auto& p : geo) out.push_back({float(ox + (p[0] - lo_x) * scale), float(oy - (p[1] - lo_y) * scale)});
    return out;
}

}  // namespace lum
