/*
 * Draws the visible curves of a plot window as parallel upright planes seen through an orbiting
 * camera, and returns the result as a list of shapes instead of painting it. The angles, the zoom
 * and the front curve's index live in the PlotWindow: the drag, wheel and key functions change
 * them, and the picture reads them back through the same limits. Shapes are appended in painting
 * order, so planes go from back to front, then the read-outs, then the status line.
 */
#include "windows/xy/fx3d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/instruments/instrument_conventions.h"
#include "windows/time_graph/sample_lookup.h"
#include "windows/time_graph/time_graph.h"
#include "windows/xy/orbit_view.h"

namespace lum {

namespace {

// Used both when reading the view and when applying a drag or the wheel, so the stored angles and
// the drawn ones obey the same limits.
constexpr OrbitLimits kOrbit{0.55f, 0.35f, 1.5f, 0.3f, 6.0f};

// Gives a curve's colour a new opacity. Dividing by the old alpha first keeps the hue from being
// darkened twice: a channel of 64 at alpha 128 becomes 128 before the new alpha is applied.
Rgba straight_rgb_alpha(Rgba c, std::uint8_t alpha) {
    // Colours are kept premultiplied: recover the straight red, green and blue first.
    const auto un = [&](std::uint8_t v) -> std::uint8_t {
        // A fully transparent colour has nothing to recover and would divide by zero.
        if (c.a == 0) return v;
        return std::uint8_t(std::min(255.0, std::round(double(v) * 255.0 / double(c.a))));
    };
    return premultiplied(un(c.r), un(c.g), un(c.b), alpha);
}

}  // namespace

Fx3dView fx3d_view(const PlotWindow& w) {
    const OrbitAngles a = orbit_angles(w.fx3d_yaw, w.fx3d_pitch, w.fx3d_zoom, kOrbit);
    return {a.yaw, a.pitch, a.zoom};
}

void fx3d_apply_drag_wheel(PlotWindow& w, float dx, float dy, float scroll) {
    orbit_apply_drag_wheel(w.fx3d_yaw, w.fx3d_pitch, w.fx3d_zoom, kOrbit, dx, dy, scroll);
}

// Moves the front index by one with wrap-around: with three curves, up from 0 gives (0 + 2) % 3 =
// 2. Adding n - 1 instead of subtracting 1 avoids unsigned underflow. Both keys together cancel
// out.
void fx3d_apply_front_keys(PlotWindow& w, std::size_t n, bool down, bool up) {
    if (n <= 1) return;
    // The stored index may exceed the number of visible curves once some are hidden, so it is
    // reduced before each use, as in fx3d_picture.
    const std::size_t f = w.fx3d_front % n;
    std::size_t g = f;
    if (down) g = (g + 1) % n;
    if (up) g = (g + n - 1) % n;
    w.fx3d_front = unsigned(g);
}

// Returns indices into w.curves, not copies; the front index counts positions in this list, so
// hidden curves are skipped.
std::vector<std::size_t> fx3d_visible_curves(const PlotWindow& w) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < w.curves.size(); ++i)
        if (!w.curves[i].hidden) out.push_back(i);
    return out;
}

// A linked zoom counts only when its end lies after its start; otherwise the period is the data's
// whole time range.
Range2 fx3d_period(const PlotWindow& w, const Dataset& ds) {
    if (w.linked_zoom && (*w.linked_zoom)[1] > (*w.linked_zoom)[0]) return *w.linked_zoom;
    return time_data_range(ds);
}

Range2 fx3d_value_range(const PlotCurve& c) {
    if (!std::isfinite(c.min) || !std::isfinite(c.max)) return {0.0, 1.0};
    if (c.max > c.min) return {c.min, c.max};
    const double d = std::max(0.05 * std::abs(c.min), 0.5);
    return {c.min - d, c.min + d};
}

OrbitProjection fx3d_projection(const PlotWindow& w, std::array<float, 4> a) {
    const Fx3dView v = fx3d_view(w);
    return orbit_projection({v.yaw, v.pitch, v.zoom}, a);
}

std::string fx3d_status_text(const PlotWindow& w) {
    const Fx3dView v = fx3d_view(w);
    double theta = std::fmod(double(v.yaw) * 57.29578, 360.0);
    // fmod keeps the sign of its argument, so a negative yaw is brought into 0 to 360: -30° reads
    // as 330°.
    if (theta < 0.0) theta += 360.0;
    return fmt::format("θ {:>4.0f}°   φ {:>3.0f}°   ×{:.2f}   {}", theta, double(v.pitch) * 57.29578, double(v.zoom),
                       tr("glisser : pivoter · molette : zoom · PgUp/PgDn : premier plan",
                          "drag: rotate · wheel: zoom · PgUp/PgDn: front curve"));
}

