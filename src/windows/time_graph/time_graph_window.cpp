/*
 * Draws one time graph for a frame and applies that frame's pointer and key input to it. The view
 * is settled inside the plot's callback, where curves, reference lines and band edges are drawn;
 * the transform the plot returns then places what lies over it: value axes, lap lines, zoom box,
 * read-out rows, cursor time box and extreme marks. What lasts between frames is kept in the
 * PlotWindow and the caller's cursor, while the helpers get transform, bands and ranges as
 * arguments. Texts keep clear of one another through lists of screen boxes that grow as things are
 * drawn, so the drawing order is part of the layout.
 */
#include "windows/time_graph/time_graph_window.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/text.h"
#include "base/text_fit.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/instruments/instrument_background_draw.h"
#include "windows/time_graph/time_graph.h"
#include "windows/frame/touch_gear_ui.h"
#include "windows/frame/window_frame_window.h"

namespace lum {

namespace {

constexpr float kWheelPointsPerNotch = 50.0f;  // the wheel reports notches; the zoom rate is per point
const Rgba kCutRed{224, 48, 48, 255};

ImU32 col(Rgba c) { return ui::to_u32(c); }
ImU32 col_alpha(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return IM_COL32(r, g, b, a); }

ImFont* mono() { return ui::font(ui::Font::Mono); }

// Measures on one line, without wrapping, in the same font that paint_text draws with. Backings,
// hit boxes and overlap tests are built from this size, so the two must keep the same font and
// size argument.
ImVec2 text_size(float size, const std::string& t) {
    return mono()->CalcTextSizeA(size, FLT_MAX, 0.0f, t.c_str(), t.c_str() + t.size());
}

// Draws the text and also reports it with its colour and measured box to the ui recorder. Text
// sent straight to the draw list would lack that report.
void paint_text(ImDrawList* dl, float size, ImVec2 pos, Rgba c, const std::string& t) {
    dl->AddText(mono(), size, pos, col(c), t.c_str(), t.c_str() + t.size());
    ui::record_text_at(t, c, pos, text_size(size, t));
}

Range2 to_range(PlotRange r) { return {r.lo, r.hi}; }

// Number of stacked areas, from 1 to 10: an empty height list counts as one area. time_graph
// brings the list itself within the same limits before it builds the bands.
std::size_t areas_of(const PlotWindow& w) { return std::clamp<std::size_t>(w.area_heights.size(), 1, 10); }

// The vertical cursor line gives way to crosses. In SingleCross it goes only once a curve is
// selected, since without a selection draws_mark marks no curve and the cursor would not be seen
// at all.
bool draws_cursor_line(const PlotWindow& w) {
    switch (w.cursor_mode) {
        case CursorMode::MultipleCross: return false;
        case CursorMode::SingleCross: return !w.selected_curve;
        default: return true;
    }
}

// An empty selection compares unequal to each index, so SingleCross without a selected curve draws
// no mark. Horizontal and MultipleCross fall to the default and mark each visible curve.
bool draws_mark(const PlotWindow& w, std::size_t i) {
    switch (w.cursor_mode) {
        case CursorMode::Vertical: return false;
        case CursorMode::SingleCross: return w.selected_curve == i;
        default: return true;
    }
}

// Min, Max and Avg lines read the curve's current statistics, so they follow when these change;
// other kinds stay at the value stored in the line.
double ref_value(const PlotCurve& c, const RefLine& r) {
    switch (r.kind) {
        case RefLineKind::Min: return c.min;
        case RefLineKind::Max: return c.max;
        case RefLineKind::Avg: return c.mean;
        default: return r.value;
    }
}

// Plot y of a curve's value. With bands the plot's y axis is in band units and the value is
// carried from the curve's range into its band; without them, or for an index past the list, y is
// the value itself.
double mapped(double v, const std::optional<std::vector<Range2>>& bands, std::size_t i, Range2 range) {
    return bands && i < bands->size() ? band_map(v, range, (*bands)[i]) : v;
}

// Reads the shortcuts by consuming them. time_graph calls it only while its plot is hovered, so a
// graph away from the pointer leaves the keys alone.
TimeKeys read_time_keys() {
    TimeKeys k;
    k.left = ui::consume_key(ui::Key::Left);
    k.right = ui::consume_key(ui::Key::Right);
    k.d = ui::consume_key(ui::Key::D);
    k.ctrl_d = ui::consume_key(ui::Key::D, ui::ModCtrl);
    k.ctrl_m = ui::consume_key(ui::Key::M, ui::ModCtrl);
    k.shift_m = ui::consume_key(ui::Key::M, ui::ModShift);
    k.insert = ui::consume_key(ui::Key::Insert);
    k.home = ui::consume_key(ui::Key::Home);
    k.plus = ui::consume_key(ui::Key::Plus);
    // The call stands before the `||` so that Equal is consumed even when Plus was already
    // pressed; the other way round, short-circuiting would leave it for someone else.
    k.plus = ui::consume_key(ui::Key::Equal) || k.plus;
    k.minus = ui::consume_key(ui::Key::Minus);
    k.ctrl_z = ui::consume_key(ui::Key::Z, ui::ModCtrl);
    k.ctrl_y = ui::consume_key(ui::Key::Y, ui::ModCtrl);
    k.tab = ui::consume_key(ui::Key::Tab);
    k.h = ui::consume_key(ui::Key::H);
    k.escape = ui::consume_key(ui::Key::Escape);
    return k;
}

// Value axes in the left margin (body left edge `left`).
void draw_value_axes(ImDrawList* dl, const PlotWindow& w, const PlotTransform& tf, float left, float m,
                     const std::optional<std::vector<Range2>>& bands, const std::vector<Range2>& ranges,
                     const Palette& pal) {
    const float ax = left + m + 1.0f;
    dl->AddLine(ImVec2(ax, tf.top), ImVec2(ax, tf.bottom), col(pal[12]), 1.0f);
    // The clip reaches 9 above and below the frame, so that a label centred on a tick at the
    // frame's edge still shows its outer half.
    dl->PushClipRect(ImVec2(left, tf.top - 9.0f), ImVec2(left + m + 2.0f, tf.bottom + 9.0f), true);
    std::vector<ScreenBox> labelled;  // a label over one already drawn is left out
    // Draws the ticks and labels of one axis whose line is at x. `range` holds the curve values at
    // the ends of `band`, which is in plot y units.
    auto axis = [&](float x, Range2 range, Range2 band, Rgba c) {
        // Screen y grows downwards, so the band's lower edge y0 is the larger number and y0 - y1
        // is its height in pixels.
        const float y0 = tf.to_screen_y(band[0]), y1 = tf.to_screen_y(band[1]);
        const ValueAxisTicks t = value_axis_ticks(range[0], range[1], y0 - y1);
        for (double v : t.values) {
            // Linear map from value to plot y: with range 0 to 200 and band 0.5 to 1.0, the tick
            // 50 lands at 0.5 + 50 / 200 * 0.5 = 0.625. When range and band are the same pair, as
            // without bands, it gives v back.
            const double py = band[0] + (v - range[0]) / (range[1] - range[0]) * (band[1] - band[0]);
            const float sy = tf.to_screen_y(py);
            dl->AddLine(ImVec2(x - 3.0f, sy), ImVec2(x, sy), col(c), 1.0f);
            // A tick that should be zero can come out as a tiny rounding remainder. With a step of
            // 0.5, -1e-12 is under the limit of 5e-10 and is written as 0.0, where it could
            // otherwise print with a minus sign.
            const std::string s = fmt::format("{:.{}f}", std::abs(v) < t.step * 1e-9 ? 0.0 : v, t.decimals);
            const ImVec2 ts = text_size(11.0f, s);
            // In bands, each label stays inside its own band, clear of the neighbour's at the edge.
            const float top = bands ? axis_label_top(sy, ts.y, y1, y0) : sy - ts.y * 0.5f;
            // The text ends 5 left of the axis line: 3 for the tick and 2 of gap.
            const ScreenBox box{x - 5.0f - ts.x, top, x - 5.0f, top + ts.y};
            if (box[0] < left || box[1] < tf.top - 9.0f || box[3] > tf.bottom + 9.0f) continue;  // would be cut
            // Boxes that only touch do not count as overlapping. The label drawn first wins, so
            // earlier curves keep theirs where axes crowd; the tick of a dropped label is already
            // drawn.
            if (std::any_of(labelled.begin(), labelled.end(), [&](const ScreenBox& b) {
                    return box[0] < b[2] && b[0] < box[2] && box[1] < b[3] && b[1] < box[3];
                }))
                continue;
            labelled.push_back(box);
            paint_text(dl, 11.0f, ImVec2(box[0], box[1]), c, s);
        }
    };
    // Without bands there is a single axis. It takes the curve's colour when exactly one is
    // visible, and a neutral one otherwise, as it then belongs to no curve in particular.
    if (!bands) {
        const PlotCurve* only = nullptr;
        int visible = 0;
        for (const PlotCurve& c : w.curves)
            if (!c.hidden) ++visible, only = &c;
        axis(ax, to_range(tf.y), to_range(tf.y), visible == 1 ? only->color : pal[9]);
    } else {
        const std::size_t areas = areas_of(w);
        const YLayoutKind k = w.y_layout.kind;
        for (std::size_t a = 0; a < areas; ++a) {
            // Indices of the visible curves in this area. They index `ranges` and `bands` too,
            // which run parallel to w.curves.
            std::vector<std::size_t> in;
            for (std::size_t i = 0; i < w.curves.size(); ++i)
                if (!w.curves[i].hidden && curve_area(w.curves[i], areas) == a) in.push_back(i);
            if (in.empty()) continue;
            // Each curve gets an axis of its own, spread evenly over the margin. With m = 104 and
            // two curves the lines stand at left + 50 and left + 100, the last one 5 short of the
            // frame line at left + 105.
            if (k == YLayoutKind::Overlay || k == YLayoutKind::Manual) {
                for (std::size_t j = 0; j < in.size(); ++j)
                    axis(left + float(j + 1) * (m - 4.0f) / float(in.size()), ranges[in[j]], (*bands)[in[j]],
                         w.curves[in[j]].color);
            } else if (k == YLayoutKind::Lanes) {
                // Lanes can share one x: each curve's ticks lie in its own band, so the axes stack
                // rather than cross.
                for (std::size_t i : in) axis(ax, ranges[i], (*bands)[i], w.curves[i].color);
            } else {
                // One axis serves the whole area here, with the range and band of its first
                // visible curve.
                axis(ax, ranges[in[0]], (*bands)[in[0]], pal[9]);
            }
        }
    }
    dl->PopClipRect();
}

// Measures in the mono font whatever font is asked for, because the fitted texts are painted with
// paint_text. Measuring in another font would let rows outgrow their backings.
TextMeasure mono_measure() {
    return [](TextFont, float s, std::string_view t) {
        const ImVec2 ts = mono()->CalcTextSizeA(s, FLT_MAX, 0.0f, t.data(), t.data() + t.size());
        return PaintPoint{ts.x, ts.y};
    };
}

// The rows written to fit the area and laid on their backings.
ReadoutFit place_readouts(ImDrawList* dl, const std::vector<ReadoutEntry>& entries, float size, const PlotWindow& w,
                          ReadoutArea area, float cursor_x, const Palette& pal) {
    // The backings are painted here and the texts afterwards by the caller, who must use fit.size
    // and fit.texts: these may be smaller and shorter than what was asked for.
    ReadoutFit fit = fit_readouts(entries, size, w.value_mode, area, cursor_x, mono_measure());
    Painter p(dl);
    for (const auto& r : fit.rects) p.draw(paint_rect({r[0], r[1]}, {r[2], r[3]}, readout_backing(pal), 3.0f, true));
    return fit;
}

// One entry a curve: its label, its value at the cursor and at the datum, its lane.
std::vector<ReadoutEntry> readout_entries(const PlotWindow& w, const Dataset& ds, double cursor, const PlotTransform& tf,
                                          const std::optional<std::vector<Range2>>& bands) {
    std::vector<ReadoutEntry> entries;
    // Hidden curves get a row too, which is what lets draw_readout use one index for curves, rows
    // and rectangles. Skipping one here would shift the rows after it.
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PlotCurve& c = w.curves[i];
        ReadoutEntry e{curve_label(c, ds), curve_value_at(c, ds, cursor), std::nullopt, w.selected_curve == i,
                       std::nullopt};
        if (w.datum) e.datum_value = curve_value_at(c, ds, *w.datum);
        // The band's second bound is its upper edge, hence the top of the lane on screen.
        if (w.y_layout.kind == YLayoutKind::Lanes && bands && i < bands->size()) e.lane_top = tf.to_screen_y((*bands)[i][1]);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Returns the rows' backings.
std::vector<ScreenBox> draw_readout(ImDrawList* dl, PlotWindow& w, const Dataset& ds, double cursor,
                                    const PlotTransform& tf, ReadoutArea area,
                                    const std::optional<std::vector<Range2>>& bands, std::optional<ImVec2> click,
                                    const Palette& pal) {
    const float cx = tf.to_screen_x(cursor);
    const std::vector<ReadoutEntry> entries = readout_entries(w, ds, cursor, tf, bands);
    const ReadoutFit fit = place_readouts(dl, entries, 12.5f, w, area, cx, pal);
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PlotCurve& c = w.curves[i];
        const auto& r = fit.rects[i];
        const ImVec2 ts = text_size(fit.size, fit.texts[i]);
        const float x = r[0] + kReadoutPad, y = r[1] + kReadoutPad;
        // The whole backing is clickable, edges included, not just the text. A click on the shared
        // edge of two rows goes to the later one.
        if (click && click->x >= r[0] && click->x <= r[2] && click->y >= r[1] && click->y <= r[3]) clicked = i;
        paint_text(dl, fit.size, ImVec2(x, y), c.color, fit.texts[i]);
        // A hidden curve's row is struck through and the selected curve's is underlined; a row can
        // carry both lines.
        if (c.hidden) dl->AddLine(ImVec2(x, y + ts.y * 0.5f), ImVec2(x + ts.x, y + ts.y * 0.5f), col(c.color), 1.0f);
        if (w.selected_curve == i) dl->AddLine(ImVec2(x, y + ts.y), ImVec2(x + ts.x, y + ts.y), col(c.color), 1.0f);
    }
    // Toggled after the loop, so all rows of this frame are drawn with the same selection; the
    // change shows in the next frame.
    if (clicked) toggle_selected_curve(w, *clicked);
    return fit.rects;
}

void draw_overlay_readout(ImDrawList* dl, const PlotWindow& w, const Dataset& ds,
                          std::span<const OverlaySegment> overlays, double cursor, const PlotTransform& tf,
                          ReadoutArea area, const Palette& pal) {
    // One row for each pair of visible curve and segment that has a series: two curves over three
    // segments give at most six rows. `colours` grows in step with `entries`, since a row takes
    // the segment's colour and not the curve's.
    std::vector<ReadoutEntry> entries;
    std::vector<Rgba> colours;
    for (const PlotCurve& c : w.curves) {
        if (c.hidden || c.channel >= ds.channels.size()) continue;
        for (const OverlaySegment& seg : overlays) {
            const std::optional<OverlaySeries> series = overlay_series(seg, c, ds);
            if (!series) continue;
            entries.push_back({curve_label(c, ds) + " — " + seg.label, overlay_value_at(seg, *series, cursor),
                               std::nullopt, false, std::nullopt});
            colours.push_back(seg.color);
        }
    }
    const ReadoutFit fit = place_readouts(dl, entries, 11.5f, w, area, tf.to_screen_x(cursor), pal);
    for (std::size_t i = 0; i < entries.size(); ++i)
        paint_text(dl, fit.size, ImVec2(fit.rects[i][0] + kReadoutPad, fit.rects[i][1] + kReadoutPad), colours[i],
                   fit.texts[i]);
}

// Marks where the curves meet the cursor: a line across the frame in Horizontal mode, else a cross
// reaching 7 pixels each way.
void draw_marks(ImDrawList* dl, const PlotWindow& w, const Dataset& ds, double cursor, const PlotTransform& tf,
                const std::optional<std::vector<Range2>>& bands, const std::vector<Range2>& ranges) {
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PlotCurve& c = w.curves[i];
        if (c.hidden) continue;
        // A curve with no entry in `ranges` is treated as running from 0 to 1, which avoids
        // reading past the list.
        const Range2 range = i < ranges.size() ? ranges[i] : Range2{0.0, 1.0};
        if (draws_mark(w, i)) {
            const double v = curve_value_at(c, ds, cursor);
            // A curve without a finite value at the cursor gets no mark, as there is no y to put
            // it at.
            if (std::isfinite(v)) {
                const float x = tf.to_screen_x(cursor), y = tf.to_screen_y(mapped(v, bands, i, range));
                if (w.cursor_mode == CursorMode::Horizontal) {
                    dl->AddLine(ImVec2(tf.left, y), ImVec2(tf.right, y), col(scale_rgba(c.color, 0.7f)), 1.0f);
                } else {
                    dl->AddLine(ImVec2(x - 7, y), ImVec2(x + 7, y), col(c.color), 1.4f);
                    dl->AddLine(ImVec2(x, y - 7), ImVec2(x, y + 7), col(c.color), 1.4f);
                }
            }
        }
    }
}

// The minimum and maximum of each curve over the view, drawn last: inside the frame, their texts
// clear of the read-out rows, the time box and one another.
void draw_extreme_marks(ImDrawList* dl, const PlotWindow& w, const Dataset& ds, Range2 view, const PlotTransform& tf,
                        const std::optional<std::vector<Range2>>& bands, const std::vector<Range2>& ranges,
                        std::vector<ScreenBox> avoid) {
    // `avoid` is the function's own copy. It grows with each mark drawn, so later marks keep clear
    // of earlier ones.
    if (!w.show_minmax) return;
    constexpr float kMarkPad = 2.0f;
    const Rgba backing = readout_backing(current_palette());
    Painter p(dl);
    const ScreenBox frame{tf.left, tf.top, tf.right, tf.bottom};
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PlotCurve& c = w.curves[i];
        if (c.hidden) continue;
        const Range2 range = i < ranges.size() ? ranges[i] : Range2{0.0, 1.0};
        const auto times = curve_times(c, ds);
        const auto vals = curve_values(c, ds);
        // Sample times are the curve's own, and shift_x is added only for display, so the view is
        // shifted back before the search: a view of 10 to 20 with a shift of 2 searches samples
        // from 8 to 18. The smaller of the two sizes bounds the indices when times and values
        // differ in length.
        const auto [a, b] = view_sample_range(times, std::min(times.size(), vals.size()), view[0] - c.shift_x,
                                              view[1] - c.shift_x);
        std::optional<std::size_t> lo, hi;
        for (std::size_t k = a; k < b; ++k) {
            const double t = times[k];
            // Each time is checked again so that a sample outside the view cannot become its
            // extreme. The negated comparison also drops a NaN time, and non-finite values are
            // passed over.
            if (!(t >= view[0] - c.shift_x && t <= view[1] - c.shift_x) || !std::isfinite(vals[k])) continue;
            // Strict comparisons keep the first of several equal extremes. Indices are stored
            // rather than values, because the mark needs the sample's time as well.
            if (!lo || vals[k] < vals[*lo]) lo = k;
            if (!hi || vals[k] > vals[*hi]) hi = k;
        }
        // No finite sample in the view means no marks for this curve.
        if (!lo || !hi) continue;
        // The minimum comes first, then the maximum. On a flat stretch both are the same sample
        // and both marks are drawn, the second avoiding the first through `avoid`.
        for (int pass = 0; pass < 2; ++pass) {
            const std::size_t k = pass == 0 ? *lo : *hi;
            // Only the position is shifted and mapped into the band; the text shows the value as
            // stored.
            const PaintPoint at{tf.to_screen_x(times[k] + c.shift_x), tf.to_screen_y(mapped(vals[k], bands, i, range))};
            const std::string t = fmt::format("{:.3f}", vals[k]);
            // On a backing like the read-out rows', so that a trace of the same colour does not hide it.
            const ImVec2 ts = text_size(11.0f, t);
            // The padded size, not the bare text's, goes to the placement, so the backing as a
            // whole is what stays inside the frame.
            const PaintPoint size{ts.x + 2.0f * kMarkPad, ts.y + 2.0f * kMarkPad};
            const ExtremeMark m = extreme_mark(at, pass == 1, size, frame, avoid);
            PaintShape triangle;
            triangle.kind = PaintShape::Kind::FilledPath;
            triangle.points.assign(m.triangle.begin(), m.triangle.end());
            triangle.color = c.color;
            p.draw(triangle);
            const ScreenBox box{m.text_at[0], m.text_at[1], m.text_at[0] + size[0], m.text_at[1] + size[1]};
            p.draw(paint_rect({box[0], box[1]}, {box[2], box[3]}, backing, 3.0f, true));
            paint_text(dl, 11.0f, ImVec2(box[0] + kMarkPad, box[1] + kMarkPad), c.color, t);
            avoid.push_back(extreme_mark_box(m));
            avoid.push_back(box);
        }
    }
}

