/*
 * Holds the calculations behind the XY plot, where one X curve is shared by several Y curves.
 * xy_adopt_x_curve must succeed before the density cache is used, since that reads the first X and
 * first Y curve directly. Y values are paired with the X samples through a small process-wide
 * cache, scaled from their own range into a vertical band, and only then converted to screen
 * points. Drawing points and pointer search use the same band mapping, so they agree. View changes
 * are left as a request in the window together with undo and redo lists.
 */
#include "windows/xy/xy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/paint_markers.h"
#include "windows/time_graph/curve_data.h"
#include "windows/xy/xyz.h"

namespace lum {

namespace {
// Floor for range widths used as divisors, so that a range of zero width does not divide by zero.
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
}

// Two curves are needed for adoption because one has to remain as Y. A window that already has its
// X curve but no Y curve returns false.
bool xy_adopt_x_curve(PlotWindow& w) {
    if (w.xy_x_curves.empty()) {
        if (w.curves.size() < 2) return false;
        w.xy_x_curves.push_back(std::move(w.curves.front()));
        w.curves.erase(w.curves.begin());
    }
    w.xy_x_curves.resize(1);
    for (PlotCurve& c : w.curves) c.x_axis = 0;
    return !w.curves.empty();
}

Range2 xy_value_range(const PlotCurve& c) {
    const double lo = c.min, hi = c.max;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {0.0, 1.0};
    if (hi <= lo) {
        // The padding gives a flat curve a usable height: a constant 20 becomes 19 to 21, and a
        // constant 0 becomes -0.5 to 0.5.
        const double p = std::max(0.05 * std::abs(lo), 0.5);
        return {lo - p, lo + p};
    }
    return {lo, hi};
}

// Returns indices into `curves`, not positions among the visible ones, so callers can look up the
// curve and its band directly. A solo curve that is hidden yields an empty list.
std::vector<std::size_t> visible_curve_indices(const std::vector<PlotCurve>& curves, std::optional<std::size_t> solo) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < curves.size(); ++i)
        if (!curves[i].hidden && (!solo || *solo == i)) out.push_back(i);
    return out;
}

Range2 xy_band(const PlotWindow& w, std::size_t i) {
    if (w.solo_curve == i) return {0.02, 0.98};
    const double n = double(std::max<std::size_t>(w.curves.size(), 1));
    switch (w.y_layout.kind) {
        case YLayoutKind::Lanes: {
            // The first curve gets the top lane. With two curves, curve 0 has base 0.5 and band
            // 0.53 to 0.98, curve 1 has base 0 and band 0.03 to 0.48.
            const double base = (n - 1.0 - double(i)) / n;
            return {base + 0.06 / n, base + 0.96 / n};
        }
        case YLayoutKind::Manual: {
            if (i >= w.curves.size()) return {0.02, 0.98};
            // The stored edges are measured from the top, the band from the bottom, hence the swap
            // below: top 0.1 and bottom 0.4 give 0.6 to 0.9. Capping the top at 0.98 leaves room
            // for the minimum height of 0.02.
            const double t = std::clamp(double(w.curves[i].man_top), 0.0, 0.98);
            const double b = std::clamp(double(w.curves[i].man_bottom), t + 0.02, 1.0);
            // A NaN edge passes through clamp unchanged, so it has to be tested after it.
            if (!std::isfinite(t) || !std::isfinite(b)) return {0.02, 0.98};
            return {1.0 - b, 1.0 - t};
        }
        default: return {0.02, 0.98};
    }
}

// Linear and unclamped: 5 in the range 0 to 10 lands at 0.5 of a 0.02 to 0.98 band, and a value
// outside the range lands outside the band.
double xy_band_map(double v, Range2 r, Range2 b) { return b[0] + (b[1] - b[0]) * (v - r[0]) / std::max(r[1] - r[0], kTiny); }