Fx3dPicture fx3d_picture(const PlotWindow& w, const Dataset& ds, double cursor, std::array<float, 4> area,
                         const Palette& pal, const TextMeasure& measure, float gear_bottom) {
    Fx3dPicture pic;
    auto& out = pic.shapes;
    const auto [left, top, right, bottom] = area;
    const std::vector<std::size_t> vis = fx3d_visible_curves(w);
    const std::size_t n = vis.size();
    const OrbitProjection proj = fx3d_projection(w, area);
    const auto P = [&](float x, float y, float z) { return project_orbit_point({x, y, z}, proj); };
    const Range2 per = fx3d_period(w, ds);
    const double a = per[0], b = per[1];
    const double c = std::clamp(cursor, a, b);
    // Time runs along x from -0.6 to 0.6: in a period of 10 to 20 s, a cursor at 15 s falls at 0.
    const float xc = float((c - a) / (b - a) * 1.2 - 0.6);
    if (n == 0) {
        out.push_back(paint_text({0.5f * (left + right), 0.5f * (top + bottom)}, TextAnchor::Centre, TextFont::Mono,
                                 11.0f, pal[9],
                                 tr("Aucune courbe visible — glissez des canaux ici.",
                                    "No visible curve — drop channels here.")));
    }
    // With no visible curve the modulo would divide by zero; the loops below then do nothing and
    // only the message and the status line remain.
    const std::size_t front = n ? w.fx3d_front % n : 0;
    // Goes from the farthest plane to the front one, so nearer planes cover those behind. With
    // three curves and front 1, the order is 0, 2, 1, at y = 0.45, 0 and -0.45.
    for (std::size_t jj = n; jj-- > 0;) {
        const PlotCurve& cv = w.curves[vis[(front + jj) % n]];
        const bool is_front = jj == 0;
        const float y = n >= 2 ? float(double(jj) * 0.9 / double(n - 1) - 0.45) : 0.0f;
        out.push_back([&] {
            PaintShape s;
            s.kind = PaintShape::Kind::FilledPath;
            s.points = {P(-0.6f, y, -0.38f), P(0.6f, y, -0.38f), P(0.6f, y, 0.38f), P(-0.6f, y, 0.38f)};
            s.color = straight_rgb_alpha(cv.color, is_front ? 20 : 12);
            return s;
        }());
        {
            std::vector<PaintPoint> outline{P(-0.6f, y, -0.38f), P(0.6f, y, -0.38f), P(0.6f, y, 0.38f),
                                            P(-0.6f, y, 0.38f), P(-0.6f, y, -0.38f)};
            out.push_back(paint_polyline(std::move(outline), straight_rgb_alpha(cv.color, is_front ? 150 : 70),
                                         is_front ? 1.4f : 0.8f));
        }
        const auto range = fx3d_value_range(cv);  // not a structured binding: clang 14 cannot capture one
        const double lo = range[0], hi = range[1];
        // Values outside the range are held at the plane's lower or upper edge, z = -0.38 or 0.38,
        // so a curve never leaves its plane.
        const auto zf = [&](double v) { return float(std::clamp((v - lo) / (hi - lo), 0.0, 1.0) * 0.76 - 0.38); };
        const auto times = curve_times(cv, ds);
        const auto vals = curve_values(cv, ds);
        // The period is shifted back into the curve's own time for the search; shift_x is added
        // again when each sample is placed.
        const auto [start, end] = period_index_span(times, a - cv.shift_x, b - cv.shift_x);
        const std::int64_t count = std::max<std::int64_t>(std::int64_t(end) - std::int64_t(start), 0);
        if (count >= 2) {
            // Thins long curves: 7000 samples give a step of 10 and about 700 points, while fewer
            // than 1400 are all kept.
            const std::size_t step = std::max<std::size_t>(1, std::size_t(count) / 700);
            const std::size_t limit = std::min({end, times.size(), vals.size()});
            std::vector<PaintPoint> line;
            for (std::size_t i = start; i < limit; i += step) {
                const double v = vals[i];
                // A non-finite sample is dropped without breaking the line, so its neighbours are
                // joined directly.
                if (!std::isfinite(v)) continue;
                const double t = times[i] + cv.shift_x;
                const PaintPoint sp = P(float((t - a) / (b - a) * 1.2 - 0.6), y, zf(v));
                line.push_back(sp);
                if (is_front) {
                    // The two front lists grow together, so the same index gives a point's screen
                    // position and its time, shift included.
                    pic.front_points.push_back(sp);
                    pic.front_times.push_back(t);
                }
            }
            if (line.size() >= 2)
                out.push_back(paint_polyline(std::move(line), is_front ? cv.color : colour_at(cv.color, 0.75f),
                                             is_front ? 2.2f : 1.2f));
        }
        out.push_back(paint_segment(P(xc, y, 0.38f), P(xc, y, -0.38f), is_front ? pal[11] : colour_at(pal[11], 0.45f),
                                    is_front ? 1.6f : 0.9f));
        const double v = curve_value_at(cv, ds, c);
        if (std::isfinite(v)) out.push_back(paint_circle(P(xc, y, zf(v)), is_front ? 3.4f : 2.2f, pal[11], true));
        out.push_back(paint_text(P(-0.6f, y, 0.43f), TextAnchor::BottomLeft, TextFont::Mono, is_front ? 12.0f : 11.0f,
                                 is_front ? cv.color : colour_at(cv.color, 0.7f), curve_label(cv, ds)));
        if (is_front) {
            // Decimals follow a hundredth of the span shown, so the labels gain precision as the
            // range narrows.
            const int dv = label_decimals((hi - lo) / 100.0), dt = label_decimals((b - a) / 100.0);
            out.push_back(paint_text(P(-0.63f, y, 0.38f), TextAnchor::Right, TextFont::Mono, 11.0f, pal[9],
                                     fmt::format("{:.{}f}", hi, dv)));
            out.push_back(paint_text(P(-0.63f, y, -0.38f), TextAnchor::Right, TextFont::Mono, 11.0f, pal[9],
                                     fmt::format("{:.{}f}", lo, dv)));
            out.push_back(paint_text(P(-0.6f, y, -0.43f), TextAnchor::Top, TextFont::Mono, 11.0f, pal[9],
                                     fmt::format("{:.{}f} s", a, dt)));
            out.push_back(paint_text(P(0.6f, y, -0.43f), TextAnchor::Top, TextFont::Mono, 11.0f, pal[9],
                                     fmt::format("{:.{}f} s", b, dt)));
        }
    }
    // The planes' labels inside the area, above the status line; the read-outs over them on backings,
    // fitted to the width as the time graph's are.
    std::vector<PaintShape> status = paint_wrapped_text({left + 6.0f, bottom - 4.0f}, TextAnchor::BottomLeft,
                                                        TextFont::Mono, 11.0f, pal[9], fx3d_status_text(w),
                                                        right - left - 12.0f, measure);
    const float status_top = bottom - 4.0f - measure(TextFont::Mono, 11.0f, "0")[1] * float(status.size());
    // Must run before the read-outs and the status line are added, as it works on the shapes
    // gathered so far.
    separate_texts_inside(out, {left + 2.0f, top + 2.0f, right - 2.0f, status_top - 2.0f}, measure);
    std::vector<ReadoutEntry> entries;
    std::vector<Rgba> colours;
    // Read-outs start with the front curve, the reverse of the painting order; entries and colours
    // stay parallel for the drawing loop below.
    for (std::size_t i = 0; i < n; ++i) {
        const PlotCurve& cv = w.curves[vis[(front + i) % n]];
        ReadoutEntry e{curve_label(cv, ds), curve_value_at(cv, ds, c), std::nullopt, i == 0 && n > 1, std::nullopt};
        if (w.datum) e.datum_value = curve_value_at(cv, ds, *w.datum);
        entries.push_back(std::move(e));
        colours.push_back(cv.color);
    }
    const float rows_top = std::max(top + 6.0f, gear_bottom + 2.0f) - kReadoutPad;
    const ReadoutFit fit =
        fit_readouts(entries, 12.0f, w.value_mode == ValueMode::Left ? ValueMode::Left : ValueMode::Right,
                     {left, right, rows_top, status_top - 2.0f}, 0.0f, measure);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& r = fit.rects[i];
        out.push_back(paint_rect({r[0], r[1]}, {r[2], r[3]}, readout_backing(pal), 3.0f, true));
        out.push_back(paint_text({r[0] + kReadoutPad, r[1] + kReadoutPad}, TextAnchor::TopLeft, TextFont::Mono, fit.size,
                                 colours[i], fit.texts[i]));
    }
    for (PaintShape& s : status) out.push_back(std::move(s));
    return pic;
}

}  // namespace lum
