/*
 * Draws one frame of an XY window: Y curves against one X curve as lines or markers, or the first
 * pair as a density grid. draw_xy_window settles the X curve, refreshes the cached fits, pairs the
 * samples and gives the series to the plot widget, then paints fits, scales and readout over it
 * with the transform the widget returns. Input is handled after that, so a box zoom is left in the
 * PlotWindow as a request which the next frame's plot callback takes. Whichever way the frame
 * goes, it ends with the settings button and the coefficients window.
 */
#include "windows/xy/xy_window.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "base/text_fit.h"
#include "platform/painter.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "widgets/plot.h"
#include "windows/frame/touch_gear_ui.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/instruments/instrument_background_draw.h"
#include "windows/instruments/instrument_conventions.h"
#include "windows/time_graph/time_graph.h"
#include "windows/xy/xy.h"
#include "windows/xy/xy_fit.h"

namespace lum {

namespace {

const Rgba kOrange{245, 166, 35, 255};
const Rgba kHintGrey{93, 102, 117, 255};

// The alpha of c itself is ignored: `a` replaces it, and the result is premultiplied.
Rgba with_alpha(Rgba c, std::uint8_t a) { return premultiplied(c.r, c.g, c.b, a); }

// For these themes the callers paint an image behind the plot and turn the plot's grid off, so
// both decisions must rest on this one test.
bool themed_background() {
    const std::uint8_t t = ui_theme_index();
    return t >= 2 && t <= 4;
}

// The two halves are ordered differently: the view is x low, x high, y low, y high, while the
// rectangle is left, top, right, bottom.
XyScreen screen_of(const PlotTransform& tf) {
    return {{tf.x.lo, tf.x.hi, tf.y.lo, tf.y.hi}, {tf.left, tf.top, tf.right, tf.bottom}};
}

// Reading a key here also consumes it, so this must be called only when the window is entitled to
// the keyboard; draw_xy_window does so while its plot is hovered.
XyKeys read_xy_keys() {
    XyKeys k;
    k.home = ui::consume_key(ui::Key::Home);
    k.zoom_in = ui::consume_key(ui::Key::Plus);
    // The call stands left of || on purpose: the other way round, a pressed Plus would
    // short-circuit it and leave Equal unconsumed.
    k.zoom_in = ui::consume_key(ui::Key::Equal) || k.zoom_in;
    k.zoom_out = ui::consume_key(ui::Key::Minus);
    k.undo = ui::consume_key(ui::Key::Z, ui::ModCtrl);
    k.redo = ui::consume_key(ui::Key::Y, ui::ModCtrl);
    k.right = ui::consume_key(ui::Key::Right);
    k.left = ui::consume_key(ui::Key::Left);
    k.tab = ui::consume_key(ui::Key::Tab);
    k.hide = ui::consume_key(ui::Key::H);
    k.escape = ui::consume_key(ui::Key::Escape);
    return k;
}

// Markers of a series, one per screen pixel: the pixels of a long series hold many pairs each.
void draw_markers(Painter& p, const std::vector<XyPoint>& pts, const XyScreen& sc, XyMarker shape, float r, bool filled,
                  Rgba c) {
    long last_x = 1L << 40, last_y = 1L << 40;
    for (const XyPoint& q : pts) {
        const PaintPoint s = sc.to_screen(q);
        if (!std::isfinite(s[0]) || !std::isfinite(s[1])) continue;
        // Clamping first keeps lround within the range of long at extreme zooms, where a screen
        // position can grow without limit.
        const long ix = std::lround(std::clamp(s[0], -1e6f, 1e6f)), iy = std::lround(std::clamp(s[1], -1e6f, 1e6f));
        // Only the previous pixel is remembered, so samples at x 100.2 and 100.4 on one row give
        // one marker, while a series that comes back to a pixel later draws there again.
        if (ix == last_x && iy == last_y) continue;
        last_x = ix;
        last_y = iy;
        // The margin of r keeps markers whose centre is just outside but whose edge reaches into
        // the plot; the caller's clip trims the rest.
        if (s[0] < sc.rect[0] - r || s[0] > sc.rect[2] + r || s[1] < sc.rect[1] - r || s[1] > sc.rect[3] + r) continue;
        p.draw(xy_marker_shapes(shape, s, r, filled, c));
    }
}

PlotMarker plot_marker(XyMarker m) {
    switch (m) {
        case XyMarker::Diamond: return PlotMarker::Diamond;
        case XyMarker::Square: return PlotMarker::Square;
        case XyMarker::Cross: return PlotMarker::Cross;
        case XyMarker::Plus: return PlotMarker::Plus;
        case XyMarker::Asterisk: return PlotMarker::Asterisk;
        default: return PlotMarker::Circle;
    }
}

// A series of far more pairs than the plot has pixel columns goes to the plot as an image it
// keeps while nothing shown changes; false when the series is short or no image can be made.
bool xy_dense_series(PlotFrame& f, const PlotWindow& w, std::size_t i, const PlotCurve& xc, std::span<const double> xv,
                     std::span<const double> yv, float radius) {
    // The spans may differ in length, and a pair exists only up to the shorter one.
    const std::size_t n = std::min(xv.size(), yv.size());
    // Up to 2500 pixels of width the limit is 20000 pairs; beyond that it is eight per pixel, so a
    // 4000 pixel plot needs 32000.
    if (double(n) < std::max(20000.0, 8.0 * double(f.transform().frame_width()))) return false;
    const PlotCurve& c = w.curves[i];
    const Range2 range = xy_value_range(c), band = xy_band(w, i);
    DenseSeries s;
    s.x = xv;
    s.y = yv;
    // The band mapping written as scale and offset, so the values need not be copied. A range of
    // 20 to 70 in the band 0.5 to 1 gives scale 0.01 and offset 0.3, which puts 45 at 0.75. The
    // tiny floor avoids a division by zero for a constant curve.
    s.y_scale = (band[1] - band[0]) / std::max(range[1] - range[0], 2.220446049250313e-16);
    s.y_offset = band[0] - range[0] * s.y_scale;
    // The preparations name the values; the spans tell the recordings apart for curves never prepared.
    std::uint64_t key = 1469598103934665603ull;
    // The values are mixed in one after another, so their order counts. Colour, widths and the
    // band scale are left out because they travel in their own fields of the series.
    for (std::uint64_t v : {xc.stamp, c.stamp, std::uint64_t(reinterpret_cast<std::uintptr_t>(xv.data())),
                            std::uint64_t(reinterpret_cast<std::uintptr_t>(yv.data())), std::uint64_t(n)})
        key = (key ^ v) * 1099511628211ull;
    s.data_key = key;
    s.style.color = ui::to_u32(c.color);
    // Widths and marker growth match those used for short series in draw_xy_window, so a curve
    // looks the same whether or not it is drawn as an image.
    s.style.line_width = w.selected_curve == i ? 2.6f : 1.2f;
    s.style.markers = w.xy_points;
    s.style.marker = plot_marker(w.xy_marker);
    s.style.marker_radius = radius + (w.selected_curve == i ? 1.5f : 0.0f);
    s.style.marker_filled = w.xy_point_filled;
    // On false the caller draws the series itself, as a line or as markers.
    return f.dense_series(s);
}

// Draws the value scales left of the plot. The plot's own Y axis is in band units, 0 to 1, so the
// real values of each curve can be read only here.
void draw_gutter(Painter& p, const PlotWindow& w, const std::vector<std::size_t>& visible, const BodyArea& body,
                 float gutter, const PlotTransform& tf, const Palette& pal) {
    // The clip reaches 9 pixels above and below the plot so that the labels of the end ticks are
    // not cut in half.
    p.push_clip({body[0], tf.top - 9.0f}, {body[0] + gutter + 2.0f, tf.bottom + 9.0f});
    const float rule_x = body[0] + gutter + 1.0f;
    p.draw(paint_segment({rule_x, tf.top}, {rule_x, tf.bottom}, pal[12], 1.0f));
    const bool per_curve = w.y_layout.kind == YLayoutKind::Overlay || w.y_layout.kind == YLayoutKind::Manual;
    for (std::size_t k = 0; k < visible.size(); ++k) {
        const std::size_t i = visible[k];
        const PlotCurve& c = w.curves[i];
        // Curves that may share the same height get a tick column each: a gutter of 84 with two
        // visible curves puts them 40 and 80 pixels in. In lanes the curves are stacked, so all of
        // them can use the common rule.
        const float x = per_curve ? body[0] + float(k + 1) * (gutter - 4.0f) / float(visible.size()) : rule_x;
        const Range2 range = xy_value_range(c), band = xy_band(w, i);
        // Written as a negation so that NaN limits are skipped along with empty ranges.
        if (!(range[0] < range[1])) continue;
        // Screen y grows downwards, so the difference is negative for an upright band. The height
        // lets the tick count suit the space the curve really has.
        const double h = std::abs(tf.to_screen_y(band[1]) - tf.to_screen_y(band[0]));
        const ValueAxisTicks ticks = value_axis_ticks(range[0], range[1], h);
        for (double t : ticks.values) {
            const float y = tf.to_screen_y(xy_band_map(t, range, band));
            p.draw(paint_segment({x - 3.0f, y}, {x, y}, c.color, 1.0f));
            p.draw(paint_text({x - 5.0f, y}, TextAnchor::Right, TextFont::Mono, 11.0f, c.color,
                              fmt::format("{:.{}f}", t, ticks.decimals)));
        }
    }
    p.pop_clip();
}

// Draws the first X and Y pair as cells: coloured in Smooth mode, outlined with percentages in
// Percent mode. Both axes are in real values here, not in band units, so no point goes through
// xy_band_map.
void draw_density(PlotWindow& w, const BodyArea& body, const Dataset& ds, std::optional<std::size_t> k, Range2 xext,
                  const Palette& pal) {
    const PlotCurve& xc = w.xy_x_curves[0];
    const PlotCurve& yc = w.curves[0];
    const auto xv = curve_values(xc, ds);
    const XyPairs paired = xy_paired_values(yc, xc, ds);
    w.xy_pairings.assign({paired.owner});
    // Counts the pairing only when the curve is not itself marked as not computed, so that one
    // cause is not reported twice. The bool becomes 1 or 0.
    w.instrument_not_computed = paired.not_computed && !yc.not_computed;
    const auto yv = paired.y;
    const Range2 yr = xy_value_range(yc);
    const bool smooth = w.xy_mode == XyMode::Smooth;
    // Colour cells can be small, but a percentage has to fit inside its cell, hence the coarser 12
    // by 9 grid.
    const std::size_t C = smooth ? 48 : 12, R = smooth ? 36 : 9;
    const XyDensity& d = xy_density_cached(w, ds, C, R);
    if (themed_background()) instrument_background(ImGui::GetWindowDrawList(), body[0], body[1], body[2], body[3]);
    PlotConfig cfg;
    cfg.x_label = curve_label(xc, ds);
    cfg.y_label = curve_label(yc, ds);
    cfg.grid = !themed_background();
    cfg.drag_pan_x = cfg.drag_pan_y = true;
    cfg.wheel_zoom = cfg.wheel_zoom_y = true;  // the widget's own zoom, on both axes
    cfg.box_zoom = false;
    cfg.auto_fit_y = false;
    cfg.initial_x = {xext[0], xext[1]};
    cfg.initial_y = {yr[0], yr[1]};
    // The exchange stands first so that the request is cleared even when the mode has changed as
    // well. A mode change forces new bounds because Graph measures Y in band units and this mode
    // in values.
    const bool frame_data = std::exchange(w.fit_request, false) || w.xy_drawn_mode != w.xy_mode;
    w.xy_drawn_mode = w.xy_mode;
    ImGui::SetCursorScreenPos(ImVec2(body[0], body[1]));
    // The same identity as in Graph mode, so the widget sees one plot whose bounds carry over from
    // one mode to the other.
    const std::string id = fmt::format("xy_plot{}", w.id);
    const PlotResponse resp =
        show_plot(id.c_str(), ImVec2(body[2] - body[0], body[3] - body[1]), cfg, [&](PlotFrame& f) {
            if (!frame_data) return;
            f.set_x_bounds({xext[0], xext[1]});
            f.set_y_bounds({yr[0], yr[1]});
        });
    const PlotTransform& tf = resp.transform;
    const XyScreen sc = screen_of(tf);
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({tf.left, tf.top}, {tf.right, tf.bottom});
    // Both are raised to at least 1, so an empty grid divides by 1 and not by zero.
    const double n = double(std::max<std::uint64_t>(d.total, 1)), m = double(std::max<std::uint32_t>(d.max, 1));
    const double cw = (xext[1] - xext[0]) / double(C), ch = (yr[1] - yr[0]) / double(R);
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t c = 0; c < C; ++c) {
            // Corner a is the upper left on screen. Row 0 holds the lowest values and screen y
            // grows downwards, so the upper edge of row r is at r + 1.
            const PaintPoint a = sc.to_screen({xext[0] + double(c) * cw, yr[0] + double(r + 1) * ch});
            const PaintPoint b = sc.to_screen({xext[0] + double(c + 1) * cw, yr[0] + double(r) * ch});
            if (b[0] < tf.left || a[0] > tf.right || b[1] < tf.top || a[1] > tf.bottom) continue;
            const std::uint32_t count = d.at(c, r);
            if (smooth) {
                // The square root lifts thinly filled cells: 25 samples where the fullest cell has
                // 100 give 0.5 and not 0.25. Empty cells are left unpainted so that the background
                // shows.
                if (count > 0) p.draw(paint_rect(a, b, heat_color(float(std::min(1.0, std::sqrt(double(count) / m)))), 0.0f, true));
                continue;
            }
            p.draw(paint_rect(a, b, pal[13], 0.0f, false, 1.0f));
            if (count > 0)
                p.draw(paint_text({(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f}, TextAnchor::Centre, TextFont::Mono, 10.5f,
                                  Rgba{200, 210, 224, 255}, fmt::format("{:.1f}", double(count) / n * 100.0)));
        }
    }
    // The cursor's sample may lie past the end of the paired values or in a gap, so both the index
    // and the numbers are checked before use.
    if (k && *k < xv.size() && *k < yv.size() && std::isfinite(xv[*k]) && std::isfinite(yv[*k])) {
        const PaintPoint at = sc.to_screen({xv[*k], yv[*k]});
        p.draw(paint_circle(at, 6.0f, Rgba{255, 255, 255, 255}, false, 2.0f));
        // The sample is put in a cell with the extents and grid size used for the drawing, so the
        // share shown is that of the cell under the ring.
        const double share = double(d.at(density_cell(xv[*k], xext, C), density_cell(yv[*k], yr, R))) / n * 100.0;
        p.draw(paint_text({at[0] + 10.0f, at[1] - 10.0f}, TextAnchor::BottomLeft, TextFont::Mono, 12.0f, pal[11],
                          fmt::format("({:.1f} %)", share)));
    }
    p.pop_clip();
    InstrumentResponse r;
    r.id = id;
    r.rect = {tf.left, tf.top, tf.right, tf.bottom};
    r.hovered = resp.hovered;
    r.secondary_clicked = resp.clicked[1];
    xy_settings_button(w, r, ds, xext, std::nullopt);
    show_best_fit_window(w, ds);
}

}  // namespace