namespace {

// One Y series paired with one X axis, with the buffers, lengths and preparations it was made from.
struct KeptPairing {
    // The pointers serve as part of the cache key; they are compared but not read through, so an
    // entry may outlast the buffers it names.
    const double* x_times = nullptr;
    std::size_t x_count = 0;
    const double* y_times = nullptr;
    std::size_t y_time_count = 0;
    const double* y_values = nullptr;
    std::size_t y_count = 0;
    std::uint64_t x_stamp = 0, y_stamp = 0;
    bool same_axis = false;
    // One per X sample; none on the same axis. Held by the windows that draw them (`xy_pairings`):
    // the pairing and its count in the derived budget go with the last of them.
    std::weak_ptr<const std::vector<double>> values;
    // Value of a running counter at the last hit; the smallest one marks the entry to drop.
    std::uint64_t used = 0;
};

// A resampled Y series with its count in the derived budget.
struct PairedSeries {
    std::vector<double> values;
    DerivedShare share;
};

// The pairings of the curves drawn last; beyond this many the least recently used is dropped.
constexpr std::size_t kKeptPairings = 16;
// The list is shared by all windows and has no lock, so calls that use it must not run at the same
// time on several threads.
std::vector<KeptPairing>& kept_pairings() {
    static std::vector<KeptPairing> kept;
    return kept;
}

// An entry fits when both stamps, all three buffers and their lengths are unchanged. A resampled
// entry must also still have a living copy; a same-axis entry has none to lose.
bool fits(const KeptPairing& p, const PlotCurve& y, const PlotCurve& x, const Dataset& ds) {
    const auto xt = curve_times(x, ds), yt = curve_times(y, ds);
    const auto yv = curve_values(y, ds);
    return (p.same_axis || !p.values.expired()) && p.x_stamp == x.stamp && p.y_stamp == y.stamp && p.x_times == xt.data() && p.x_count == xt.size() &&
           p.y_times == yt.data() && p.y_time_count == yt.size() && p.y_values == yv.data() && p.y_count == yv.size();
}

// A hit also refreshes the entry's age, even when the caller just asks about the axis. The pointer
// goes into the vector and is invalid once an entry is added or erased.
KeptPairing* find_kept(const PlotCurve& y, const PlotCurve& x, const Dataset& ds) {
    static std::uint64_t clock = 0;
    for (KeptPairing& p : kept_pairings())
        if (fits(p, y, x, ds)) {
            p.used = ++clock;
            return &p;
        }
    return nullptr;
}

// Shared storage answers without reading the times. Separate buffers are compared element by
// element, and differing lengths are unequal.
bool equal_axes(std::span<const double> a, std::span<const double> b) {
    return (a.data() == b.data() && a.size() == b.size()) || std::ranges::equal(a, b);
}

}  // namespace

bool xy_same_axis(const PlotCurve& y, const PlotCurve& x, const Dataset& ds) {
    if (const KeptPairing* p = find_kept(y, x, ds)) return p->same_axis;
    // A miss compares the times but stores nothing; xy_paired_values is what fills the cache.
    return equal_axes(curve_times(x, ds), curve_times(y, ds));
}

