/*
 * Turns the state of a map frame into a list of paint shapes, later ones covering earlier ones.
 * Track points arrive in world coordinates and are projected, thinned, cut to the view and
 * chunked, through a cache when the caller gives one. The gate becomes alternating dashes clipped
 * to the view, and the cursor a dot or a car turned to its heading. Besides returning shapes, the
 * paint function writes the geographic point of a placement click through the overlay's pointer.
 */
#include "map/map_overlay.h"

#include <algorithm>
#include <cmath>

namespace lum {

namespace {

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kWindscreen{220, 235, 255, 255};
constexpr double kDash = 8.0;
// Fixes closer than this to the last point drawn are skipped: well under the 2.5-point line
// width, so the picture stays the same while a fitted hour at 100 Hz draws a fraction of its fixes.
constexpr double kTrackStep = 1.0;

bool finite2(const std::array<double, 2>& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }
PaintPoint pt(const std::array<double, 2>& p) { return {float(p[0]), float(p[1])}; }

// Liang–Barsky: the parameter range of a + t (b − a), t in [0, 1], inside the rectangle.
std::optional<std::pair<double, double>> clip_segment(std::array<double, 2> a, std::array<double, 2> b,
                                                      const std::array<double, 4>& r) {
    // Each rectangle edge narrows the interval. For a = (0, 0), b = (10, 0) and x from 2 to 8, the
    // left edge gives t0 = -2 / -10 = 0.2 and the right edge t1 = 8 / 10 = 0.8.
    double t0 = 0.0, t1 = 1.0;
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a[0] - r[0], r[2] - a[0], a[1] - r[1], r[3] - a[1]};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge: it is either wholly beyond it or not limited by
        // it, and dividing by zero is avoided.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return std::nullopt;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the segment enters across this edge, a positive one that it leaves.
        if (p[i] < 0.0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return std::nullopt;
    }
    return std::make_pair(t0, t1);
}

}  // namespace

// One pass over the points, with two memories: the last point kept decides what is skipped, the
// last point seen decides what is outside. Whenever a line ends, a pending skipped point is added
// first, so that the line reaches the last place seen and not only the last place kept.
std::vector<std::vector<PaintPoint>> track_polylines(std::span<const std::array<double, 2>> world, std::size_t first,
                                                     std::size_t end, const MercatorView& view, double margin) {
    std::vector<std::vector<PaintPoint>> out;
    end = std::min(end, world.size());
    if (first >= end) return out;
    // Projection reduced to one scale and one offset per axis, placing the view's centre in the
    // middle of its rectangle.
    const double s = view.scale();
    const double ox = (view.rect[0] + view.rect[2]) * 0.5 - view.centre[0] * s;
    const double oy = (view.rect[1] + view.rect[3]) * 0.5 - view.centre[1] * s;
    const double x0 = view.rect[0] - margin, y0 = view.rect[1] - margin;
    const double x1 = view.rect[2] + margin, y1 = view.rect[3] + margin;
    std::vector<PaintPoint> line;
    bool have_last = false;
    double lx = 0.0, ly = 0.0;           // the last point kept
    double px = 0.0, py = 0.0;           // the last point seen (kept or skipped)
    bool pending = false;                // a skipped point that must close the line
    // A line of one point draws nothing and is dropped. The clear also puts the moved-from vector
    // back into a known empty state before it is reused.
    auto flush = [&] {
        if (line.size() >= 2) out.push_back(std::move(line));
        line.clear();
    };
    for (std::size_t i = first; i < end; ++i) {
        const double x = world[i][0] * s + ox, y = world[i][1] * s + oy;
        if (!std::isfinite(x) || !std::isfinite(y)) {
            if (pending) line.push_back({float(px), float(py)});
            flush();
            have_last = pending = false;
            continue;
        }
        if (!have_last) {
            line.push_back({float(x), float(y)});
            have_last = true;
            lx = px = x, ly = py = y;
            pending = false;
            continue;
        }
        // A stretch from the last point that cannot cross the view is left out.
        const bool outside = (std::max(px, x) < x0 || std::min(px, x) > x1 || std::max(py, y) < y0 ||
                              std::min(py, y) > y1);
        // The test compares bounding boxes, so a diagonal passing near a corner may be kept though
        // it misses the view. The new line starts at the current point even when that lies
        // outside, because the next stretch may enter the view.
        if (outside) {
            if (pending) line.push_back({float(px), float(py)});
            flush();
            line.push_back({float(x), float(y)});
            lx = px = x, ly = py = y;
            pending = false;
            continue;
        }
        const double dx = x - lx, dy = y - ly;
        // Measured from the last point kept, so slow movement adds up: steps of 0.4 points skip
        // two fixes and keep the third, at 1.2.
        if (dx * dx + dy * dy < kTrackStep * kTrackStep) {
            px = x, py = y;
            pending = true;
            continue;
        }
        line.push_back({float(x), float(y)});
        lx = px = x, ly = py = y;
        pending = false;
        if (line.size() >= kPolylineChunk) {
            const PaintPoint last = line.back();
            flush();
            line.push_back(last);  // the next chunk starts where this one ends
        }
    }
    if (pending) line.push_back({float(px), float(py)});
    flush();
    return out;
}

