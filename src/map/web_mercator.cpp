/*
 * Converts between degrees, world coordinates and screen points, and lists the tiles under a view.
 * The two screen conversions are inverses around the view's centre; visible_tiles uses one to find
 * the tile range and the other to place each tile.
 */
#include "map/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lum {

std::array<double, 2> mercator_world(std::array<double, 2> ll) {
    // At the poles y would run off to infinity; the clamp ends it at the world's edge, 0 in the
    // north and 1 in the south.
    const double lat = std::clamp(ll[1], -kMercatorMaxLat, kMercatorMaxLat) * std::numbers::pi / 180.0;
    const double x = (ll[0] + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0;
    return {x, y};
}

std::array<double, 2> mercator_lon_lat(std::array<double, 2> w) {
    const double lon = w[0] * 360.0 - 180.0;
    const double lat = std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * w[1]))) * 180.0 / std::numbers::pi;
    return {lon, lat};
}

double MercatorView::scale() const { return kTileSize * std::exp2(zoom); }

std::array<double, 2> MercatorView::world_to_screen(std::array<double, 2> w) const {
    const double s = scale();
    return {(rect[0] + rect[2]) * 0.5 + (w[0] - centre[0]) * s, (rect[1] + rect[3]) * 0.5 + (w[1] - centre[1]) * s};
}

std::array<double, 2> MercatorView::screen_to_world(std::array<double, 2> p) const {
    const double s = scale();
    return {centre[0] + (p[0] - (rect[0] + rect[2]) * 0.5) / s, centre[1] + (p[1] - (rect[1] + rect[3]) * 0.5) / s};
}

int tile_zoom_for(double zoom) {
    // A NaN would pass through the clamp, and converting it to int is undefined.
    if (!std::isfinite(zoom)) return 0;
    // Zoom 14.4 takes level 14, whose tiles then measure about 338 points instead of 256.
    return int(std::clamp(std::round(zoom), 0.0, kMaxMapZoom));
}

std::vector<VisibleTile> visible_tiles(const MercatorView& view, int z, std::size_t limit) {
    std::vector<VisibleTile> out;
    const double n = std::exp2(double(z));
    const std::array<double, 2> w0 = view.screen_to_world({view.rect[0], view.rect[1]});
    const std::array<double, 2> w1 = view.screen_to_world({view.rect[2], view.rect[3]});
    if (!std::isfinite(w0[0]) || !std::isfinite(w0[1]) || !std::isfinite(w1[0]) || !std::isfinite(w1[1])) return out;
    // Columns stay unclamped, unlike rows: a view across the date line has tx below 0 or past n.
    const double tx0 = std::floor(w0[0] * n), tx1 = std::ceil(w1[0] * n);
    const double ty0 = std::max(std::floor(w0[1] * n), 0.0), ty1 = std::min(std::ceil(w1[1] * n), n);
    // Tested before the loops, so a range too long in either direction gives no tiles rather than
    // a long walk.
    if (tx1 - tx0 > double(limit) || ty1 - ty0 > double(limit)) return out;
    const std::int64_t count = std::int64_t(n);
    for (double ty = ty0; ty < ty1; ty += 1.0) {
        for (double tx = tx0; tx < tx1; tx += 1.0) {
            if (out.size() >= limit) return out;
            const std::array<double, 2> a = view.world_to_screen({tx / n, ty / n});
            const std::array<double, 2> b = view.world_to_screen({(tx + 1.0) / n, (ty + 1.0) / n});
            // The remainder keeps the sign of tx: at level 2, column -1 gives -1, then 3. Only the
            // key is wrapped; the screen rectangle keeps tx, so repeated worlds sit side by side.
            std::int64_t x = std::int64_t(tx) % count;
            if (x < 0) x += count;
            out.push_back({{z, x, std::int64_t(ty)}, {a[0], a[1], b[0], b[1]}});
        }
    }
    return out;
}

}  // namespace lum