// Everything from the first use of xy_x_curves[0] on relies on xy_adopt_x_curve having returned
// true. The cursor is a time shared with the caller: it is read to find the current sample and
// written when the pointer is near one.
void draw_xy_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double& cursor) {
    const bool drawable = xy_adopt_x_curve(w);
    if (!drawable) {
        // What earlier frames left must go, or the window would go on reporting pairings and
        // uncomputed curves it no longer shows.
        w.xy_pairings.clear();
        w.instrument_not_computed = 0;
        const InstrumentResponse r = instrument_area(w, "xy_empty", body);
        if (const std::optional<EmptyDisplay> e = instrument_empty_display(w, ds)) instrument_hint(body, e->text);
        // The extent is a mere filler: without a view the menu has no Zoom entry to use it.
        xy_settings_button(w, r, ds, {0.0, 1.0}, std::nullopt);
        show_best_fit_window(w, ds);
        return;
    }
    // A solo index can outlive its curve, so it is dropped before the visible curves are worked
    // out from it.
    if (w.solo_curve && *w.solo_curve >= w.curves.size()) w.solo_curve.reset();
    const PlotCurve& xc = w.xy_x_curves[0];
    // Hidden curves are included and the density modes too, since the coefficients window lists
    // them all. An up-to-date fit returns at once.
    for (PlotCurve& c : w.curves) update_xy_fit(c, xc, ds);
    const auto xv = curve_values(xc, ds);
    const Range2 xext = xy_value_range(xc);
    const std::optional<std::size_t> k = xy_cursor_sample(curve_times(xc, ds), cursor);
    const Palette& pal = current_palette();
    if (w.xy_mode != XyMode::Graph) {
        draw_density(w, body, ds, k, xext, pal);
        return;
    }

    const std::vector<std::size_t> visible = visible_curve_indices(w.curves, w.solo_curve);
    const float gutter = xy_gutter_width(w, visible.size());
    // Leaves the plot at least 60 pixels where the body has them. With a body from 0 to 300 and a
    // gutter of 84 it starts at 88; with a body of 100 it starts at 40, under part of the gutter.
    const float plot_left = std::max(std::min(body[0] + gutter + 4.0f, body[2] - 60.0f), body[0]);
    if (themed_background()) instrument_background(ImGui::GetWindowDrawList(), body[0], body[1], body[2], body[3]);
    PlotConfig cfg;
    cfg.x_label = curve_label(xc, ds);
    cfg.show_y_axis = false;
    cfg.grid = !themed_background();
    cfg.drag_pan_x = cfg.drag_pan_y = true;
    cfg.wheel_zoom = false;
    cfg.box_zoom = false;
    cfg.auto_fit_y = false;
    cfg.initial_x = {xext[0], xext[1]};
    cfg.initial_y = {-0.02, 1.02};
    // Must be read before the next line overwrites it. On the very first drawing no mode is
    // stored, and the initial bounds of the configuration serve instead.
    const bool reframe = w.xy_drawn_mode && *w.xy_drawn_mode != XyMode::Graph;
    w.xy_drawn_mode = XyMode::Graph;
    const std::string id = fmt::format("xy_plot{}", w.id);
    const float radius = xy_marker_radius(w.xy_point_radius);
    std::vector<bool> imaged(w.curves.size(), false);
    // Each Y curve's pairs, held until the plot has drawn its images from them.
    std::vector<XyPairs> pairs;
    pairs.reserve(w.curves.size());
    // Hidden curves are paired too, which keeps pairs[i] and w.curves[i] at the same index.
    for (const PlotCurve& c : w.curves) pairs.push_back(xy_paired_values(c, xc, ds));
    w.xy_pairings.clear();
    w.instrument_not_computed = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].owner) w.xy_pairings.push_back(pairs[i].owner);
        w.instrument_not_computed += pairs[i].not_computed && !w.curves[i].not_computed;
    }
    ImGui::SetCursorScreenPos(ImVec2(plot_left, body[1]));
    const PlotResponse resp = show_plot(
        id.c_str(), ImVec2(std::max(body[2] - plot_left, 1.0f), std::max(body[3] - body[1], 1.0f)), cfg,
        [&](PlotFrame& f) {
            // Both requests are taken and cleared whatever comes of them, so each acts on one
            // frame. A requested view wins over a reset, and the reset is then dropped rather than
            // delayed.
            const std::optional<Bounds4> pending = std::exchange(w.xy_view_request, std::nullopt);
            const bool reset = std::exchange(w.fit_request, false) || reframe;
            if (pending) {
                f.set_x_bounds({(*pending)[0], (*pending)[1]});
                f.set_y_bounds({(*pending)[2], (*pending)[3]});
            } else if (reset) {
                f.set_x_bounds({xext[0], xext[1]});
                f.set_y_bounds({-0.02, 1.02});
            }
            for (std::size_t i : visible) {
                const auto yv = pairs[i].y;
                const PlotCurve& c = w.curves[i];
                if (xy_dense_series(f, w, i, xc, xv, yv, radius)) {
                    // Noted so that the marker pass below does not draw the same samples a second
                    // time.
                    imaged[i] = true;
                    continue;
                }
                if (!w.xy_points)
                    f.line(xy_band_points(xv, yv, xy_value_range(c), xy_band(w, i)), ui::to_u32(c.color),
                           w.selected_curve == i ? 2.6f : 1.2f);
            }
            // Separators at the lane borders: four curves give 0.25, 0.5 and 0.75. Hidden curves
            // are counted too.
            if (w.y_layout.kind == YLayoutKind::Lanes && w.curves.size() >= 2)
                for (std::size_t i = 1; i < w.curves.size(); ++i)
                    f.hline(double(i) / double(w.curves.size()), ui::to_u32(pal[13]), 1.0f);
        });
    const PlotTransform& tf = resp.transform;
    const XyScreen sc = screen_of(tf);
    const Bounds4 view = sc.view;
    Painter p(ImGui::GetWindowDrawList());

    // Markers, fit lines and the cursor sample over the series.
    p.push_clip({tf.left, tf.top}, {tf.right, tf.bottom});
    for (std::size_t i : visible) {
        const PlotCurve& c = w.curves[i];
        const auto yv = pairs[i].y;
        const Range2 range = xy_value_range(c), band = xy_band(w, i);
        if (w.xy_points && !imaged[i])
            draw_markers(p, xy_band_points(xv, yv, range, band), sc, w.xy_marker,
                         radius + (w.selected_curve == i ? 1.5f : 0.0f), w.xy_point_filled, c.color);
        // The line is sampled over the view and not over the data, so it stays smooth at any zoom
        // and runs on past the samples. The polynomial gives real values, which fit_line_points
        // then maps to the curve's band.
        if (c.fit_coeffs) {
            std::vector<PaintPoint> line;
            for (const XyPoint& q : fit_line_points(*c.fit_coeffs, {view[0], view[1]}, range, band))
                line.push_back(sc.to_screen(q));
            p.draw(paint_polyline(std::move(line), colour_at(c.color, 0.75f), 2.0f, {8.0f, 8.0f}));
        }
        if (k && *k < xv.size() && *k < yv.size() && std::isfinite(xv[*k]) && std::isfinite(yv[*k])) {
            const PaintPoint at = sc.to_screen({xv[*k], xy_band_map(yv[*k], range, band)});
            if (w.xy_points) p.draw(xy_marker_shapes(w.xy_marker, at, 5.0f, true, pal[11]));
            else p.draw(paint_circle(at, 5.0f, pal[11], true));
        }
    }
    // The clip ends here because the gutter lies outside the plot's rectangle and sets its own.
    p.pop_clip();
    draw_gutter(p, w, visible, body, gutter, tf, pal);

    // Zoom box with the secondary button.
    const ImGuiIO& io = ImGui::GetIO();
    // The box starts at the drag's origin and not at the present pointer, which may have moved
    // before the drag was recognised.
    if (resp.drag_started[1] && io.MouseDown[1])
        w.box_zoom_start = resp.pointer ? std::optional<std::array<float, 2>>({resp.drag_origin.x, resp.drag_origin.y})
                                        : std::nullopt;
    const bool pointer_known = ImGui::IsMousePosValid(&io.MousePos);
    const PaintPoint mouse{io.MousePos.x, io.MousePos.y};
    if (resp.dragging[1] && w.box_zoom_start && pointer_known) {
        // Corners are sorted on each axis, so the box can be dragged in any direction.
        const PaintPoint a{std::min((*w.box_zoom_start)[0], mouse[0]), std::min((*w.box_zoom_start)[1], mouse[1])};
        const PaintPoint b{std::max((*w.box_zoom_start)[0], mouse[0]), std::max((*w.box_zoom_start)[1], mouse[1])};
        p.draw(paint_rect(a, b, with_alpha(kOrange, 16), 0.0f, true));
        p.draw(paint_rect(a, b, pal[11], 0.0f, false, 1.0f));
    }
    if (resp.drag_ended[1]) {
        // Taken out even when no zoom follows, because a start left behind would also keep the
        // crosshair off.
        const std::optional<std::array<float, 2>> start = std::exchange(w.box_zoom_start, std::nullopt);
        // Both sides must exceed 8 pixels, so a shaky right click opens the menu without zooming.
        // The view left behind goes on the undo stack, and the redo stack is emptied as its views
        // followed from another path.
        if (start && pointer_known && std::abs(mouse[0] - (*start)[0]) > 8.0f && std::abs(mouse[1] - (*start)[1]) > 8.0f) {
            w.xy_undo.push_back(view);
            w.xy_redo.clear();
            w.xy_view_request = xy_box_view(sc.to_plot(*start), sc.to_plot(mouse));
        }
    }
    // The keys are read inside the condition, so a window that is not hovered consumes none of
    // them.
    if (resp.hovered) apply_xy_keys(w, read_xy_keys(), view, xext);

    // Crosshair and the nearest sample, which takes the shared cursor.
    if (resp.hovered && !w.box_zoom_start && resp.pointer && mouse[0] >= tf.left && mouse[0] <= tf.right &&
        mouse[1] >= tf.top && mouse[1] <= tf.bottom) {
        const Rgba cross = with_alpha(kOrange, 110);
        p.draw(paint_segment({mouse[0], tf.top}, {mouse[0], tf.bottom}, cross, 1.0f));
        p.draw(paint_segment({tf.left, mouse[1]}, {tf.right, mouse[1]}, cross, 1.0f));
        // A sample further than 26 pixels away is ignored, so the shared cursor stays put while
        // the pointer crosses empty areas.
        if (const std::optional<XyNearest> near = xy_nearest_sample(w, ds, sc, mouse); near && near->distance < 26.0f) {
            p.draw(paint_circle(near->at, 7.0f, Rgba{255, 255, 255, 255}, false, 1.6f));
            const auto xt = curve_times(xc, ds);
            // The small tolerance avoids writing back a time that is already the cursor's. The
            // index k was found earlier, so the sample marks follow in the next frame.
            if (near->index < xt.size() && std::abs(xt[near->index] - cursor) > 1e-9) cursor = xt[near->index];
        }
    }

    // Readout: a click on a Y line selects or deselects that curve.
    // Each line on a backing, at the right edge (in touch mode the gear's left); a narrow plot
    // takes a smaller text. A plot too narrow for a value beside the gear has the lines below it.
    std::optional<std::size_t> clicked_line;
    std::vector<XyReadoutLine> lines = xy_readout_lines(w, ds, k, cursor);
    float lines_right = std::max(readout_right(tf.right, w.touch), tf.left), lines_top = tf.top + 3.0f;
    if (w.touch) {
        float value_w = 0.0f;
        for (const XyReadoutLine& l : lines) {
            // The last " = " splits name from value, so a name that contains one stays whole. The
            // width tested is the least a line can shrink to: an ellipsis and the value at the
            // smallest size.
            const std::size_t eq = l.text.rfind(" = ");
            const std::string least = eq == std::string::npos ? l.text : "…" + l.text.substr(eq);
            value_w = std::max(value_w, paint_text_size(TextFont::Mono, kReadoutMinSize, least)[0]);
        }
        // The same margins as `room` below. If even the shortest form does not fit beside the
        // gear, the lines move under it and gain the full width.
        if (value_w > lines_right - tf.left - 12.0f - 2.0f * kReadoutPad) {
            lines_right = tf.right;
            lines_top = std::max(lines_top, touch_gear_bottom({id, ImVec2(tf.left, tf.top), ImVec2(tf.right, tf.bottom)}) + 2.0f);
        }
    }
    float text_size = 12.5f, widest = 0.0f;
    for (const XyReadoutLine& l : lines) widest = std::max(widest, paint_text_size(TextFont::Mono, 12.5f, l.text)[0]);
    const float room = lines_right - tf.left - 12.0f - 2.0f * kReadoutPad;
    // One size for all lines, set by the widest: 300 pixels of text in a room of 240 gives 12.5 ×
    // 240 / 300 = 10, unless kReadoutMinSize is larger.
    if (widest > room) text_size = std::max(kReadoutMinSize, 12.5f * room / widest);
    // Still too wide at the smallest size: the name gives way, never the value.
    for (XyReadoutLine& l : lines) {
        const auto measure = [&](std::string_view t) { return paint_text_size(TextFont::Mono, text_size, t)[0]; };
        const std::size_t eq = l.text.rfind(" = ");
        if (eq == std::string::npos || measure(l.text) <= room) continue;
        // The value is measured first and the name gets what remains of the room.
        const std::string rest = l.text.substr(eq);
        l.text = fit_with_ellipsis(std::string_view(l.text).substr(0, eq), room - measure(rest), measure) + rest;
    }
    std::vector<ReadoutRow> rows;
    for (const XyReadoutLine& l : lines) {
        // Measured again, since both the size and the texts may have changed above.
        const PaintPoint size = paint_text_size(TextFont::Mono, text_size, l.text);
        rows.push_back({size[0], size[1], std::nullopt});
    }
    const auto rects = readout_rects(rows, ValueMode::Right, tf.left, lines_right, lines_top, tf.bottom - 20.0f, 0.0f);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const XyReadoutLine& l = lines[i];
        const auto& r = rects[i];
        p.draw(paint_rect({r[0], r[1]}, {r[2], r[3]}, readout_backing(pal), 3.0f, true));
        const float x0 = r[0] + kReadoutPad, x1 = r[2] - kReadoutPad, y = r[1] + kReadoutPad, h = rows[i].height;
        p.draw(paint_text({x0, y}, TextAnchor::TopLeft, TextFont::Mono, text_size, l.color, l.text));
        if (l.struck) p.draw(paint_segment({x0, y + h * 0.5f}, {x1, y + h * 0.5f}, l.color, 1.0f));
        if (l.underlined) p.draw(paint_segment({x0, y + h}, {x1, y + h}, l.color, 1.0f));
        // Lines that stand for no curve ignore the click. The hit area is the whole backing,
        // padding included.
        if (l.curve && resp.clicked[0] && resp.pointer && resp.pointer->x >= r[0] && resp.pointer->x <= r[2] &&
            resp.pointer->y >= r[1] && resp.pointer->y <= r[3])
            clicked_line = l.curve;
    }
    // Clicking the selected curve's line again clears the selection. It is applied after the loop,
    // so the lines of this frame are drawn consistently.
    if (clicked_line) w.selected_curve = w.selected_curve == clicked_line ? std::nullopt : clicked_line;

    const std::vector<PaintShape> hint =
        paint_wrapped_text({tf.left + 8.0f, tf.bottom - 6.0f}, TextAnchor::BottomLeft, TextFont::Mono, 11.0f, kHintGrey,
                           tr("clic droit : options — ←/→ : canal unique — cadre : glisser droit",
                              "right-click: options — ←/→: single channel — box: right-drag"),
                           tf.right - tf.left - 16.0f, paint_text_size);
    // A plot so narrow that the hint would wrap beyond kMostHintLines goes without it, rather than
    // having its samples covered.
    if (hint.size() <= kMostHintLines) p.draw(hint);

    InstrumentResponse r;
    r.id = id;
    r.rect = {tf.left, tf.top, tf.right, tf.bottom};
    r.hovered = resp.hovered;
    r.secondary_clicked = resp.clicked[1];
    xy_settings_button(w, r, ds, xext, view);
    show_best_fit_window(w, ds);
}