XyPairs xy_paired_values(const PlotCurve& y, const PlotCurve& x, const Dataset& ds) {
    if (KeptPairing* p = find_kept(y, x, ds)) {
        if (p->same_axis) return {curve_values(y, ds), nullptr};
        // find_kept has just checked that the copy is alive, so the lock succeeds. The returned
        // owner then keeps the span valid.
        std::shared_ptr<const std::vector<double>> values = p->values.lock();
        return {*values, values};
    }
    const auto xt = curve_times(x, ds), yt = curve_times(y, ds);
    const auto yv = curve_values(y, ds);
    // The axis comparison is kept with the key, so equal times in separate buffers are not
    // compared again on each call.
    KeptPairing k{xt.data(), xt.size(), yt.data(), yt.size(), yv.data(), yv.size(), x.stamp, y.stamp,
                  equal_axes(xt, yt), {}, 0};
    std::shared_ptr<const std::vector<double>> values;
    // Channels of one logger rate often hold equal times in buffers of their own.
    if (!k.same_axis) {
        // Values and budget share live in one object, so releasing the last owner frees both
        // together.
        auto made = std::make_shared<PairedSeries>();
        // A value per X sample; without room the curve is not paired and shows nothing.
        if (!made->share.take(std::uint64_t{xt.size()} * sizeof(double))) return {{}, nullptr, true};
        made->values = curve_values_on_time_base(y, ds, xt);
        // The reservation was an estimate of 8 bytes per X sample; the share is now corrected to
        // what the vector really allocated.
        made->share.set(made->values.capacity() * sizeof(double));
        // Aliasing shared_ptr: it points at the values but owns the whole PairedSeries. Without
        // that the budget share would not live as long as the copy.
        values = std::shared_ptr<const std::vector<double>>(made, &made->values);
        k.values = values;
    }
    std::vector<KeptPairing>& kept = kept_pairings();
    // Dead entries go first, so that they do not push a usable pairing out of the limited list.
    std::erase_if(kept, [](const KeptPairing& e) { return !e.same_axis && e.values.expired(); });
    if (kept.size() >= kKeptPairings)
        kept.erase(std::min_element(kept.begin(), kept.end(),
                                    [](const KeptPairing& a, const KeptPairing& b) { return a.used < b.used; }));
    // Dropping an entry from the list does not free values that a window still holds; it just
    // means the pairing can no longer be found here.
    kept.push_back(std::move(k));
    if (!values) return {curve_values(y, ds), nullptr};
    return {*values, values};
}

// Skipped pairs leave no gap, so a position in the result is not a sample index once a non-finite
// pair has occurred. The longer input is cut to the shorter.
std::vector<XyPoint> xy_band_points(std::span<const double> x, std::span<const double> y, Range2 range, Range2 band) {
    std::vector<XyPoint> out;
    const std::size_t n = std::min(x.size(), y.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) out.push_back({x[i], xy_band_map(y[i], range, band)});
    return out;
}

// The times must be ascending for the binary search. With times 0, 1, 2 and cursor 1.5 the search
// stops at index 2, and the tie goes back to index 1. A cursor beyond either end gives the end
// sample.
std::optional<std::size_t> xy_cursor_sample(std::span<const double> t, double cursor) {
    if (t.empty()) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), cursor) - t.begin());
    if (i >= t.size()) return t.size() - 1;
    if (i == 0) return 0;
    return std::abs(t[i - 1] - cursor) <= std::abs(t[i] - cursor) ? i - 1 : i;
}

float xy_gutter_width(const PlotWindow& w, std::size_t visible) {
    if (w.y_layout.kind == YLayoutKind::Overlay || w.y_layout.kind == YLayoutKind::Manual)
        return 52.0f * float(std::max<std::size_t>(visible, 1)) + 6.0f;
    return 58.0f;
}

// The bounds are tested before the cast because converting a negative, NaN or too large double to
// an integer is undefined. Over 0 to 10 with 4 cells, 5 gives cell 2, while 10 computes to 4 and
// is held at cell 3.
std::size_t density_cell(double u, Range2 r, std::size_t cells) {
    if (cells == 0) return 0;
    const double f = (u - r[0]) / std::max(r[1] - r[0], kTiny) * double(cells);
    if (!(f > 0.0)) return 0;  // negative or NaN
    if (f >= double(cells - 1)) return cells - 1;
    return static_cast<std::size_t>(f);
}

// Counts are stored row by row, with row 0 at the low end of the Y range. Finite pairs outside the
// ranges are not dropped: they count in the edge cells.
XyDensity xy_density(std::span<const double> x, std::span<const double> y, Range2 xr, Range2 yr, std::size_t cols,
                     std::size_t rows) {
    XyDensity d;
    d.cols = cols;
    d.rows = rows;
    d.counts.assign(cols * rows, 0);
    if (cols == 0 || rows == 0) return d;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
        std::uint32_t& c = d.counts[density_cell(y[i], yr, rows) * cols + density_cell(x[i], xr, cols)];
        // A full cell stays at its maximum instead of wrapping to 0; `total` still counts the
        // pair.
        if (c < std::numeric_limits<std::uint32_t>::max()) ++c;
        ++d.total;
    }
    for (std::uint32_t c : d.counts) d.max = std::max(d.max, c);
    return d;
}

