#include "windows/instruments/gauges.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/ellipsis.h"

#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/instruments/instrument_conventions.h"

namespace lum {

namespace {

constexpr double kPi = 3.14159265358979323846;

PaintPoint polar(PaintPoint c, double angle, double d) {
    return {static_cast<float>(c[0] + d * std::cos(angle)), static_cast<float>(c[1] - d * std::sin(angle))};
}

double angle_of(double f) { return kGaugeStart - kGaugeSweep * f; }

}  // namespace

std::array<std::size_t, 2> gauge_grid(std::size_t n) {
    if (n == 0) return {0, 0};
    std::size_t cols = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    while (cols * cols < n) ++cols;  // against rounding of the square root
    while (cols > 1 && (cols - 1) * (cols - 1) >= n) --cols;
    return {cols, (n + cols - 1) / cols};
}

float gauge_radius(float w, float h) { return std::max(std::min(w, h) * 0.5f - 20.0f, 18.0f); }

Range2 gauge_scale(const PlotCurve& c) {
    double lo = c.min, hi = c.max;
    if (c.y_mode.kind == CurveYModeKind::Fixed) {
        lo = c.y_mode.min;
        hi = c.y_mode.max;
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {0.0, 1.0};
    if (hi <= lo) {
        const double p = std::max(std::abs(lo) * 0.05, 0.5);
        return {lo - p, lo + p};
    }
    return {lo, hi};
}

std::vector<PaintPoint> gauge_value_arc_points(double f0, double f1, int segments, PaintPoint c, double start,
                                               double sweep, double r) {
    std::vector<PaintPoint> pts;
    if (segments < 1) return pts;
    pts.reserve(std::size_t(segments) + 1);
    for (int k = 0; k <= segments; ++k) {
        const double g = std::clamp(double(k) * (f1 - f0) / double(segments) + f0, 0.0, 1.0);
        pts.push_back(polar(c, start - sweep * g, r));
    }
    return pts;
}

std::vector<PaintShape> gauges_shapes(const PlotWindow& w, const Dataset& ds, double cursor, std::array<float, 4> area,
                                      const Palette& pal, const TextMeasure& measure) {
    std::vector<PaintShape> out;
    const std::size_t n = w.curves.size();
    if (n == 0) return out;
    const auto [cols, rows] = gauge_grid(n);
    const auto [left, top, right, bottom] = area;
    const float cw = (right - left) / float(cols), ch = (bottom - top) / float(rows);
    const float r0 = gauge_radius(cw, ch);
    for (std::size_t i = 0; i < n; ++i) {
        const PlotCurve& curve = w.curves[i];
        const float cell_x = left + float(i % cols) * cw, cell_y = top + float(i / cols) * ch;
        const float cell_l = cell_x + 2.0f, cell_r = cell_x + cw - 2.0f, cell_b = cell_y + ch;
        const std::string label = curve_label(curve, ds);
        const RoomFit name = fit_to_room(label, label.size(), TextFont::Proportional, 11.5f, kGaugeSmallestText,
                                         {cw - 6.0f, ch}, measure);
        const float name_bottom = cell_y + 3.0f + measure(TextFont::Proportional, name.size, name.text)[1];
        const std::string unit = curve.channel < ds.channels.size() && ds.channels[curve.channel].cal
                                     ? ds.channels[curve.channel].cal->unit
                                     : std::string();
        const auto [lo, hi] = gauge_scale(curve);
        const double v = curve_value_at(curve, ds, cursor);
        // The value as it would stand across the cell, to know the room it takes.
        const FittedText wide = fit_instrument_value(v, unit, 12.5f, kGaugeSmallestText, cell_r - cell_l, measure);
        const PaintPoint wide_size = measure(TextFont::Mono, wide.size, wide.text);
        PaintPoint c{cell_x + 0.5f * cw, cell_y + 0.5f * ch + 0.06f * ch};
        float r = r0;
        // The dial stands below its name, the top of its track clear of it, and above its value when
        // the value is wider than the track's opening: lower and smaller in the cell as far as it
        // must. A cell too small for a readable dial between them shows the name and the value alone.
        const float below_name = name.text.empty() ? cell_y : name_bottom + 1.0f + kGaugeTrackHalf;
        const float above_value = cell_b - wide_size[1] - 1.0f - kGaugeTrackHalf;
        // (A dial made smaller for a value in its opening may leave it too narrow: it is then fitted
        // above the value.)
        for (const bool value_below : {wide_size[0] > gauge_opening(r0), true}) {
            const float dial_bottom = value_below ? above_value : cell_b - kGaugeTrackHalf;
            if (c[1] - r < below_name || c[1] + 0.5f * r > dial_bottom) {
                r = std::min(r0, (dial_bottom - below_name) / 1.5f);
                c[1] = below_name + r + 0.5f * std::max(dial_bottom - below_name - 1.5f * r, 0.0f);
            }
            if (value_below || wide_size[0] <= gauge_opening(r)) break;
        }
        const bool dial = r >= kGaugeSmallestRadius;
        const bool value_under_track = !dial || wide_size[0] > gauge_opening(r);
        const double f = std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
        if (dial) out.push_back(paint_polyline(gauge_value_arc_points(0.0, 1.0, 40, c, kGaugeStart, kGaugeSweep, r), pal[12], 5.0f));
        if (dial && std::isfinite(v))
            out.push_back(paint_polyline(gauge_value_arc_points(0.0, f, 40, c, kGaugeStart, kGaugeSweep, r),
                                         colour_at(curve.color, 0.9f), 5.0f));
        for (double t : {0.0, 0.25, 0.5, 0.75, 1.0})
            if (dial) out.push_back(paint_segment(polar(c, angle_of(t), r - 3.0), polar(c, angle_of(t), r - 9.0), pal[9], 1.4f));
        // The scale's ends, kept inside the cell; the value between them, fitted to the room they
        // leave (or to the cell, below them, when they leave too little); the name cut to the cell.
        const int d = label_decimals((hi - lo) / 4.0);
        const std::string ends[2] = {fmt::format("{:.{}f}", lo, d), fmt::format("{:.{}f}", hi, d)};
        float end_size = 10.0f;
        PaintPoint end_at[2] = {polar(c, kGaugeStart, r + 11.0), polar(c, kGaugeStart - kGaugeSweep, r + 11.0)};
        std::array<float, 4> end_box[2];
        const auto place_ends = [&](bool at_edges) {
            for (int k = 0; k < 2; ++k) {
                const PaintPoint size = measure(TextFont::Mono, end_size, ends[k]);
                float& x = end_at[k][0];
                if (at_edges) x = k == 0 ? cell_l : cell_r;
                x = std::max(std::min(x, cell_r - 0.5f * size[0]), cell_l + 0.5f * size[0]);
                end_box[k] = {x - 0.5f * size[0], end_at[k][1] - 0.5f * size[1], x + 0.5f * size[0],
                              end_at[k][1] + 0.5f * size[1]};
            }
            return end_box[0][2] + 2.0f <= end_box[1][0];
        };
        // Apart at the cell's edges, then smaller, when the two ends would meet.
        if (!place_ends(false) && !place_ends(true)) {
            const float both = end_box[0][2] - end_box[0][0] + end_box[1][2] - end_box[1][0];
            end_size *= std::clamp((cell_r - cell_l - 2.0f) / std::max(both, 1.0f), 0.0f, 1.0f);
            place_ends(true);
        }
        const std::array<float, 4>& lo_box = end_box[0];
        const std::array<float, 4>& hi_box = end_box[1];
        if (dial && std::isfinite(v)) {
            const double th = angle_of(f);
            out.push_back(paint_segment(polar(c, th + kPi, 0.12 * r), polar(c, th, r - 12.0), pal[11], 2.4f));
        }
        if (dial) out.push_back(paint_circle(c, 3.5f, pal[9], true));
        PaintShape name_shape = paint_text({cell_x + 0.5f * cw, cell_y + 3.0f}, TextAnchor::Top, TextFont::Proportional,
                                           name.size, curve.color, name.text);
        // Ends shrunk below a readable size, or reaching past the cell, are left out: the value then
        // has the cell's width.
        bool ends_shown = dial && end_size >= kGaugeSmallestText - 0.01f && std::max(lo_box[3], hi_box[3]) <= cell_b;
        const float between = ends_shown ? std::min(2.0f * std::min(c[0] - lo_box[2], hi_box[0] - c[0]) - 8.0f,
                                                    gauge_opening(r))
                                         : cell_r - cell_l;
        PaintPoint at{c[0], c[1] + 0.55f * r};
        FittedText value = fit_instrument_value(v, unit, 12.5f, kGaugeSmallestText, between, measure);
        PaintPoint size = measure(TextFont::Mono, value.size, value.text);
        const bool clear = !ends_shown || (size[0] <= between && value.size >= kGaugeSmallestText - 0.01f) ||
                           at[1] + 0.5f * size[1] < std::min(lo_box[1], hi_box[1]) ||
                           at[1] - 0.5f * size[1] > std::max(lo_box[3], hi_box[3]);
        if (!clear) {
            // Below the ends in the cell's width; where the cell has no room below them, the ends
            // (labels of the scale) give way to the value, which keeps its height on the dial.
            value = fit_instrument_value(v, unit, 12.5f, kGaugeSmallestText, cell_r - cell_l, measure);
            size = measure(TextFont::Mono, value.size, value.text);
            const float below = std::max(lo_box[3], hi_box[3]) + 1.0f;
            if (below + size[1] <= cell_b) {
                at[1] = below + 0.5f * size[1];
            } else {
                ends_shown = false;
                at[1] = std::min(at[1], cell_b - 0.5f * size[1]);
            }
        }
        // Below the track's ends when wider than its opening; without a dial, midway under the name.
        if (!dial) at[1] = 0.5f * (name_bottom + cell_b);
        else if (value_under_track && !ends_shown) at[1] = std::max(at[1], c[1] + 0.5f * r + kGaugeTrackHalf + 1.0f + 0.5f * size[1]);
        // Inside the cell, never over the name: lower, as far as the cell allows, or the name gives way.
        at[1] = std::min(at[1], cell_b - 0.5f * size[1]);
        at[1] = std::max(at[1], std::min(name_bottom + 1.0f + 0.5f * size[1], cell_b - 0.5f * size[1]));
        if (at[1] - 0.5f * size[1] >= name_bottom) out.push_back(std::move(name_shape));
        if (ends_shown)
            for (int k = 0; k < 2; ++k)
                out.push_back(paint_text(end_at[k], TextAnchor::Centre, TextFont::Mono, end_size, pal[9], ends[k]));
        out.push_back(paint_text(at, TextAnchor::Centre, TextFont::Mono, value.size, curve.color, value.text));
    }
    return out;
}

}  // namespace lum