constexpr float kCursorBoxText = 12.5f;

// Height of the cursor time box: one line of text with 2 above and 2 below. It does not depend on
// the time shown, so the layout can use it before the text is known.
float cursor_box_height(float size = kCursorBoxText) { return text_size(size, "0").y + 4.0f; }

// Text width plus 6 on each side. These margins must match the offsets at which draw_cursor_time
// paints the text.
float cursor_box_width(double cursor, std::optional<double> datum, float size = kCursorBoxText) {
    return text_size(size, cursor_time_text(cursor, datum)).x + 12.0f;
}

// Returns the box, whose top is `y`, its text at `size`.
ScreenBox draw_cursor_time(ImDrawList* dl, double cursor, std::optional<double> datum, const PlotTransform& tf,
                           float y, bool touch, float size, const Palette& pal) {
    const std::string t = cursor_time_text(cursor, datum);
    const float w = cursor_box_width(cursor, datum, size), h = cursor_box_height(size);
    // It runs along the top edge, where touch mode's gear sits at the right; below the gear it has
    // the whole width.
    const bool beside_gear = touch && y < tf.top + 3.0f + 0.5f;
    // The box counts as beside the gear when its top is still at the frame's top + 3, give or take
    // half a pixel. With the frame at 100, a box at 103 has to end left of the gear, while one at
    // 140 may use the full width.
    const float x = cursor_box_left(tf.to_screen_x(cursor), w, tf.left, readout_right(tf.right, beside_gear));
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), col(pal[11]), 4.0f);
    paint_text(dl, size, ImVec2(x + 6.0f, y + 2.0f), Rgba{26, 18, 6, 255}, t);
    return {x, y, x + w, y + h};
}

}  // namespace