// Any difference in the key rebuilds the lines. The margin is not part of the key, so a cache must
// be used with one margin throughout, as `paint_map_overlay` does. The returned reference points
// into the cache, and its content changes at the next rebuild.
const std::vector<std::vector<PaintPoint>>& cached_track_polylines(TrackLinesCache& c, std::uint64_t generation,
                                                                   std::span<const std::array<double, 2>> world,
                                                                   std::size_t first, std::size_t end,
                                                                   const MercatorView& view, double margin) {
    const bool same = c.valid && c.generation == generation && c.world == world.data() &&
                      c.world_size == world.size() && c.centre == view.centre && c.zoom == view.zoom &&
                      c.rect == view.rect && c.first == first && c.end == end;
    if (same) return c.lines;
    c.lines = track_polylines(world, first, end, view, margin);
    c.valid = true;
    c.generation = generation;
    c.world = world.data();
    c.world_size = world.size();
    c.centre = view.centre;
    c.zoom = view.zoom;
    c.rect = view.rect;
    c.first = first;
    c.end = end;
    return c.lines;
}

// Walks the gate in steps of `kDash` from A. A gate 20 points long and wholly visible gives 0–8,
// 8–16 and 16–20: white, dark, white.
std::vector<GateDash> gate_dashes(std::array<double, 2> a, std::array<double, 2> b, const std::array<double, 4>& clip) {
    std::vector<GateDash> out;
    if (!finite2(a) || !finite2(b)) return out;
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len = std::hypot(dx, dy);
    if (!std::isfinite(len)) return out;
    // Keeps a gate shorter than one point from dividing by zero. The direction is then shorter
    // than a unit, but the walk goes to `l` = 1, so the dash still ends on B.
    const double l = std::max(len, 1.0);
    const double ux = dx / l, uy = dy / l;
    const std::optional<std::pair<double, double>> span = clip_segment(a, b, clip);
    if (!span) return out;
    std::size_t i0 = 0, i1 = 0;
    double s0 = 0.0, s1 = l;
    if (span->first <= 0.0 && span->second >= 1.0) {
        i1 = std::size_t(std::ceil(l / kDash));
    } else {
        // Only the visible dashes are made, with their index still counted from A so that colours
        // stay put as the map moves. For length 100 seen from 0.3 to 0.7, s0 = 30 and s1 = 70:
        // dashes 3 to 8, the first one dark and cut to 30–32.
        s0 = span->first * len;
        s1 = span->second * len;
        i0 = std::size_t(std::floor(s0 / kDash));
        // At least one dash, even when the clipped stretch has no length.
        i1 = std::max(std::size_t(std::ceil(s1 / kDash)), i0 + 1);
    }
    for (std::size_t i = i0; i < i1; ++i) {
        const double from = std::max(kDash * double(i), s0), to = std::min({kDash * double(i + 1), l, s1});
        out.push_back({pt({a[0] + ux * from, a[1] + uy * from}), pt({a[0] + ux * to, a[1] + uy * to}), i % 2 == 0});
    }
    return out;
}

// Corners are given as (right, forward) offsets in points and turned by the heading. Screen y
// grows downwards, so heading 0 has forward (0, -1), up the screen, and heading π/2 has forward
// (1, 0), to the right.
std::vector<PaintPoint> car_outline(PaintPoint c, double heading) {
    const double fx = std::sin(heading), fy = -std::cos(heading);
    const double rx = std::cos(heading), ry = std::sin(heading);
    static constexpr double kCorners[6][2] = {{-6, 12}, {6, 12}, {9, 3}, {8, -12}, {-8, -12}, {-9, 3}};
    std::vector<PaintPoint> out;
    for (const auto& k : kCorners)
        out.push_back({float(c[0] + k[0] * rx + k[1] * fx), float(c[1] + k[0] * ry + k[1] * fy)});
    return out;
}

