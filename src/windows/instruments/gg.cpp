/*
 * Plots the first curve of a window against the second as a cloud of points over concentric rings,
 * with a short trail and a marker at the cursor. refresh_gg_points builds the cloud and keeps it
 * in the window under a key of its inputs. gg_shapes takes the cached points without comparing
 * that key, so the refresh has to run first for the cloud to be current. The trail, marker and
 * read-outs are taken from the series at each call instead.
 */
#include "windows/instruments/gg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "analysis/dsp.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/frame/touch_gear.h"
#include "windows/instruments/instrument_conventions.h"
#include "windows/time_graph/sample_lookup.h"
#include "windows/time_graph/time_graph.h"

namespace lum {

namespace {

constexpr std::size_t kMaxRings = 64;  // a scale that rounding keeps from being reached still ends

// Compared as bits, a bound that is NaN still matches itself; as a double it never would, and the
// cloud would be rebuilt at each refresh.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Needs at least two curves, which the caller checks. The ring scale is not part of the key, so
// changing gg_max keeps the cloud.
GgKey key_of(const PlotWindow& w, const Dataset& ds, Range2 period) {
    const PlotCurve& x = w.curves[0];
    const PlotCurve& y = w.curves[1];
    return GgKey{x.channel, y.channel, bits(period[0]), bits(period[1]), x.stamp, y.stamp, curve_values(x, ds).size()};
}

}  // namespace

Range2 gg_period(const PlotWindow& w, const Dataset& ds) {
    Range2 p = time_data_range(ds);
    // The zoom is cut to the recording: 90 to 130 over a recording of 0 to 100 gives 90 to 100.
    if (w.gg_follow && w.linked_zoom && (*w.linked_zoom)[1] > (*w.linked_zoom)[0])
        p = {std::max(p[0], (*w.linked_zoom)[0]), std::min(p[1], (*w.linked_zoom)[1])};
    return p;
}

std::vector<std::array<float, 2>> gg_cloud(std::span<const double> xt, std::span<const double> xv,
                                           std::span<const double> yt, std::span<const double> yv, Range2 period) {
    std::vector<std::array<float, 2>> out;
    const auto [start, end] = period_index_span(xt, period[0], period[1]);
    const std::size_t n = end - start;
    // The division rounds down, so 39 999 samples still give a step of 1 and are all visited,
    // while 50 000 give a step of 2 and 25 000 visits.
    const std::size_t step = std::max<std::size_t>(1, n / 20000);
    const std::size_t stop = std::min(end, xv.size());
    // Y only at the visited times: the resampler is pointwise, so this equals resampling the whole axis.
    std::vector<double> targets;
    // Keeps the sample index of each target, because with a step above 1 the position in targets
    // no longer tells which X value belongs to it.
    std::vector<std::size_t> at;
    for (std::size_t i = start; i < stop; i += step) {
        targets.push_back(xt[i]);
        at.push_back(i);
    }
    const std::vector<double> ys = resample_near(yt, yv, targets);
    out.reserve(at.size());
    for (std::size_t k = 0; k < at.size() && k < ys.size(); ++k) {
        const double x = xv[at[k]], y = ys[k];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const float fx = float(x), fy = float(y);
        if (!std::isfinite(fx) || !std::isfinite(fy)) continue;  // beyond the range of a 32-bit float
        out.push_back({fx, fy});
    }
    return out;
}

// Returns true only when a new cloud was stored; too few curves, an unchanged key and a refused
// work share all give false.
bool refresh_gg_points(PlotWindow& w, const Dataset& ds) {
    if (w.curves.size() < 2) {
        w.instrument_not_computed = 0;
        return false;
    }
    const Range2 period = gg_period(w, ds);
    const GgKey key = key_of(w, ds, period);
    w.instrument_not_computed = 0;
    if (w.gg_cache && w.gg_cache->key == key) return false;
    const PlotCurve& x = w.curves[0];
    const PlotCurve& y = w.curves[1];
    // At most twice 20 000 points visited, each with its time, index and Y, and the point kept.
    const std::uint64_t visited = std::min<std::uint64_t>(curve_times(x, ds).size(), 2 * 20000 + 1);
    DerivedShare work;
    // The share is asked for before the working lists are built: 10 000 visited samples at 32
    // bytes each ask for 320 000.
    if (!work.take(visited * (3 * sizeof(double) + sizeof(std::array<float, 2>)))) {
        w.gg_cache.reset();  // an empty diagram, tried again at the next refresh
        w.instrument_not_computed = !x.not_computed + !y.not_computed;  // one without its series is counted as such
        return false;
    }
    GgCache c;
    c.points = gg_cloud(curve_times(x, ds), curve_values(x, ds), curve_times(y, ds), curve_values(y, ds), period);
    c.key = key;
    // Counts the capacity, not the size: gg_cloud reserves for every visited sample, including
    // those it then skips as not finite.
    c.share.set(c.points.capacity() * sizeof(std::array<float, 2>));
    w.gg_cache = std::move(c);
    return true;
}

// Rounds up to 1, 2, 5 or 10 times a power of ten: 3 gives 5, and 0.7 has p = 0.1 and f = 7, so it
// gives 1. Zero, negative and non-finite input gives 1.
double gg_nice_ceiling(double x) {
    if (!std::isfinite(x) || !(x > 0.0)) return 1.0;
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    const double f = x / p;
    if (f <= 1.0) return p;
    if (f <= 2.0) return 2.0 * p;
    if (f <= 5.0) return 5.0 * p;
    return 10.0 * p;
}

double gg_scale(double gg_max, std::span<const std::array<float, 2>> points) {
    if (gg_max > 0.0 && std::isfinite(gg_max)) return gg_max;  // an infinite maximum counts as automatic
    double m = 0.0;
    for (const auto& p : points) m = std::max({m, std::abs(double(p[0])), std::abs(double(p[1]))});
    // A largest coordinate of 1.3 gives a scale of 2. The outer max keeps rounding from putting
    // the scale below m, so the automatic scale takes in the whole cloud.
    return std::max(gg_nice_ceiling(std::max(m, 0.000001)), m);
}

GgRings gg_rings(double scale) {
    GgRings out;
    out.step = gg_nice_ceiling(scale / 3.0);
    if (!std::isfinite(scale)) return out;
    double r = out.step;
    // A scale of 2 has a step of 1 and rings at 1 and 2; a scale of 5 has a step of 2 and rings at
    // 2 and 4. The small tolerance keeps an outer ring whose summed radius lands just above the
    // scale.
    while (r <= scale * 1.0001 && out.radii.size() < kMaxRings) {
        out.radii.push_back(r);
        r += out.step;
    }
    return out;
}

GgPicture gg_shapes(const PlotWindow& w, const Dataset& ds, double cursor, std::array<float, 4> area,
                    const Palette& pal, const TextMeasure& measure) {
    GgPicture pic;
    if (w.curves.size() < 2) return pic;
    auto& out = pic.shapes;
    const auto [left, top, right, bottom] = area;
    const PlotCurve& c0 = w.curves[0];
    const PlotCurve& c1 = w.curves[1];
    // The read-outs first: the diagram goes below them.
    const double mx = curve_value_at(c0, ds, cursor), my = curve_value_at(c1, ds, cursor);
    const std::vector<ReadoutEntry> entries{{curve_label(c0, ds), mx, std::nullopt, false, std::nullopt},
                                            {curve_label(c1, ds), my, std::nullopt, false, std::nullopt}};
    const ReadoutFit fit = fit_readouts(entries, 12.0f, ValueMode::Left, {left, std::max(readout_right(right, w.touch), left), top + 3.0f, bottom},
                     0.0f, measure);
    const auto& rects = fit.rects;
    // The outer ring's label (14 above the ring) starts below the read-outs.
    const float below = std::max(rects[0][3], rects[1][3]) + 2.0f;
    // In an area 400 wide and 300 high from top 0, with below at 30, the height decides: R is 126
    // and the centre sits at y = 170, which ends the circle 4 above the bottom. In a very small
    // area the floor of 30 wins over the room there is.
    const float R = std::max(std::min((right - left) * 0.5f - 22.0f, (bottom - 4.0f - below - 14.0f) * 0.5f), 30.0f);
    const PaintPoint c{0.5f * (left + right), std::max(0.5f * (top + bottom), below + 14.0f + R)};
    static const std::vector<std::array<float, 2>> kNone;
    const auto& pts = w.gg_cache ? w.gg_cache->points : kNone;
    pic.scale = gg_scale(w.gg_max, pts);
    // Screen points per unit: with R = 126 and a scale of 2, k is 63, so (1, 0.5) lies 63 right of
    // the centre and 31.5 above it. Nothing is clamped, so with a fixed gg_max larger values fall
    // outside the circle.
    const double k = double(R) / pic.scale;
    const auto map = [&](double x, double y) -> PaintPoint {
        return {float(double(c[0]) + x * k), float(double(c[1]) - y * k)};
    };

    const GgRings rings = gg_rings(pic.scale);
    const int d = label_decimals(rings.step);
    for (double r : rings.radii) {
        const float rp = float(r * k);
        out.push_back(paint_circle(c, rp, pal[13], false, 1.0f));
        out.push_back(paint_text({c[0] + 2.0f, c[1] - rp - 2.0f}, TextAnchor::BottomLeft, TextFont::Mono, 10.0f, pal[9],
                                 fmt::format("{:.{}f}", r, d)));
    }
    out.push_back(paint_segment({c[0] - R, c[1]}, {c[0] + R, c[1]}, pal[12], 1.0f));
    out.push_back(paint_segment({c[0], c[1] - R}, {c[0], c[1] + R}, pal[12], 1.0f));

    pic.dot_colour = colour_at(c1.color, 0.5f);
    // The dots go in a list of their own; this index marks their place in the painting order,
    // after the rings and axes and before the trail and marker.
    pic.cloud_at = out.size();
    pic.dots.reserve(pts.size());
    for (const auto& p : pts) pic.dots.push_back(map(p[0], p[1]));

    // Trail: the last 1.5 s of curve 0 paired with curve 1's nearest samples, without shift.
    const auto t0 = curve_times(c0, ds);
    const auto v0 = curve_values(c0, ds);
    const auto t1 = curve_times(c1, ds);
    const auto v1 = curve_values(c1, ds);
    const auto [a, b] = period_index_span(t0, cursor - 1.5, cursor);
    std::vector<PaintPoint> trail;
    for (std::size_t i = a; i < std::min(b, v0.size()); ++i) {
        const double x = v0[i], y = nearest_sample_value(t1, v1, t0[i]);
        if (std::isfinite(x) && std::isfinite(y)) trail.push_back(map(x, y));
    }
    // Samples that are not finite were left out, so the line joins their neighbours directly;
    // fewer than two points make no line.
    if (trail.size() >= 2) out.push_back(paint_polyline(std::move(trail), colour_at(pal[11], 0.8f), 1.6f));

    if (std::isfinite(mx) && std::isfinite(my)) {
        out.push_back(paint_circle(map(mx, my), 4.5f, pal[11], true));
        out.push_back(paint_circle(map(mx, my), 7.0f, pal[11], false, 1.5f));
    }
    // Measured first because the diagram's place depends on them, but added last so that their
    // backing covers whatever reaches beneath.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& r = rects[i];
        out.push_back(paint_rect({r[0], r[1]}, {r[2], r[3]}, readout_backing(pal), 3.0f, true));
        out.push_back(paint_text({r[0] + kReadoutPad, r[1] + kReadoutPad}, TextAnchor::TopLeft, TextFont::Mono, fit.size,
                                 i == 0 ? c0.color : c1.color, fit.texts[i]));
    }
    return pic;
}

void gg_swap_curves(PlotWindow& w) {
    if (w.curves.size() < 2) return;
    std::swap(w.curves[0], w.curves[1]);
    // The cached points still have the old X and Y; dropping them keeps gg_shapes from drawing
    // them under the swapped curves before the next refresh.
    w.gg_cache.reset();
}

}  // namespace lum
