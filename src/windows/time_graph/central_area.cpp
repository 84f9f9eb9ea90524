/*
 * Converts between window rectangles stored as fractions of the central area and rectangles in
 * screen points, and decides where floating windows go. The functions draw nothing: they leave a
 * PlacementRequest on a window or on the map, for whoever shows it to apply. A frame runs
 * proportional placement first, then the grid if asked for, then the cascade, which passes over
 * windows that already have a place. Snapping comes after the windows have reported where they
 * are, and compares those reports with the rectangles still stored from before.
 */
#include "windows/time_graph/central_area.h"

#include <algorithm>
#include <cmath>

#include "persistence/settings_bounds.h"

namespace lum {

namespace {

float area_w(const ScreenRect& a) { return a[2] - a[0]; }
float area_h(const ScreenRect& a) { return a[3] - a[1]; }

// The outer rectangle, in screen points, that a stored rectangle stands for once the minimum size
// is applied. Snapping measures a window's reported edges against it.
struct Expected {
    float left, top, width, height;
};
// With an area starting at x = 200 and 1000 wide, a stored place of 0.25 gives left 450, and a
// stored width of 0.05 gives 50, raised to 60.
Expected expected_rect(const Rect4& n, const ScreenRect& area) {
    const float W = area_w(area), H = area_h(area);
    return {area[0] + n[0] * W, area[1] + n[1] * H, std::max(n[2] * W, 60.0f), std::max(n[3] * H, 40.0f)};
}

// The nearest candidate within the snapping distance; the earlier one on equal distances.
std::optional<float> nearest_edge(float x, const std::vector<float>& edges) {
    std::optional<float> best;
    // Has no meaning until a candidate is held, which is why the test below looks at `best` before
    // comparing distances.
    float best_d = 0.0f;
    for (float e : edges) {
        const float d = std::abs(x - e);
        if (d <= kSnapDistance && (!best || d < best_d)) {
            best = e;
            best_d = d;
        }
    }
    return best;
}

// For a dragged window: the new near edge, trying the near then the far edge against each candidate.
std::optional<float> drag_snap(float near, float far, const std::vector<float>& edges) {
    std::optional<float> out;
    float best_d = 0.0f;
    for (float e : edges) {
        for (int k = 0; k < 2; ++k) {
            const float d = std::abs((k == 0 ? near : far) - e);
            if (d <= kSnapDistance && (!out || d < best_d)) {
                // A match on the far edge moves the window by the same amount, so its size is
                // kept: near 100, far 300 and a candidate at 306 give a new near edge of 106.
                out = k == 0 ? e : near + (e - far);
                best_d = d;
            }
        }
    }
    return out;
}

// Windows in list order, then the map. The grid numbers its cells in this order, so changing it
// moves the map to another cell.
template <class F>
void for_each_placed(std::vector<PlotWindow>& windows, MapView* map, F f) {
    for (PlotWindow& w : windows) f(w.rect, w.pending_rect, w.placement_request);
    if (map) f(map->rect, map->pending_rect, map->placement_request);
}

}  // namespace

PlacementRequest placement_from_rect(const Rect4& n, const ScreenRect& area, FrameMargins margins) {
    const Expected e = expected_rect(n, area);
    // The rectangle is the outer one; the request carries the inner size.
    return {{e.left, e.top},
            std::array<float, 2>{std::max(e.width - margins.x, 1.0f), std::max(e.height - margins.y, 1.0f)}};
}

// The inverse of the placement for a window inside the area: in an area from 0 to 1000, a window
// from 250 to 750 is stored as place 0.25 and size 0.5. The floor of 1 keeps an empty area from
// dividing by zero.
Rect4 normalised_rect(const ScreenRect& o, const ScreenRect& area) {
    const float W = std::max(area_w(area), 1.0f), H = std::max(area_h(area), 1.0f);
    // A window dragged far off a small area is recorded at the edge of what a layout may hold.
    auto place = [](float v) { return std::clamp(v, kMinRectPlace, kMaxRectPlace); };
    auto size = [](float v) { return std::clamp(v, 0.0f, kMaxRectSize); };
    return {place((o[0] - area[0]) / W), place((o[1] - area[1]) / H), size((o[2] - o[0]) / W),
            size((o[3] - o[1]) / H)};
}

void place_proportionally(std::vector<PlotWindow>& windows, MapView* map, const ScreenRect& area,
                          std::optional<std::array<float, 4>>& last_area, FrameMargins margins) {
    // Written as negated comparisons so that a NaN size is turned away too.
    if (!(area_w(area) >= 1.0f) || !(area_h(area) >= 1.0f)) return;
    bool changed = false;
    // Without an earlier area nothing counts as changed, so on the first call stored rectangles
    // make no request; pending ones do.
    if (last_area) {
        const auto& p = *last_area;
        changed = std::abs(p[0] - area[0]) > 0.5f || std::abs(p[1] - area[1]) > 0.5f ||
                  std::abs((p[2] - p[0]) - area_w(area)) > 0.5f || std::abs((p[3] - p[1]) - area_h(area)) > 0.5f;
    }
    for_each_placed(windows, map, [&](std::optional<Rect4>& rect, std::optional<Rect4>& pending,
                                      std::optional<PlacementRequest>& request) {
        // A pending rectangle wins over the stored one and is used up here, so it is placed once
        // even if the area stays the same.
        if (pending) {
            rect = *pending;
            pending.reset();
            request = placement_from_rect(*rect, area, margins);
        } else if (changed && rect) {
            request = placement_from_rect(*rect, area, margins);
        }
    });
    last_area = area;
}

void arrange_in_grid(std::vector<PlotWindow>& windows, MapView* map, const ScreenRect& area, FrameMargins m) {
    const std::size_t n = windows.size() + (map ? 1 : 0);
    if (n == 0) return;
    // Five windows give 3 columns and (5 + 2) / 3 = 2 rows, the last cell staying empty.
    const std::size_t cols = static_cast<std::size_t>(std::ceil(std::sqrt(double(n))));
    const std::size_t rows = (n + cols - 1) / cols;
    const float cw = area_w(area) / float(cols), ch = area_h(area) / float(rows);
    std::size_t k = 0;
    for_each_placed(windows, map, [&](std::optional<Rect4>&, std::optional<Rect4>&,
                                      std::optional<PlacementRequest>& request) {
        const float col = float(k % cols), row = float(k / cols);
        request = PlacementRequest{{area[0] + col * cw, area[1] + row * ch},
                                   std::array<float, 2>{std::max(cw - m.x, 60.0f), std::max(ch - m.y, 30.0f)}};
        ++k;
    });
}

void cascade_new_windows(std::vector<PlotWindow>& windows, const ScreenRect& area, float step, FrameMargins margins) {
    // The size a new window will really take, used below to tell whether it would pass an edge.
    const float fw = std::min(kNewWindowSize[0], std::max(area_w(area), 1.0f));
    const float fh = std::min(kNewWindowSize[1], std::max(area_h(area), 1.0f));
    std::optional<std::array<float, 2>> size;
    if (fw < kNewWindowSize[0] || fh < kNewWindowSize[1])
        size = std::array<float, 2>{std::max(fw - margins.x, 1.0f), std::max(fh - margins.y, 1.0f)};
    // Top-left corner of the window before, when it has one; a plain pair keeps GCC's
    // maybe-uninitialized analysis quiet where an optional of an array did not.
    bool after_previous = false;
    std::array<float, 2> previous{};
    for (PlotWindow& w : windows) {
        // A window that already has any kind of place is left where it is, but still serves as the
        // starting point for the next one.
        if (!w.rect && !w.pending_rect && !w.placement_request) {
            std::array<float, 2> p{area[0], area[1]};
            if (after_previous) {
                p = {previous[0] + step, previous[1] + step};
                // Each axis wraps by itself. In an area 1000 wide a new window fits with its left
                // edge at 420; at 440 it would end at 1020 and goes back to the left edge, while
                // its height in the cascade goes on.
                if (p[0] + fw > area[2]) p[0] = area[0];
                if (p[1] + fh > area[3]) p[1] = area[1];
            }
            w.placement_request = PlacementRequest{p, size};
        }
        after_previous = w.placement_request || w.rect;
        // The request comes first because it is where the window is about to be; the stored
        // rectangle may be from before.
        if (w.placement_request) previous = w.placement_request->pos;
        else if (w.rect) previous = {area[0] + (*w.rect)[0] * area_w(area), area[1] + (*w.rect)[1] * area_h(area)};
    }
}

void snap_windows(std::vector<PlotWindow>& windows, const std::vector<ShownWindow>& shown, const ScreenRect& area,
                  FrameMargins m) {
    for (const ShownWindow& s : shown) {
        if (s.index >= windows.size()) continue;
        std::vector<float> vx{area[0], area[2]}, hy{area[1], area[3]};
        for (const ShownWindow& o : shown) {
            // Compared by address: with its own edges among the candidates a window would match
            // itself at distance zero.
            if (&o == &s) continue;
            vx.push_back(o.outer[0]);
            vx.push_back(o.outer[2]);
            hy.push_back(o.outer[1]);
            hy.push_back(o.outer[3]);
        }
        PlotWindow& w = windows[s.index];
        const auto [x0, y0, x1, y1] = s.outer;
        if (s.dragging) {
            const std::optional<float> left = drag_snap(x0, x1, vx), top = drag_snap(y0, y1, hy);
            // One axis may snap alone; the other keeps its reported place. No size is asked for,
            // so a drag cannot resize.
            if (left || top) w.placement_request = PlacementRequest{{left.value_or(x0), top.value_or(y0)}, std::nullopt};
            continue;
        }
        if (!w.rect) continue;
        // A resize is not reported as such: it is deduced from the difference with the stored
        // rectangle. The caller must therefore store the new rectangle after this call, not
        // before.
        const Expected e = expected_rect(*w.rect, area);
        const bool corner_kept = std::abs(x0 - e.left) <= 0.5f && std::abs(y0 - e.top) <= 0.5f;
        const bool resized = std::abs((x1 - x0) - e.width) > 0.5f || std::abs((y1 - y0) - e.height) > 0.5f;
        // A moved top-left corner means a move or a resize from the near edges, and an unchanged
        // size means nothing to snap; both are left alone.
        if (!corner_kept || !resized) continue;
        float nx1 = x1, ny1 = y1;
        bool snapped = false;
        // Just the edge that moved is tried, so widening a window does not make its bottom edge
        // jump.
        if (std::abs(x1 - (e.left + e.width)) > 0.5f)
            if (auto v = nearest_edge(x1, vx)) nx1 = *v, snapped = true;
        if (std::abs(y1 - (e.top + e.height)) > 0.5f)
            if (auto v = nearest_edge(y1, hy)) ny1 = *v, snapped = true;
        // A snap that would bring the outer size under 60 × 40 is dropped, as a stored rectangle
        // would be placed at that minimum anyway.
        if (snapped && nx1 - x0 >= 60.0f && ny1 - y0 >= 40.0f)
            w.placement_request = PlacementRequest{
                {x0, y0}, std::array<float, 2>{std::max(nx1 - x0 - m.x, 60.0f), std::max(ny1 - y0 - m.y, 30.0f)}};
    }
}

}  // namespace lum