// One frame of the graph. The layout comes first, then the dividers and the plot, then what lies
// over the plot, placed with the transform it returned. `cursor` is changed in place by keys,
// pointer or tap, and steps after the input read the new value.
void time_graph(PlotWindow& w, const Dataset& ds, double& cursor, std::span<const OverlaySegment> overlays) {
    ImGuiIO& io = ImGui::GetIO();
    const Palette& pal = current_palette();
    const std::uint8_t theme = ui_theme_index();
    const Range2 data = overlays.empty() ? time_data_range(ds) : overlay_data_range(overlays);
    // With a drag target among the segments, a primary drag shifts that comparison instead of
    // panning the view; the plot's own panning is switched off below for this reason.
    const bool has_reference =
        std::any_of(overlays.begin(), overlays.end(), [](const OverlaySegment& o) { return o.drag_target; });
    const double scroll = double(io.MouseWheel) * kWheelPointsPerNotch;
    const double zoom = 1.0;  // no multi-touch gesture reaches this toolkit
    // Compared segments are drawn in their own time, from 0: the cursor is shown there too.
    const double shown_cursor = overlays.empty() ? cursor : overlay_cursor(overlays, cursor);

    // The height list is normalised before anything reads it: at least one area and at most ten.
    // The area count, bands and dividers below rely on the list and the count agreeing.
    if (w.area_heights.empty()) w.area_heights = {1.0f};
    if (w.area_heights.size() > 10) w.area_heights.resize(10);
    const std::size_t areas = areas_of(w);
    const std::vector<Range2> area_band_list = area_bands(w.area_heights, areas);
    // Empty when the curves share the plot's own y axis. With bands, y is in band units instead,
    // so whatever is placed by a curve value must go through mapped().
    const std::optional<std::vector<Range2>> bands = curve_bands(w, area_band_list);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // At least one pixel each way, so that a collapsed window still gives the code below a
    // non-empty body.
    const float left = origin.x, right = origin.x + std::max(avail.x, 1.0f);
    const float top = origin.y, bottom = origin.y + std::max(avail.y, 1.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // These themes paint a background of their own under the plot; the plot's grid is kept for
    // themes 0 and 1.
    if (theme >= 2 && theme <= 4) instrument_background(dl, left, top, right, bottom);

    const float text_h = ImGui::GetTextLineHeight();
    // In touch mode a plot too short to hold the cursor time box and the read-out rows below the
    // gear gives up its axes' labels and title: the values at the cursor come first.
    bool axes = true;
    if (w.touch) {
        // The frame height depends on the current font, so the heading font is pushed just to
        // measure the gear with it.
        ui::push_font(ui::Font::Heading);
        const float gear_h = ImGui::GetFrameHeight();
        ui::pop_font();
        const float row_h = text_size(kReadoutMinSize, "0").y + 2.0f * kReadoutPad + 1.0f;
        // The gear, the box below it (where it cannot sit beside), and one row a curve.
        const float need = kTouchGearTop + gear_h + 2.0f + cursor_box_height() + 5.0f +
                           float(std::max<std::size_t>(w.curves.size(), 1)) * row_h + 4.0f;
        // The axis labels and title take two text lines plus 6. With lines of 16 that is 38, so a
        // need of 120 keeps the axes only in a body at least 158 high.
        axes = bottom - top - (text_h * 2.0f + 6.0f) >= need;
    }
    const float m = axes ? value_axis_margin(w, right - left) : 0.0f;
    const float plot_left = axes ? plot_left_edge(w, left, right) : left;
    // Passed to the point caches as the width to prepare curves for, and held at 64 or more
    // however narrow the plot gets.
    w.plot_width_px = static_cast<std::uint64_t>(std::max(right - plot_left, 64.0f));

    PlotConfig cfg;
    cfg.x_label = axes ? tr("temps (s)", "time (s)") : std::string();
    cfg.show_x_axis = axes;
    cfg.show_y_axis = false;
    cfg.grid = theme <= 1;
    // The link names are the same in each time graph, unlike plot_id, which holds the window's id.
    // Adding the id here would part the graphs' time axes and pointers.
    cfg.link_x = "corvex_time_axis";
    cfg.link_pointer = "corvex_time_cursor";
    // Wheel and box zoom are worked out in this function, by time_view_step and box_zoom_result.
    // Left on in the plot as well, they would act twice.
    cfg.wheel_zoom = false;
    cfg.box_zoom = false;
    cfg.drag_pan_x = !has_reference;  // such a drag moves the compared segments instead
    // Fitting y to the data makes sense only for a shared axis in value units; with bands the y
    // axis is fixed by the band layout.
    cfg.auto_fit_y = w.y_layout.kind == YLayoutKind::SharedAuto && !bands;
    cfg.initial_x = {data[0], data[1]};
    cfg.grid_color = col(pal[13]);
    cfg.axis_color = col(pal[12]);
    cfg.text_color = col(pal[9]);
    cfg.pointer_color = col(scale_rgba(pal[9], 0.6f));

    const std::string hint = tr("clic droit : curseur · zoom · disposition — cadre : glisser droit",
                                "right-click: cursor · zoom · layout — box: right-drag");
    // The hint under the frame, as many lines as the plot's width needs: beside the axis title, or
    // in rows of its own taken from the body's height.
    std::vector<std::string> hint_lines = wrap_to_width(hint, right - plot_left - 16.0f, [](std::string_view t) {
        return mono()->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
    });
    const float hint_line_h = text_size(11.0f, "0").y;
    const HintPlace hint_at = place_hint(hint_lines.size(), hint_lines.empty() ? 0.0f : text_size(11.0f, hint_lines[0]).x,
                                         hint_line_h, right - plot_left, ImGui::CalcTextSize(cfg.x_label.c_str()).x,
                                         bottom - top);
    // Emptying the list is enough to drop the hint: the loops that place and paint it then do
    // nothing. Without axes no height is taken for it either.
    if (!hint_at.shown || !axes) hint_lines.clear();
    const float plot_bottom = bottom - (axes ? hint_at.rows_height : 0.0f);

    // Area dividers come before the plot so that they, not the plot, take the pointer.
    const float frame_bottom_guess = axes ? plot_bottom - (text_h * 2.0f + 6.0f) : plot_bottom;
    if (areas >= 2) {
        // The true frame is known only once the plot has been shown, so its height is estimated by
        // taking off the same two text lines plus 6 as above.
        const float fh = std::max(frame_bottom_guess - top, 1.0f);
        const float unit_px = fh / float(kBandBounds[1] - kBandBounds[0]);  // of one band unit
        for (std::size_t i = 0; i + 1 < areas; ++i) {
            const float y = top + float(kBandBounds[1] - area_band_list[i][0]) * unit_px;  // screen y of area i's lower edge
            // The strip is 8 pixels high, 4 on each side of the divider, as the line alone would
            // be hard to grab.
            ImGui::SetCursorScreenPos(ImVec2(plot_left, y - 4.0f));
            ImGui::InvisibleButton(fmt::format("area_div{}_{}", w.id, i).c_str(),
                                   ImVec2(std::max(right - plot_left, 1.0f), 8.0f));
            if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
            // An active item stays active when the pointer runs ahead of the strip, so the drag
            // holds. The bands of this frame are already computed; the new heights show in the
            // next one.
            if (ImGui::IsItemActive() && io.MouseDelta.y != 0.0f)
                area_divider_drag(w.area_heights, i, io.MouseDelta.y, unit_px);
        }
    }

    // An imposed range holds for one frame. It is taken out before the plot runs, so that one set
    // later in this frame, by the input below, is still there for the next.
    const std::optional<Range2> imposed = w.imposed_range;
    w.imposed_range.reset();
    std::optional<double> hover;
    std::vector<Range2> ranges;
    ImGui::SetCursorScreenPos(ImVec2(plot_left, top));
    const std::string plot_id = fmt::format("plot{}", w.id);
    // A plot wholly under the windows above this one (a cascade shows only their edges) draws no
    // curve: the lines would be filled pixel by pixel and then painted over.
    const bool plot_hidden = box_under_windows_above(ImGui::GetCurrentWindow()->RootWindow,
                                                     {plot_left, top, right, plot_bottom});
    w.plot_covered = plot_hidden;
    // The callback settles the x bounds first, because caches, ranges and lines all depend on
    // them. It fills `hover` and `ranges` by reference for the code after the plot.
    const PlotResponse resp = show_plot(plot_id.c_str(), ImVec2(right - plot_left, plot_bottom - top), cfg, [&](PlotFrame& f) {
        const bool active = f.hovered() || ImGui::IsMouseDragging(ImGuiMouseButton_Left);
        // Wheel movement counts only over this plot; without the test, scrolling over another
        // window would zoom this one too.
        const ViewStep vs = time_view_step(to_range(f.x_bounds()), cursor, f.hovered() ? scroll : 0.0, zoom,
                                           active, imposed, data);
        if (vs.changed) f.set_x_bounds({vs.view[0], vs.view[1]});
        const Range2 v = vs.view;
        const std::uint64_t width = w.plot_width_px;
        if (overlays.empty() && !plot_hidden) {
            // Asks for the points of each visible curve before the ranges are computed. The
            // drawing loop asks again with the same view and width, so a change to these arguments
            // belongs in both places.
            for (PlotCurve& c : w.curves)
                if (!c.hidden) plot_point_cache(c, ds, v[0], v[1], width).release();
        }
        ranges = curve_value_ranges(w, ds, v[0], v[1]);
        for (std::size_t i = 0; i < w.curves.size() && !plot_hidden; ++i) {
            PlotCurve& c = w.curves[i];
            if (c.hidden) continue;
            if (!overlays.empty()) {
                // A channel index past the end of the data set would be an out-of-range read in
                // the overlay helpers, so such a curve is skipped.
                if (c.channel >= ds.channels.size()) continue;
                std::optional<Range2> band;
                if (bands) band = (*bands)[i];
                for (const OverlaySegment& seg : overlays) {
                    const std::optional<OverlaySeries> series = overlay_series(seg, c, ds);
                    if (!series) continue;
                    // The segment that a drag moves is drawn thicker, to tell it from those that
                    // stay put.
                    f.line(overlay_points(seg, *series, band, ranges[i]), col(seg.color), seg.drag_target ? 2.4f : 1.4f);
                }
                // Overlays replace the curve altogether: neither its own line nor its reference
                // lines are drawn.
                continue;
            }
            {
                // The cache reference lives in its own block, so it is given up as soon as the
                // line is drawn and before the next curve is asked for.
                PointCacheRef cache = plot_point_cache(c, ds, v[0], v[1], width);
                f.line(time_band_points(cache->points, bands, i, ranges[i]), col(c.color),
                       w.selected_curve == i ? 2.6f : 1.2f);
            }
            for (const RefLine& r : c.ref_lines)
                f.hline(mapped(ref_value(c, r), bands, i, ranges[i]), col(scale_rgba(c.color, 0.55f)), 1.0f, 6.0f);
        }
        if (bands) {
            // The lower edge of each area but the last, the same bound the drag strips are placed
            // on.
            for (std::size_t a = 0; a + 1 < area_band_list.size(); ++a) f.hline(area_band_list[a][0], col(pal[12]), 2.0f);
            if (w.y_layout.kind == YLayoutKind::Lanes) {
                for (std::size_t a = 0; a < area_band_list.size(); ++a) {
                    std::size_t n = 0;
                    // Hidden curves are counted as well. A band from 0 to 90 with three curves
                    // gets lines at 30 and 60; with one curve or none the loop below does not run,
                    // so there is no division by zero.
                    for (const PlotCurve& c : w.curves) n += curve_area(c, areas) == a;
                    const auto [lo, hi] = area_band_list[a];
                    for (std::size_t k = 1; k < n; ++k) f.hline(lo + double(k) * (hi - lo) / double(n), col(pal[13]), 1.0f);
                }
            }
        } else {
            // A zero line means something only while y is in curve values; in band units 0 is just
            // a position.
            f.hline(0.0, col(pal[14]), 1.0f);
        }
        if (draws_cursor_line(w)) f.vline(shown_cursor, col(pal[11]), 1.0f);
        for (double t : w.cut_marks) f.vline(t, col(kCutRed), 1.6f);
        if (f.hovered()) hover = f.pointer_x();
        if (std::optional<Range2> yb = plot_y_bounds(w, ds, v[0], v[1])) f.set_y_bounds({(*yb)[0], (*yb)[1]});
    });
    const PlotTransform& tf = resp.transform;
    if (ui::recording()) {  // the frame, for tests that check what lies inside it
        ui::ItemRecord frame;
        frame.kind = "plot_frame";
        frame.label = frame.id = plot_id;
        frame.min = ImVec2(tf.left, tf.top);
        frame.max = ImVec2(tf.right, tf.bottom);
        ui::record().items.push_back(std::move(frame));
    }
    const Range2 view{tf.x.lo, tf.x.hi};
    w.view_x = view;
    // Computed again for the view the plot finally used, which the axes and marks below are placed
    // in.
    ranges = curve_value_ranges(w, ds, view[0], view[1]);

    if (axes) draw_value_axes(dl, w, tf, left, m, bands, ranges, pal);

    // What follows is cut to the plot frame until the matching pop. The value axes come before it
    // and the hint after, since both lie outside the frame.
    dl->PushClipRect(ImVec2(tf.left, tf.top), ImVec2(tf.right, tf.bottom), true);
    if (has_reference && resp.dragging[0] && io.MouseDelta.x != 0.0f) {
        const float px = resp.pointer ? resp.pointer->x : (tf.left + tf.right) * 0.5f;
        // Adds the time the pointer crossed this frame: 10 pixels on a frame 500 wide that shows
        // 50 s add 1 s. Without a pointer position the frame's middle serves, as only the
        // difference counts.
        w.offset_drag = w.offset_drag.value_or(0.0) + tf.to_plot_x(px) - tf.to_plot_x(px - io.MouseDelta.x);
    }
    std::vector<ScreenBox> hint_boxes;
    for (std::size_t i = 0; i < hint_lines.size(); ++i) {
        const float x = tf.left + 8.0f;
        // Beside the title, the hint is centred on the second text line under the frame, below the
        // tick labels; otherwise its lines fill the rows kept free under plot_bottom.
        const float y = hint_at.beside_title ? tf.bottom + 4.0f + text_h + (text_h - hint_line_h) * 0.5f
                                             : plot_bottom + 2.0f + hint_line_h * float(i);
        hint_boxes.push_back({x, y, x + text_size(11.0f, hint_lines[i]).x, y + hint_line_h});
    }
    std::vector<ScreenBox> drawn;  // what the min/max texts keep clear of
    struct LapLabel {
        ImVec2 at;
        Rgba colour;
        std::string text;
        ScreenBox box;
    };
    std::vector<LapLabel> lap_labels;  // drawn after the read-outs, where they leave room
    // Lap times belong to the recording, while overlays run in their own time from 0, so no lap
    // lines are drawn over them.
    const std::vector<LapLine> laps = overlays.empty() ? lap_lines(w.laps, view, tf.left, tf.frame_width())
                                                       : std::vector<LapLine>{};
    for (const LapLine& l : laps) {
        const float x = tf.to_screen_x(l.t);
        const Rgba c = scale_rgba(pal[9], 0.8f);
        dl->AddLine(ImVec2(x, tf.top), ImVec2(x, tf.bottom), col(c), 1.0f);
        if (l.labelled) {
            const std::string s = fmt::format("L{}", l.number);
            const ImVec2 ts = text_size(10.5f, s);
            const float y = tf.bottom - 4.0f - ts.y;
            lap_labels.push_back({ImVec2(x + 3.0f, y), c, s, {x + 3.0f, y, x + 3.0f + ts.x, y + ts.y}});
        }
    }

    // Box zoom with the secondary button.
    const bool pointer_ok = ImGui::IsMousePosValid(&io.MousePos);
    // A drag that starts without a valid pointer position clears the start, so that an older one
    // cannot be taken for it.
    if (resp.drag_started[1]) {
        if (pointer_ok) w.drag_start = std::array<float, 2>{io.MousePos.x, io.MousePos.y};
        else w.drag_start.reset();
    }
    if (resp.dragging[1] && w.drag_start && pointer_ok) {
        const ImVec2 a((*w.drag_start)[0], (*w.drag_start)[1]);
        const ImVec2 lo(std::min(a.x, io.MousePos.x), std::min(a.y, io.MousePos.y));
        const ImVec2 hi(std::max(a.x, io.MousePos.x), std::max(a.y, io.MousePos.y));
        dl->AddRectFilled(lo, hi, col_alpha(245, 166, 35, 16));
        dl->AddRect(lo, hi, col(pal[11]), 0.0f, ImDrawFlags_None, 1.0f);
    }
    if (resp.drag_ended[1]) {
        const std::optional<std::array<float, 2>> start = w.drag_start;
        // Cleared before the checks, so that a release which yields no zoom leaves nothing behind
        // for the next drag.
        w.drag_start.reset();
        if (start && pointer_ok) {
            const float x0 = (*start)[0], y0 = (*start)[1], x1 = io.MousePos.x, y1 = io.MousePos.y;
            // The start was kept in pixels and is converted with the current transform, so the
            // zoom covers what the box encloses on screen now, even if the view moved during the
            // drag.
            if (auto box = box_zoom_result(x0, y0, x1, y1, tf.to_plot_x(x0), tf.to_plot_x(x1), tf.to_plot_y(y0),
                                           tf.to_plot_y(y1), io.KeyCtrl, w.y_layout.kind))
                apply_box_zoom(w, view, *box);
        }
    }

    // Keys, then the pointer: the pointer takes the cursor only when it moved.
    if (resp.hovered) {
        if (std::optional<double> t = apply_time_keys(read_time_keys(), cursor, cursor_key_step(w), w, view, data))
            cursor = settle_cursor(*t, w, ds, data);
    }
    if (pointer_moves_cursor(hover.has_value(), io.MouseDelta.x, io.MouseDelta.y))
        cursor = w.snap_auto ? snap_to_sample(w.curves, ds, *hover) : *hover;
    // In touch mode a tap sets the cursor directly, without the pointer movement required above. A
    // tap that is to place the datum is left out, so it does not move the cursor too.
    if (w.touch && !w.datum_by_click && resp.clicked[0] && resp.pointer) {
        const double t = tf.to_plot_x(resp.pointer->x);
        cursor = w.snap_auto ? snap_to_sample(w.curves, ds, t) : t;
    }
    // Noted before the flag is cleared below; the read-out rows need it to ignore this click.
    const bool datum_click = w.datum_by_click && resp.clicked[0];
    if (w.datum_by_click) {
        if (resp.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (resp.clicked[0]) {
            w.datum = resp.pointer ? tf.to_plot_x(resp.pointer->x) : cursor;
            w.datum_by_click = false;
        }
    }
    if (w.datum) {
        // The datum may lie on either side of the cursor, hence the min and max for the shaded
        // span.
        const float dx = tf.to_screen_x(*w.datum), cx = tf.to_screen_x(cursor);
        dl->AddRectFilled(ImVec2(std::min(dx, cx), tf.top), ImVec2(std::max(dx, cx), tf.bottom),
                          col_alpha(150, 160, 175, 16));
        dl->AddLine(ImVec2(dx, tf.top), ImVec2(dx, tf.bottom), col(kCutRed), 1.6f);
    }

    // Context menu: the gear in touch mode, else a secondary click on the plot.
    const GearWidget gear{fmt::format("time_menu{}", w.id), ImVec2(plot_left, top), ImVec2(right, bottom),
                          resp.clicked[1]};
    // The rows start under the cursor time box and the gear, which would otherwise cover them.
    std::optional<float> gear_bottom;
    if (w.touch) gear_bottom = touch_gear_bottom(gear);
    // Right of the axis labels, which a narrow window draws over the plot's left end.
    const float axes_right = left + m + 2.0f;
    // The rows start right of the axis labels unless that leaves 40 pixels or less. With labels
    // ending at 62, a frame from 50 to 400 starts its rows at 62, while one from 50 to 90 starts
    // them at 50.
    const float rows_left = axes_right < tf.right - 40.0f ? std::max(tf.left, axes_right) : tf.left;
    // A box too wide to sit beside the gear goes below it, and the rows below the box.
    float box_size = kCursorBoxText;
    float box_top = cursor_box_top(tf.top, cursor_box_width(shown_cursor, w.datum), tf.left, tf.right, gear_bottom);
    // readout_top adds the box's 3 pixel offset itself, so it is given the box's top less 3. A box
    // at 103 that is 18 high puts the first row at 100 + 6 + 18 + 2 = 126, or lower where the gear
    // needs it.
    ReadoutArea band{rows_left, tf.right, readout_top(box_top - 3.0f, cursor_box_height(), gear_bottom), tf.bottom - 2.0f};
    if (w.touch) {
        // A plot too short for the rows below the gear keeps them, and the box, left of it from the
        // top edge down: the box's text smaller where it has to be.
        const std::vector<ReadoutEntry> entries = overlays.empty() ? readout_entries(w, ds, cursor, tf, bands)
                                                                   : std::vector<ReadoutEntry>{};
        // A trial layout with the size, mode and measure that draw_readout uses, so its answer
        // holds for the real rows. The 0.01 allows for float rounding at the edges.
        const auto rows_fit = [&](ReadoutArea a) {
            const ReadoutFit f = fit_readouts(entries, 12.5f, w.value_mode, a, tf.to_screen_x(cursor), mono_measure());
            return std::all_of(f.rects.begin(), f.rects.end(), [&](const std::array<float, 4>& r) {
                return r[1] >= a.top - 0.01f && r[3] <= a.bottom + 0.01f && r[0] >= a.left - 0.01f && r[2] <= a.right + 0.01f;
            });
        };
        if (!rows_fit(band)) {
            const float beside = readout_right(tf.right, true);
            box_size = fit_to_room(cursor_time_text(shown_cursor, w.datum), 0, TextFont::Mono, kCursorBoxText,
                                   kReadoutMinSize, {beside - tf.left - 12.0f, cursor_box_height()}, mono_measure())
                           .size;
            // No gear bottom is passed: this area ends left of the gear, so its rows need not
            // start below it.
            const ReadoutArea narrow{rows_left, beside, readout_top(tf.top, cursor_box_height(box_size), std::nullopt),
                                     tf.bottom - 2.0f};
            if (rows_fit(narrow)) {
                box_top = tf.top + 3.0f;
                band = narrow;
            } else {
                // The narrow layout failed as well, so the box gets its full text size back; its
                // top and the rows' area were not touched.
                box_size = kCursorBoxText;
            }
        }
    }
    std::optional<ImVec2> readout_click;
    // A click that has just set the datum must not also toggle the selection of a row lying under
    // it.
    if (resp.clicked[0] && resp.pointer && !datum_click) readout_click = resp.pointer;
    if (overlays.empty()) {
        draw_marks(dl, w, ds, cursor, tf, bands, ranges);
        const std::vector<ScreenBox> rows = draw_readout(dl, w, ds, cursor, tf, band, bands, readout_click, pal);
        drawn.insert(drawn.end(), rows.begin(), rows.end());
    } else {
        // These rows are not added to `drawn`: with overlays there are neither lap labels nor
        // extreme marks to keep clear of them.
        draw_overlay_readout(dl, w, ds, overlays, shown_cursor, tf, band, pal);
    }
    drawn.push_back(draw_cursor_time(dl, shown_cursor, w.datum, tf, box_top, w.touch, box_size, pal));
    // A lap's label gives way to the read-outs, the box and the gear.
    std::vector<ScreenBox> taken = drawn;
    // gear_bottom is set under the same touch condition, so it holds a value here. The gear counts
    // only against lap labels; it does not enter the list for the extreme marks.
    if (w.touch) taken.push_back({right - kTouchGearInset, top + kTouchGearTop, right, *gear_bottom});
    for (const LapLabel& l : lap_labels) {
        if (std::any_of(taken.begin(), taken.end(), [&](const ScreenBox& b) {
                return l.box[0] < b[2] && b[0] < l.box[2] && l.box[1] < b[3] && b[1] < l.box[3];
            }))
            continue;
        paint_text(dl, 10.5f, l.at, l.colour, l.text);
        // Only labels really drawn are added, so a dropped one takes no room from the extreme
        // marks.
        drawn.push_back(l.box);
    }
    // Comes last inside the frame because it needs the finished list of boxes, which it takes
    // over.
    if (overlays.empty()) draw_extreme_marks(dl, w, ds, view, tf, bands, ranges, std::move(drawn));
    dl->PopClipRect();
    for (std::size_t i = 0; i < hint_lines.size(); ++i)
        paint_text(dl, 11.0f, ImVec2(hint_boxes[i][0], hint_boxes[i][1]), Rgba{93, 102, 117, 255}, hint_lines[i]);

    touch_gear_button(gear, w.touch, [&] {
                          // The menu works on the view and cursor as this frame's input left them.
                          // A calibration it asks for is only stored in the window here, not
                          // carried out.
                          if (std::optional<CalibrationRequest> r = time_graph_menu(w, cursor, view, data, ds))
                              w.cal_request = *r;
                      });
    minmax_window(w, ds, cursor, data);
    goto_window(w, cursor, data);
}

}  // namespace lum