// Needs one X and one Y curve in the window. The reference points into the window's cache, so a
// later call that recounts replaces what it shows.
const XyDensity& xy_density_cached(PlotWindow& w, const Dataset& ds, std::size_t cols, std::size_t rows) {
    const PlotCurve& xc = w.xy_x_curves[0];
    const PlotCurve& yc = w.curves[0];
    const Range2 xr = xy_value_range(xc), yr = xy_value_range(yc);
    const std::array<double, 4> ranges{xr[0], xr[1], yr[0], yr[1]};
    std::optional<XyDensityCache>& c = w.xy_density_cache;
    // A curve never prepared has no stamp to key on: counted again.
    const bool keyed = xc.stamp != 0 && yc.stamp != 0;
    if (!keyed || !c || c->x_stamp != xc.stamp || c->y_stamp != yc.stamp || c->ranges != ranges ||
        c->density.cols != cols || c->density.rows != rows) {
        // `paired` must stay alive through the count, as its span may read the resampled copy. If
        // there was no room, 0 is stored as the X stamp, which cannot match the nonzero stamp of a
        // prepared curve, so the next call counts again.
        const XyPairs paired = xy_paired_values(yc, xc, ds);
        // Counted without the pairing: a curve without room counts nothing, and again next time.
        c = XyDensityCache{paired.not_computed ? 0 : xc.stamp, yc.stamp, ranges,
                           xy_density(curve_values(xc, ds), paired.y, xr, yr, cols, rows), {}};
        c->share.set(c->density.counts.capacity() * sizeof(std::uint32_t));
    }
    return c->density;
}

// The view is ordered x low, x high, y low, y high, and neither span may be zero. With a view of 0
// to 1 on both axes and a rect of 200 by 100 at the origin, (0.5, 0.25) lands at (100, 75).
PaintPoint XyScreen::to_screen(XyPoint p) const {
    const double fx = (p[0] - view[0]) / (view[1] - view[0]), fy = (p[1] - view[2]) / (view[3] - view[2]);
    return {static_cast<float>(rect[0] + fx * (rect[2] - rect[0])), static_cast<float>(rect[3] - fy * (rect[3] - rect[1]))};
}

// Inverse of to_screen, up to float rounding; here the rect must have a nonzero width and height.
XyPoint XyScreen::to_plot(PaintPoint s) const {
    const double fx = (s[0] - rect[0]) / double(rect[2] - rect[0]), fy = (rect[3] - s[1]) / double(rect[3] - rect[1]);
    return {view[0] + fx * (view[1] - view[0]), view[2] + fy * (view[3] - view[2])};
}

float xy_marker_radius(float r) {
    // clamp would hand a NaN back unchanged; an infinite radius is handled by the clamp itself.
    if (std::isnan(r)) return 0.5f;
    return std::clamp(r, 0.5f, 20.0f);
}

std::vector<PaintShape> xy_marker_shapes(XyMarker shape, PaintPoint c, float r, bool filled, Rgba color) {
    // The cast below relies on both enums having equal numbers, so reordering one of them stops
    // the build here.
    static_assert(int(XyMarker::Diamond) == int(MarkerShape::Diamond) && int(XyMarker::Square) == int(MarkerShape::Square) &&
                  int(XyMarker::Cross) == int(MarkerShape::Cross) && int(XyMarker::Plus) == int(MarkerShape::Plus) &&
                  int(XyMarker::Asterisk) == int(MarkerShape::Asterisk));
    return paint_marker(static_cast<MarkerShape>(shape), c, r, filled, color);
}

