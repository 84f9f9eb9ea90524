/*
 * Paints filled polygons and thick lines in one solid colour into a raster of four bytes per
 * pixel, without blending. All shapes end in fill_rings, which finds where the edges cross each
 * pixel row and fills between pairs of crossings. A stroke is broken into one quad per segment,
 * plus an octagon at each point when it is wide. The scratch object lends its crossings buffer to
 * successive fills, so its content does not outlast a row.
 */
#include "scene3d/vectile_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lum {

namespace {

// floor/ceil results to an index: NaN and negatives give 0, huge values saturate.
std::size_t to_index(float v) {
    // The negated test also catches NaN, which fails every comparison.
    if (!(v > 0.0f)) return 0;
    // Converting a float beyond the range of size_t is undefined, so values close to 2^64 are cut
    // off first.
    if (v >= 1.8e19f) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

// Any number of rings, given by a function that returns ring k as a span.
template <class RingAt>
void fill_rings(GroundRaster& ras, std::size_t count, RingAt ring_at, Rgb colour, RasterScratch& scratch) {
    if (count == 0 || ras.width == 0 || ras.height == 0) return;
    float min_y = std::numeric_limits<float>::infinity(), max_y = -min_y;
    float min_x = min_y, max_x = max_y;
    for (std::size_t k = 0; k < count; ++k)
        for (const RasterPoint& p : ring_at(k)) {
            if (!std::isnan(p[1])) {
                min_y = std::min(min_y, p[1]);
                max_y = std::max(max_y, p[1]);
            }
            if (!std::isnan(p[0])) {
                min_x = std::min(min_x, p[0]);
                max_x = std::max(max_x, p[0]);
            }
        }
    // Still infinite when the rings have no points or no usable y.
    if (!std::isfinite(min_y)) return;
    const float w = static_cast<float>(ras.width), h = static_cast<float>(ras.height);
    // A shape whose box misses the raster would fill nothing; skip its rows at once.
    if (max_x < 0.0f || min_x >= w || max_y < 0.0f || min_y >= h) return;
    const std::size_t first = to_index(std::floor(std::max(min_y, 0.0f)));
    const std::size_t last = std::min(ras.height - 1, to_index(std::ceil(std::max(max_y, 0.0f))));
    std::vector<float>& xs = scratch.crossings;
    for (std::size_t y = first; y <= last; ++y) {
        // Rows are sampled at their pixel centres.
        const float yc = static_cast<float>(y) + 0.5f;
        xs.clear();
        for (std::size_t k = 0; k < count; ++k) {
            const std::span<const RasterPoint> ring = ring_at(k);
            const std::size_t n = ring.size();
            if (n < 3) continue;
            for (std::size_t i = 0; i < n; ++i) {
                const RasterPoint& a = ring[i];
                const RasterPoint& b = ring[i + 1 == n ? 0 : i + 1];
                // One end counts as inside at equality and the other does not, so a vertex exactly
                // on yc is not counted twice where the outline passes through it. Horizontal edges
                // never cross, which keeps the division below from dividing by zero.
                const bool crosses = (a[1] <= yc && b[1] > yc) || (a[1] > yc && b[1] <= yc);
                if (!crosses || std::isnan(a[0]) || std::isnan(b[0])) continue;
                const float x = a[0] + (b[0] - a[0]) * ((yc - a[1]) / (b[1] - a[1]));
                if (!std::isnan(x)) xs.push_back(x);  // inf − inf has no order to sort by
            }
        }
        if (xs.size() < 2) continue;
        std::sort(xs.begin(), xs.end());
        std::uint8_t* row = ras.bytes.data() + y * ras.width * 4;
        // Crossings of all rings are paired together, so holes stay unpainted whatever their
        // direction: an outline at 2 and 10 with a hole at 4 and 6 fills 2–4 and 6–10.
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
            // Pixels touched only in part are painted whole: a span from 2.3 to 4.1 covers pixels
            // 2, 3 and 4.
            const std::size_t start = to_index(std::floor(std::max(xs[i], 0.0f)));
            const std::size_t end = std::min(ras.width, to_index(std::ceil(std::max(xs[i + 1], 0.0f))));
            for (std::size_t x = start; x < end; ++x) {
                std::uint8_t* px = row + x * 4;
                // The fourth byte of the pixel keeps its value.
                px[0] = colour[0];
                px[1] = colour[1];
                px[2] = colour[2];
            }
        }
    }
}

}  // namespace

void fill_polygon(GroundRaster& raster, std::span<const RasterRing> rings, Rgb colour, RasterScratch& scratch) {
    fill_rings(raster, rings.size(), [&](std::size_t k) { return std::span<const RasterPoint>(rings[k]); }, colour,
               scratch);
}

// Allocates its own crossings buffer on each call; loops over many shapes should pass a shared
// scratch.
void fill_polygon(GroundRaster& raster, std::span<const RasterRing> rings, Rgb colour) {
    RasterScratch scratch;
    fill_polygon(raster, rings, colour, scratch);
}

void fill_ring(GroundRaster& raster, std::span<const RasterPoint> ring, Rgb colour, RasterScratch& scratch) {
    fill_rings(raster, 1, [&](std::size_t) { return ring; }, colour, scratch);
}

void stroke_polyline(GroundRaster& raster, std::span<const RasterPoint> pts, float width, Rgb colour,
                     RasterScratch& scratch) {
    const float h = std::fmax(0.5f * width, 0.6f);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const RasterPoint p0 = pts[i], p1 = pts[i + 1];
        const float dx = p1[0] - p0[0], dy = p1[1] - p0[1];
        const float len = std::sqrt(dx * dx + dy * dy);
        // Skips repeated points, whose direction is undefined, and NaN lengths.
        if (!(len >= 1e-6f)) continue;
        // The segment's normal scaled to h: for (3, 4) and h = 1 it is (-0.8, 0.6).
        const float nx = -dy * h / len, ny = dx * h / len;
        const RasterPoint quad[4] = {{p0[0] + nx, p0[1] + ny},
                                     {p1[0] + nx, p1[1] + ny},
                                     {p1[0] - nx, p1[1] - ny},
                                     {p0[0] - nx, p0[1] - ny}};
        fill_ring(raster, quad, colour, scratch);
    }
    // Octagons cover the gaps between quads at bends and also extend the line's ends; narrower
    // lines go without them.
    if (width > 2.5f) {
        RasterPoint oct[8];
        float c[8], s[8];
        for (int k = 0; k < 8; ++k) {
            const float theta = static_cast<float>(k) * 2.0f * 3.14159265358979f * 0.125f;
            c[k] = std::cos(theta);
            s[k] = std::sin(theta);
        }
        for (const RasterPoint& p : pts) {
            for (int k = 0; k < 8; ++k) oct[k] = {p[0] + h * c[k], p[1] + h * s[k]};
            fill_ring(raster, oct, colour, scratch);
        }
    }
}

void stroke_polyline(GroundRaster& raster, std::span<const RasterPoint> points, float width, Rgb colour) {
    RasterScratch scratch;
    stroke_polyline(raster, points, width, colour, scratch);
}

}  // namespace lum