std::array<PaintPoint, 2> car_windscreen(PaintPoint c, double heading) {
    const double fx = std::sin(heading), fy = -std::cos(heading);
    const double rx = std::cos(heading), ry = std::sin(heading);
    return {PaintPoint{float(c[0] - 5 * rx + 6.5 * fx), float(c[1] - 5 * ry + 6.5 * fy)},
            PaintPoint{float(c[0] + 5 * rx + 6.5 * fx), float(c[1] + 5 * ry + 6.5 * fy)}};
}

std::vector<PaintShape> paint_map_overlay(const MapOverlay& o, const MercatorView& view, const MapInteraction& in) {
    std::vector<PaintShape> out;
    // 1–2. Track and highlight.
    const auto lines = [&](TrackLinesCache* cache, std::size_t first, std::size_t end) {
        // Returns a copy by value, also from the cache. The loops below move the lines out of that
        // copy; moving them out of the cache itself would leave it marked valid but emptied.
        return cache ? cached_track_polylines(*cache, o.track_generation, o.world, first, end, view, 4.0)
                     : track_polylines(o.world, first, end, view, 4.0);
    };
    if (o.world.size() >= 2) {
        for (auto& line : lines(o.track_cache, 0, o.world.size()))
            out.push_back(paint_polyline(std::move(line), kTrackColour, 2.5f));
        if (o.highlight_range) {
            const std::size_t s = o.highlight_range->first;
            // The range's end is cut to the points present, and fewer than two points make no
            // line.
            const std::size_t e = std::min(o.highlight_range->second, o.world.size());
            if (s + 1 < e)
                for (auto& line : lines(o.highlight_cache, s, e))
                    out.push_back(paint_polyline(std::move(line), kHighlightColour, 4.0f));
        }
    }
    // 3. The gate, drawn even without a track.
    if (o.gate) {
        // The gate stores latitude first while the view takes longitude first, hence the swapped
        // indices.
        const std::array<double, 2> a = view.to_screen({o.gate->a[1], o.gate->a[0]});
        const std::array<double, 2> b = view.to_screen({o.gate->b[1], o.gate->b[0]});
        // Widened by one dash, so the cut ends of the line fall outside the visible rectangle.
        const std::array<double, 4> clip{view.rect[0] - kDash, view.rect[1] - kDash, view.rect[2] + kDash,
                                         view.rect[3] + kDash};
        for (const GateDash& d : gate_dashes(a, b, clip))
            out.push_back(paint_segment(d.from, d.to, d.white ? kWhite : kGateDark, 4.0f));
        for (const auto& p : {a, b}) {
            // `gate_dashes` gives nothing when either end is not finite; the circles are checked
            // one by one, so a good end still shows.
            if (!finite2(p)) continue;
            out.push_back(paint_circle(pt(p), 5.0f, kGateDark, true));
            out.push_back(paint_circle(pt(p), 5.0f, kWhite, false, 2.0f));
        }
    }
    // 4. Placement aids and the click.
    if (o.placing_gate) {
        if (o.gate_first) {
            const PaintPoint p = pt(view.to_screen({(*o.gate_first)[1], (*o.gate_first)[0]}));
            out.push_back(paint_circle(p, 5.0f, kPlacementColour, true));
            if (in.hovered && in.pointer) out.push_back(paint_segment(p, pt(*in.pointer), kPlacementColour, 2.0f));
        }
        if (in.click && o.clicked) {
            const std::array<double, 2> ll = view.to_lon_lat(*in.click);
            // Swapped back to latitude first. A click that maps to no finite position leaves
            // `clicked` untouched, and the placement goes on waiting.
            if (finite2(ll)) *o.clicked = LatLon{ll[1], ll[0]};
        }
    }
    // 5. The cursor marker.
    if (o.cursor) {
        const PaintPoint c = pt(view.to_screen(*o.cursor));
        if (!o.heading) {
            out.push_back(paint_circle(c, 6.0f, kMarkerColour, true));
            out.push_back(paint_circle(c, 6.0f, kWhite, false, 2.0f));
        } else {
            std::vector<PaintPoint> car = car_outline(c, *o.heading);
            PaintShape fill;
            fill.kind = PaintShape::Kind::FilledPath;
            // Copied rather than moved, because the same corners also make the outline.
            fill.points = car;
            fill.color = kMarkerColour;
            out.push_back(std::move(fill));
            // The polyline is open, so the first corner is repeated to close it.
            car.push_back(car.front());
            out.push_back(paint_polyline(std::move(car), kWhite, 1.5f));
            const auto ws = car_windscreen(c, *o.heading);
            out.push_back(paint_segment(ws[0], ws[1], kWindscreen, 1.6f));
        }
    }
    return out;
}

}  // namespace lum