// Lists the curves that hold coefficients, whether visible or not. It relies on update_xy_fit
// having run earlier in the frame, and otherwise shows what the curves still carry.
void show_best_fit_window(PlotWindow& w, const Dataset& ds) {
    if (!w.fit_window_open) return;
    // Sized to what it shows: the equations appear once the fits are computed, after the window opened.
    ImGui::SetNextWindowSizeConstraints(ImVec2(460, 0), ImVec2(FLT_MAX, FLT_MAX));
    // The part after ### holds the window's id, so two XY windows can each have their own
    // coefficients window under the same title.
    const std::string title = fmt::format("Best Fit — coefficients###xy_fit_wnd{}", w.id);
    // The title bar's close button clears the very flag that the menu entry toggles.
    if (ImGui::Begin(ui::to_toolkit(title).c_str(), &w.fit_window_open,
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
        bool any = false;
        for (const PlotCurve& c : w.curves) {
            if (!c.fit_coeffs) continue;
            any = true;
            ui::label_colored(c.color, fmt::format("{} — {} {}", curve_label(c, ds), tr("degré", "degree"), c.fit_degree));
            ui::label(format_polynomial(*c.fit_coeffs));
            ui::spacing(4.0f);
        }
        if (!any) {
            ui::label(tr("Aucun canal avec Best Fit actif (menu de la courbe).",
                         "No channel with Best Fit enabled (curve menu)."));
        } else {
            ui::separator();
            if (ui::button(tr("Copier", "Copy"))) platform::set_clipboard_text(best_fit_copy_text(w.curves, ds));
        }
    }
    // ImGui requires End after Begin even when Begin returns false for a collapsed window, so it
    // stays outside the condition.
    ImGui::End();
}

}  // namespace lum