// Distances are measured in screen points after the band mapping, so the match follows what is
// seen. No maximum distance applies: the result carries it for the caller to judge. A curve
// without a pairing has an empty series and drops out.
std::optional<XyNearest> xy_nearest_sample(const PlotWindow& w, const Dataset& ds, const XyScreen& sc, PaintPoint p) {
    if (w.xy_x_curves.empty()) return std::nullopt;
    const auto xv = curve_values(w.xy_x_curves[0], ds);
    std::optional<XyNearest> best;
    float best_d2 = 0.0f;
    for (std::size_t ci : visible_curve_indices(w.curves, w.solo_curve)) {
        const PlotCurve& c = w.curves[ci];
        const XyPairs paired = xy_paired_values(c, w.xy_x_curves[0], ds);
        const std::span<const double> yv = paired.y;
        const Range2 range = xy_value_range(c), band = xy_band(w, ci);
        const std::size_t n = std::min(xv.size(), yv.size());
        // Limits the work per curve: up to 119999 pairs are all tested, 150000 are tested every
        // second one. The reported index is still the true sample index.
        const std::size_t stride = std::max<std::size_t>(1, n / 60000);
        for (std::size_t i = 0; i < n; i += stride) {
            if (!std::isfinite(xv[i]) || !std::isfinite(yv[i])) continue;
            const PaintPoint s = sc.to_screen({xv[i], xy_band_map(yv[i], range, band)});
            const float dx = s[0] - p[0], dy = s[1] - p[1], d2 = dx * dx + dy * dy;
            if (!best || d2 < best_d2) {
                best = XyNearest{ci, i, s, 0.0f};
                best_d2 = d2;
            }
        }
    }
    // Squared distances are enough for comparing, so the root is taken once, for the winner.
    if (best) best->distance = std::sqrt(best_d2);
    return best;
}

std::vector<XyReadoutLine> xy_readout_lines(const PlotWindow& w, const Dataset& ds, std::optional<std::size_t> k,
                                            double cursor) {
    std::vector<XyReadoutLine> out;
    auto value = [&](const PlotCurve& c) {
        const auto v = curve_values(c, ds);
        double x = std::numeric_limits<double>::quiet_NaN();
        // Index k belongs to the X curve's samples, so it may be used directly just for curves on
        // the same times. The X line passes this test against itself. Without a sample k the text
        // reads NaN, as it does for an index past the end.
        if (k && !w.xy_x_curves.empty() && xy_same_axis(c, w.xy_x_curves[0], ds)) x = *k < v.size() ? v[*k] : x;
        else if (k) x = curve_value_at(c, ds, cursor);
        return std::isnan(x) ? std::string("NaN") : fmt::format("{:.3f}", x);
    };
    if (!w.xy_x_curves.empty()) {
        const PlotCurve& x = w.xy_x_curves[0];
        out.push_back({fmt::format("{} = {}", curve_label(x, ds), value(x)), x.color, std::nullopt});
    }
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PlotCurve& c = w.curves[i];
        std::string t = fmt::format("{} = {}", curve_label(c, ds), value(c));
        if (c.fit_coeffs) t += fmt::format("  (BF°{})", c.fit_degree);
        const bool selected = w.selected_curve == i;
        if (selected) t = "▶ " + t;
        // A line is struck when its curve is hidden or another curve is solo, and it keeps its
        // index in w.curves.
        out.push_back({std::move(t), c.color, i, c.hidden || (w.solo_curve && *w.solo_curve != i), selected});
    }
    return out;
}

// Bands lie between 0 and 1 in plot height, so -0.02 to 1.02 shows them all with a small margin.
void xy_zoom_max(PlotWindow& w, const Bounds4& current, Range2 x_extent) {
    w.xy_undo.push_back(current);
    w.xy_redo.clear();
    w.xy_view_request = Bounds4{x_extent[0], x_extent[1], -0.02, 1.02};
}

// Moves one step between the lists: with undo [A, B] and current C, B is requested, undo keeps [A]
// and redo gains C. Redo is the mirror image, and neither clears the other's list.
void xy_view_undo(PlotWindow& w, const Bounds4& current) {
    if (w.xy_undo.empty()) return;
    w.xy_view_request = w.xy_undo.back();
    w.xy_undo.pop_back();
    w.xy_redo.push_back(current);
}

void xy_view_redo(PlotWindow& w, const Bounds4& current) {
    if (w.xy_redo.empty()) return;
    w.xy_view_request = w.xy_redo.back();
    w.xy_redo.pop_back();
    w.xy_undo.push_back(current);
}

// A view of 0 to 10 scaled by 0.6 becomes 2 to 8. The zoom-out factor 1.6667 is 1 / 0.6 and brings
// it back to 0 to 10.
Bounds4 xy_scaled_view(const Bounds4& v, double f) {
    const double cx = (v[0] + v[1]) / 2.0, cy = (v[2] + v[3]) / 2.0;
    return {cx - f * (cx - v[0]), cx + f * (v[1] - cx), cy - f * (cy - v[2]), cy + f * (v[3] - cy)};
}

// The corners may come in any order. If both corners have NaN for a coordinate, the result is NaN
// there too.
Bounds4 xy_box_view(XyPoint a, XyPoint b) {
    auto lo = [](double p, double q) { return std::isnan(p) ? q : std::isnan(q) ? p : std::min(p, q); };
    auto hi = [](double p, double q) { return std::isnan(p) ? q : std::isnan(q) ? p : std::max(p, q); };
    return {lo(a[0], b[0]), hi(a[0], b[0]), lo(a[1], b[1]), hi(a[1], b[1])};
}

// Each key is tested on its own, so several can act in one frame. All view keys start from the
// same `current`, and the last request made is the one that stays.
void apply_xy_keys(PlotWindow& w, const XyKeys& k, const Bounds4& current, Range2 x_extent) {
    const std::size_t n = w.curves.size();
    auto zoom = [&](double f) {
        w.xy_undo.push_back(current);
        w.xy_redo.clear();
        w.xy_view_request = xy_scaled_view(current, f);
    };
    if (k.home) xy_zoom_max(w, current, x_extent);
    if (k.zoom_in) zoom(0.6);
    if (k.zoom_out) zoom(1.6666666666666667);
    if (k.undo) xy_view_undo(w, current);
    if (k.redo) xy_view_redo(w, current);
    // Right steps through the curves and then back to showing all: with three curves none, 0, 1,
    // 2, none. Left goes the other way round.
    if (k.right) {
        if (!w.solo_curve) w.solo_curve = n > 0 ? std::optional<std::size_t>(0) : std::nullopt;
        else if (*w.solo_curve + 1 < n) w.solo_curve = *w.solo_curve + 1;
        else w.solo_curve.reset();
    }
    if (k.left) {
        if (!w.solo_curve) w.solo_curve = n > 0 ? std::optional<std::size_t>(n - 1) : std::nullopt;
        else if (*w.solo_curve == 0) w.solo_curve.reset();
        else w.solo_curve = *w.solo_curve - 1;
    }
    // Unlike the solo keys, Tab wraps from the last curve to the first without passing through no
    // selection.
    if (k.tab) {
        if (!w.selected_curve) w.selected_curve = 0;
        else w.selected_curve = *w.selected_curve + 1 < n ? *w.selected_curve + 1 : 0;
    }
    // Runs after Tab, so pressing both hides the newly selected curve. The index test covers a
    // selection beyond the curves, as Tab leaves in an empty window.
    if (k.hide && w.selected_curve && *w.selected_curve < n) w.curves[*w.selected_curve].hidden ^= true;
    // Comes last, so it also clears a selection or solo set by another key in this frame.
    if (k.escape) {
        w.selected_curve.reset();
        w.solo_curve.reset();
    }
}

}  // namespace lum
