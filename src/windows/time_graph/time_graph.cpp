/*
 * Turns input into view ranges, cursor times and window state, and works out where the texts,
 * marks and axes of a time graph go, without drawing them. Keys and box zooms record the current
 * view in the history and leave the new one in `imposed_range`; time_view_step puts an imposed
 * range before the wheel and clamps the result to the data. Readouts are written by readout_text,
 * placed by readout_rects and tried at several sizes by fit_readouts. Overlays resolve a segment
 * and curve to samples first, then read values or points from them.
 */
#include "windows/time_graph/time_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/ellipsis.h"
#include "windows/frame/touch_gear.h"
#include "windows/time_graph/curve_data.h"

namespace lum {

namespace {
constexpr double kEps = 2.220446049250313e-16;  // 2^-52

std::string fixed3(double v) { return std::isnan(v) ? std::string("NaN") : fmt::format("{:.3f}", v); }
}  // namespace

// The factor multiplies the width of the view, so below 1 zooms in: a scroll of 100 gives
// exp(-0.25), about 0.78, and a touch zoom of 2 halves the width. The floor of 1e-6 prevents a
// division by zero.
double wheel_zoom_factor(double scroll, double touch_zoom) {
    return std::exp(-0.0025 * scroll) / std::max(touch_zoom, 1e-6);
}

// The cursor keeps its relative place: view {0, 10}, cursor 4 and k 0.5 give {2, 7}. A cursor
// outside the view counts as the nearer edge, which then stays fixed.
Range2 zoom_about_cursor(Range2 view, double cursor, double k) {
    const double c = std::clamp(cursor, std::min(view[0], view[1]), std::max(view[0], view[1]));
    return {c - (c - view[0]) * k, c + (view[1] - c) * k};
}

// Shifts a view that sticks out and keeps its width: with data {0, 100}, {-5, 15} becomes {0, 20}
// and {90, 110} becomes {80, 100}. A view as wide as the data or wider becomes the data range.
Range2 clamp_view(Range2 v, Range2 data) {
    const double lo = data[0], hi = data[1];
    const double w = v[1] - v[0];
    if (w >= std::max(hi - lo, kEps)) return data;
    if (v[0] < lo) v = {lo, lo + w};
    if (v[1] > hi) {
        v = {hi - w, hi};
        // Reached when the data range is narrower than kEps, or by rounding in hi - w: the shifted
        // start may then fall before the data.
        if (v[0] < lo) v = data;
    }
    return v;
}

// The second result compares with the incoming bounds, so it is also true when clamping alone
// moved the view.
ViewStep time_view_step(Range2 bounds, double cursor, double scroll, double touch_zoom, bool zoom_active,
                        const std::optional<Range2>& imposed, Range2 data) {
    Range2 v = bounds;
    if (zoom_active && (scroll != 0.0 || touch_zoom != 1.0)) v = zoom_about_cursor(v, cursor, wheel_zoom_factor(scroll, touch_zoom));
    // An imposed range replaces the zoomed one, and its ends may come in either order.
    if (imposed) v = {std::min((*imposed)[0], (*imposed)[1]), std::max((*imposed)[0], (*imposed)[1])};
    v = clamp_view(v, data);
    return {v, v != bounds};
}

// The floor of 0.1 ms keeps the arrow keys moving the cursor when step_ms is zero.
double cursor_key_step(const PlotWindow& window) { return std::max(window.step_ms / 1000.0, 1e-4); }

// Returns the new cursor time, or none when no arrow key was given; the other keys act on the
// window. The time may lie outside the data, and settle_cursor is the function that clamps it.
std::optional<double> apply_time_keys(const TimeKeys& k, double c, double step, PlotWindow& w, Range2 view,
                                      Range2 data) {
    std::optional<double> out;
    if (k.left) out = c - step;
    if (k.right) out = c + step;
    if (k.d) w.datum = c;
    if (k.ctrl_d) w.datum.reset();
    if (k.ctrl_m) w.minmax_open = !w.minmax_open;
    if (k.shift_m) w.show_minmax = !w.show_minmax;
    if (k.insert) {
        w.goto_open = true;
        w.goto_text = fmt::format("{:.3f}", c);
    }
    if (k.home) {
        push_view_history(w, view);
        w.imposed_range = data;
    }
    // Cuts the two ends at the data separately instead of shifting the view as clamp_view does.
    // With view {0, 10}, data from 0 to 100, cursor 2 and factor 2, the result is {0, 18}, not 20
    // wide.
    auto zoom = [&](double factor) {
        push_view_history(w, view);
        const double p = std::clamp(c, view[0], view[1]);
        w.imposed_range = Range2{std::max(p - (p - view[0]) * factor, data[0]),
                                 std::min(p + (view[1] - p) * factor, data[1])};
    };
    if (k.plus) zoom(kZoomInFactor);
    if (k.minus) zoom(kZoomOutFactor);
    // Moves one entry between the stacks directly, because push_view_history would empty
    // `view_redo` and leave nothing to go forward to.
    if (k.ctrl_z && !w.view_undo.empty()) {
        const Range2 back = w.view_undo.back();
        w.view_undo.pop_back();
        w.view_redo.push_back(view);
        w.imposed_range = back;
    }
    if (k.ctrl_y && !w.view_redo.empty()) {
        const Range2 fwd = w.view_redo.back();
        w.view_redo.pop_back();
        w.view_undo.push_back(view);
        w.imposed_range = fwd;
    }
    if (k.tab && !w.curves.empty()) {
        // With three curves the selection goes from none to 0, 1, 2 and back to 0; an index past
        // the end restarts at 0 too.
        if (!w.selected_curve || *w.selected_curve + 1 >= w.curves.size()) w.selected_curve = 0;
        else w.selected_curve = *w.selected_curve + 1;
    }
    if (k.h && w.selected_curve && *w.selected_curve < w.curves.size())
        w.curves[*w.selected_curve].hidden = !w.curves[*w.selected_curve].hidden;
    // One press leaves one state: the placing of the datum by click first, the selection at the
    // next press.
    if (k.escape) {
        if (w.datum_by_click) w.datum_by_click = false;
        else w.selected_curve.reset();
    }
    return out;
}

// Clamps before snapping, so the sample search starts from a time within the data. `data` must be
// in ascending order for std::clamp.
double settle_cursor(double t, const PlotWindow& window, const Dataset& ds, Range2 data) {
    t = std::clamp(t, data[0], data[1]);
    return window.snap_auto ? snap_to_sample(window.curves, ds, t) : t;
}

// A pointer at rest over the plot does not count, so it cannot pull back a cursor that the keys
// have moved.
bool pointer_moves_cursor(bool hover_time_known, float dx, float dy) {
    return hover_time_known && (dx != 0.0f || dy != 0.0f);
}

std::optional<BoxZoom> box_zoom_result(float x0, float y0, float x1, float y1, double tx0, double tx1, double vy0,
                                       double vy1, bool ctrl, YLayoutKind layout) {
    // A drag of 8 pixels or less across is no zoom; written as a negation, the test turns away NaN
    // as well.
    if (!(std::abs(x1 - x0) > 8.0f)) return std::nullopt;
    BoxZoom b;
    b.x = {std::min(tx0, tx1), std::max(tx0, tx1)};
    const bool shared = layout == YLayoutKind::SharedAuto || layout == YLayoutKind::SharedAutoVisible ||
                        layout == YLayoutKind::SharedFixed;
    // A value range needs Ctrl, a shared axis and more than 8 pixels of height; otherwise `y`
    // stays absent and the box zooms time alone.
    if (ctrl && shared && std::abs(y1 - y0) > 8.0f) b.y = Range2{std::min(vy0, vy1), std::max(vy0, vy1)};
    return b;
}

// The history holds time ranges, so going back restores the time but not the layout that a value
// range replaced with SharedFixed.
void apply_box_zoom(PlotWindow& w, Range2 view, const BoxZoom& box) {
    push_view_history(w, view);
    w.imposed_range = box.x;
    if (box.y) w.y_layout = YLayout{YLayoutKind::SharedFixed, (*box.y)[0], (*box.y)[1]};
}

namespace {
std::string readout_value_text(double value, std::optional<double> datum_value, int decimals) {
    std::string s = std::isnan(value) ? std::string("NaN") : fmt::format("{:.{}f}", value, decimals);
    // The difference needs two finite numbers. A value of 12.5 against a datum of 10 with one
    // decimal reads "12.5  Δ+2.5".
    if (datum_value && std::isfinite(value) && std::isfinite(*datum_value))
        s += fmt::format("  Δ{:+.{}f}", value - *datum_value, decimals);
    return s;
}
}  // namespace

std::string readout_text(const std::string& label, double value, std::optional<double> datum_value, bool selected,
                         int decimals) {
    const std::string s = label + " = " + readout_value_text(value, datum_value, std::clamp(decimals, 0, 3));
    return selected ? "▶ " + s : s;
}

Rgba readout_backing(const Palette& pal) {
    const Rgba bg = pal[8];
    return Rgba{bg.r, bg.g, bg.b, 215};
}

std::string cursor_time_text(double cursor, std::optional<double> datum) {
    if (datum) return fmt::format("{} s  Δ{:+.3f} s", fixed3(cursor), cursor - *datum);
    return fmt::format("{} s", fixed3(cursor));
}

// Centres the box on the cursor and holds it in the frame: 80 wide at cursor 10 in a frame from 0
// to 300, it starts at 0, not -30. The inner max keeps the bounds of std::clamp in order when the
// box is wider than the frame.
float cursor_box_left(float cursor_x, float w, float frame_left, float frame_right) {
    return std::clamp(cursor_x - w / 2, frame_left, std::max(frame_right - w, frame_left));
}

float readout_top(float frame_top, float box_height, std::optional<float> gear_bottom) {
    const float below_box = frame_top + 6.0f + box_height + 2.0f;
    return gear_bottom ? std::max(below_box, *gear_bottom + 2.0f) : below_box;
}

float cursor_box_top(float frame_top, float box_width, float frame_left, float frame_right,
                     std::optional<float> gear_bottom) {
    // A box too wide for the space left of the gear goes below it instead of being covered.
    if (gear_bottom && box_width > readout_right(frame_right, true) - frame_left) return *gear_bottom + 2.0f;
    return frame_top + 3.0f;
}

float readout_left(ValueMode mode, float text_w, float frame_left, float frame_right, float cursor_x) {
    switch (mode) {
        case ValueMode::Left: return frame_left + 8;
        // The text flips to the other side of the cursor when it would cross the right edge.
        case ValueMode::Follow: return cursor_x + 14 + text_w > frame_right ? cursor_x - 14 - text_w : cursor_x + 14;
        default: return frame_right - 8 - text_w;
    }
}

// Stacks the rows downwards in columns and opens another column, further from the starting edge,
// when one is full. The result is indexed like `rows`, although the rows are placed in lane order.
// Rows that cannot fit may still reach below `bottom`, which callers have to check.
std::vector<std::array<float, 4>> readout_rects(std::span<const ReadoutRow> rows, ValueMode mode, float frame_left,
                                                float frame_right, float top, float bottom, float cursor_x) {
    constexpr float kGap = 2.0f, kColumnGap = 10.0f;
    std::vector<std::array<float, 4>> out(rows.size());
    float widest = 0.0f;
    for (const ReadoutRow& r : rows) widest = std::max(widest, r.width + 2.0f * kReadoutPad);
    // Which side the rows keep to, and where their first column's edge is.
    bool from_right = mode != ValueMode::Left;
    // The boxes reach past the 8 pixel margin by their padding, so the text itself stands 8 pixels
    // from the frame.
    float edge = from_right ? frame_right - 8.0f + kReadoutPad : frame_left + 8.0f - kReadoutPad;
    if (mode == ValueMode::Follow) {
        const float room_right = frame_right - (cursor_x + 14.0f), room_left = cursor_x - 14.0f - frame_left;
        // The right of the cursor is preferred; the left is taken when the widest row does not fit
        // on the right and either fits on the left or has more room there.
        from_right = widest > room_right && (widest <= room_left || room_left > room_right);
        edge = from_right ? cursor_x - 14.0f + kReadoutPad : cursor_x + 14.0f - kReadoutPad;
    }
    // Rows in the order of their lanes, the others in their own order.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
    // A row without a lane sorts as if its lane began at `top`; the stable sort keeps equal rows
    // in their given order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rows[a].lane_top.value_or(top) < rows[b].lane_top.value_or(top);
    });
    float y = top, column_extent = 0.0f;
    bool column_empty = true;
    for (std::size_t i : order) {
        const ReadoutRow& r = rows[i];
        const float w = r.width + 2.0f * kReadoutPad, h = r.height + 2.0f * kReadoutPad;
        const float want = r.lane_top ? std::max(*r.lane_top + kGap, top) : top;
        // Low in its lane, a row moves up as far as the rows above it let it; then to a new column.
        float y0 = std::max(y, want);
        // With bottom 100, height 20 and a wanted top of 95, a row goes up to 80 if the rows above
        // end by then. If they end at 90 it still sticks out, and the next test opens a column.
        if (y0 + h > bottom) y0 = std::max(y, bottom - h);
        // A row too tall for an empty column stays there, since a new column would give it no more
        // room.
        if (!column_empty && y0 + h > bottom) {
            edge = from_right ? edge - column_extent - kColumnGap : edge + column_extent + kColumnGap;
            column_extent = 0.0f;
            y0 = std::max(std::min(want, bottom - h), top);
        }
        out[i] = from_right ? std::array<float, 4>{edge - w, y0, edge, y0 + h} : std::array<float, 4>{edge, y0, edge + w, y0 + h};
        column_extent = std::max(column_extent, w);
        column_empty = false;
        y = y0 + h + kGap;
    }
    // The block back inside the frame; wider than the frame, its left end shows.
    if (!out.empty()) {
        constexpr float kInset = 2.0f;
        float lo = out[0][0], hi = out[0][2];
        for (const auto& r : out) lo = std::min(lo, r[0]), hi = std::max(hi, r[2]);
        // The left edge is corrected last, so it wins when the block cannot fit between both.
        float dx = 0.0f;
        if (hi > frame_right - kInset) dx = frame_right - kInset - hi;
        if (lo + dx < frame_left + kInset) dx = frame_left + kInset - lo;
        for (auto& r : out) r[0] += dx, r[2] += dx;
    }
    return out;
}

// When nothing fits, the result is still a usable set of texts and boxes, but some boxes may lie
// outside the area.
ReadoutFit fit_readouts(std::span<const ReadoutEntry> entries, float size, ValueMode mode, ReadoutArea area,
                        float cursor_x, const TextMeasure& measure) {
    constexpr float kSlack = 0.01f;  // rounding of the measured widths
    const auto inside = [&](const std::vector<std::array<float, 4>>& rects) {
        for (const auto& r : rects)
            if (r[0] < area.left - kSlack || r[2] > area.right + kSlack || r[1] < area.top - kSlack ||
                r[3] > area.bottom + kSlack)
                return false;
        return true;
    };
    const auto place = [&](ReadoutFit& fit) {
        std::vector<ReadoutRow> rows;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const PaintPoint ts = measure(TextFont::Mono, fit.size, fit.texts[i]);
            rows.push_back({ts[0], ts[1], entries[i].lane_top});
        }
        fit.rects = readout_rects(rows, mode, area.left, area.right, area.top, area.bottom, cursor_x);
        return inside(fit.rects);
    };
    const auto written = [&](float s, int decimals) {
        ReadoutFit fit{s, {}, {}};
        // The `decimals` of a try is a lower bound: a value keeps at least what fewest_decimals
        // asks for it.
        for (const ReadoutEntry& e : entries)
            fit.texts.push_back(readout_text(e.label, e.value, e.datum_value, e.selected,
                                             std::max(decimals, fewest_decimals(e.value))));
        return fit;
    };
    // Fewer digits first, then a smaller text.
    ReadoutFit fit;
    // Every try overwrites `fit`, so returning it relies on the last try of fit_numbers being the
    // accepted one.
    if (fit_numbers(size, kReadoutMinSize, [&](int decimals, float s) {
            fit = written(s, decimals);
            return place(fit);
        }).fits)
        return fit;
    // Labels cut to the width of one of n columns, for the fewest columns that hold the rows.
    const float s = std::max(kReadoutMinSize, std::min(size, fit.size));
    const float inner = area.right - area.left - 4.0f;
    constexpr std::size_t kMostColumns = 8;  // each try measures every row
    for (std::size_t columns = 1; columns <= std::clamp<std::size_t>(entries.size(), 1, kMostColumns); ++columns) {
        // The 4 pixels taken off `inner`, the 10 between columns and the padding repeat the
        // spacing of readout_rects and must change with it. An inner width of 300 gives two
        // columns of 145 before padding.
        const float column_w = (inner - 10.0f * float(columns - 1)) / float(columns) - 2.0f * kReadoutPad;
        if (column_w <= 0.0f) break;
        ReadoutFit cut{s, {}, {}};
        for (const ReadoutEntry& e : entries) {
            const int decimals = fewest_decimals(e.value);
            // Written with an empty label, this measures everything around the label, marker
            // included; what remains of the column is the label's room.
            const std::string rest = readout_text("", e.value, e.datum_value, e.selected, decimals);
            const float room = column_w - measure(TextFont::Mono, s, rest)[0];
            const std::string label = fit_with_ellipsis(
                e.label, room, [&](std::string_view t) { return measure(TextFont::Mono, s, t)[0]; });
            cut.texts.push_back(readout_text(label, e.value, e.datum_value, e.selected, decimals));
        }
        if (place(cut)) return cut;
        // The single column leaves the labels the most room, so it is the fallback if no number of
        // columns fits.
        if (columns == 1) fit = std::move(cut);
    }
    return fit;
}

ScreenBox extreme_mark_box(const ExtremeMark& m) {
    ScreenBox b{m.triangle[0][0], m.triangle[0][1], m.triangle[0][0], m.triangle[0][1]};
    for (const PaintPoint& p : m.triangle) b = {std::min(b[0], p[0]), std::min(b[1], p[1]), std::max(b[2], p[0]), std::max(b[3], p[1])};
    return b;
}

// Places the triangle first, then looks for a spot where the text covers neither the triangle nor
// a box in `avoid`.
ExtremeMark extreme_mark(PaintPoint at, bool maximum, PaintPoint size, ScreenBox frame, std::span<const ScreenBox> avoid) {
    // Taken inside the frame, so that the whole triangle shows even at an edge.
    const float x = std::clamp(at[0], frame[0] + 5.0f, std::max(frame[0] + 5.0f, frame[2] - 5.0f));
    const float y = std::clamp(at[1], frame[1], std::max(frame[1], frame[3]));
    // Above the point for a maximum unless the frame's top cuts it, below for a minimum likewise.
    const bool above = maximum ? y - 9.0f >= frame[1] : y + 9.0f > frame[3];
    ExtremeMark m;
    const float s = above ? -1.0f : 1.0f;
    m.triangle = {PaintPoint{x - 5.0f, y + 9.0f * s}, PaintPoint{x + 5.0f, y + 9.0f * s}, PaintPoint{x, y + 4.0f * s}};
    const ScreenBox own = extreme_mark_box(m);
    // When the text is larger than the frame, its left and top edges are the ones kept inside.
    const auto inside = [&](PaintPoint p) {
        return PaintPoint{std::max(std::min(p[0], frame[2] - size[0]), frame[0]),
                          std::max(std::min(p[1], frame[3] - size[1]), frame[1])};
    };
    const auto clear = [&](PaintPoint p) {
        const auto covers = [&](const ScreenBox& b) {
            // Strict comparisons let boxes touch without counting as overlapping.
            return p[0] < b[2] && b[0] < p[0] + size[0] && p[1] < b[3] && b[1] < p[1] + size[1];
        };
        if (p[1] < frame[1] - 0.01f || p[1] + size[1] > frame[3] + 0.01f || covers(own)) return false;
        return std::none_of(avoid.begin(), avoid.end(), covers);
    };
    const float up = y - 16.0f, down = y + 6.0f;
    // Four places in order of preference: right then left of the point on the triangle's side,
    // then the same on the other side.
    std::vector<PaintPoint> places;
    for (const float top : {above ? up : down, above ? down : up})
        for (const float left : {x + 8.0f, x - 8.0f - size[0]}) places.push_back(inside({left, top}));
    for (const PaintPoint& p : places)
        if (clear(p)) return m.text_at = p, m;
    // Beside or just above or below what is there: the clear place nearest to the first.
    std::vector<float> lefts{x + 8.0f, x - 8.0f - size[0]}, tops{up, down};
    for (const ScreenBox& b : avoid) {
        lefts.insert(lefts.end(), {b[2] + 1.0f, b[0] - 1.0f - size[0]});
        tops.insert(tops.end(), {b[3] + 1.0f, b[1] - 1.0f - size[1]});
    }
    std::optional<PaintPoint> best;
    float best_d = 0.0f;
    for (const float left : lefts)
        for (const float top : tops) {
            const PaintPoint q = inside({left, top});
            const float d = std::abs(q[1] - places[0][1]) + std::abs(q[0] - places[0][0]);
            if ((!best || d < best_d) && clear(q)) best = q, best_d = d;
        }
    // With no clear place the text takes the first choice and overlaps something.
    m.text_at = best.value_or(places[0]);
    return m;
}

std::vector<LapLine> lap_lines(const std::vector<Lap>& laps, Range2 view, float frame_left, float frame_w) {
    std::vector<LapLine> out;
    if (laps.size() < 2 || !(view[1] > view[0])) return out;
    float last_labelled = -1e30f;
    float last_pixel = -1e30f;
    // Starts at the second lap, because a line marks the change from one lap to the next.
    for (std::size_t i = 1; i < laps.size(); ++i) {
        const double s = laps[i].start;
        if (!(view[0] < s && s < view[1])) continue;
        const float x = frame_left + float((s - view[0]) / (view[1] - view[0]) * frame_w);
        // The first line in view gets its label, as `last_labelled` starts far to the left.
        LapLine l{s, laps[i].number, x > last_labelled + 34.0f};
        // A line on the pixel of the one before adds nothing to see: however many laps a recording
        // has, a frame draws at most one line a pixel (labelled ones are 34 apart).
        if (!l.labelled && std::floor(x) == last_pixel) continue;
        last_pixel = std::floor(x);
        if (l.labelled) last_labelled = x;
        out.push_back(l);
    }
    return out;
}

HintPlace place_hint(std::size_t lines, float first_w, float line_h, float frame_w, float title_w, float body_h) {
    if (lines == 0 || lines > kMostHintLines) return {};
    // One line may sit beside a centred title: a frame of 600 and a title of 200 leave 200 on that
    // side, enough for a text up to 180 wide.
    if (lines == 1 && 8.0f + first_w + 12.0f <= (frame_w - title_w) * 0.5f) return {true, true, 0.0f};
    const float rows = 4.0f + line_h * float(lines);
    // Rows of their own may take a quarter of the body at most: three lines of 16 make 52 and need
    // a body of 208.
    if (!(rows * 4.0f <= body_h)) return {};
    return {true, false, rows};
}

// Centres the label on its tick and pushes it into the band; in a band shorter than the label, the
// top edge wins.
float axis_label_top(float tick_y, float height, float band_top, float band_bottom) {
    return std::max(std::min(tick_y - height * 0.5f, band_bottom - height), band_top);
}

// The margin follows the area with the most visible curves, as every one of them has its own axis
// there. Other layouts get 58, the same as one axis at 52 plus 6.
float value_axis_margin(const PlotWindow& w, float body_width) {
    if (w.y_layout.kind != YLayoutKind::Overlay && w.y_layout.kind != YLayoutKind::Manual) return 58.0f;
    const std::size_t areas = std::clamp<std::size_t>(w.area_heights.size(), 1, 10);
    std::vector<std::size_t> per(areas, 0);
    for (const PlotCurve& c : w.curves)
        if (!c.hidden) ++per[curve_area(c, areas)];
    const std::size_t most = std::max<std::size_t>(*std::max_element(per.begin(), per.end()), 1);
    // Axes 52 apart, closer (down to 40, room for a five-character label) where they would take
    // more than 45 % of the body.
    const float spacing = std::clamp((0.45f * body_width - 6.0f) / float(most), 40.0f, 52.0f);
    return spacing * float(most) + 6.0f;
}

// Holds back 60 pixels for the plot on a narrow window, without going left of `left`.
float plot_left_edge(const PlotWindow& w, float left, float right) {
    return std::max(std::min(left + value_axis_margin(w, right - left) + 4.0f, right - 60.0f), left);
}

void toggle_selected_curve(PlotWindow& w, std::size_t clicked) {
    if (w.selected_curve == clicked) w.selected_curve.reset();
    else w.selected_curve = clicked;
}

Range2 overlay_data_range(std::span<const OverlaySegment> overlays) {
    // The small floor keeps the range from being empty when there is no overlay or they have no
    // length.
    double hi = 1e-6;
    for (const OverlaySegment& s : overlays) hi = std::max(hi, s.end - s.start);
    return {0.0, hi};
}

// A cursor beyond the overlay axis is taken as a time of the recording and converted through the
// segment that contains it, drag targets first. If no segment contains it, it goes to the nearer
// end of the axis.
double overlay_cursor(std::span<const OverlaySegment> overlays, double cursor) {
    const Range2 span = overlay_data_range(overlays);
    if (overlays.empty() || (cursor >= span[0] && cursor <= span[1]) || !std::isfinite(cursor)) return cursor;
    for (const bool target : {true, false})
        for (const OverlaySegment& s : overlays)
            if (s.drag_target == target && cursor >= s.start && cursor <= s.end)
                return std::clamp(overlay_x(s, cursor), span[0], span[1]);
    return std::clamp(cursor, span[0], span[1]);
}

const Channel* overlay_channel(const OverlaySegment& seg, const std::string& name) {
    if (!seg.data) return nullptr;
    for (const Channel& c : seg.data->channels)
        if (c.name == name) return &c;
    return nullptr;
}

// Within the same recording the curve's own series is used. In another one the channel index has
// no meaning, so the channel is found by name and read as stored there; no match gives none.
std::optional<OverlaySeries> overlay_series(const OverlaySegment& seg, const PlotCurve& curve, const Dataset& ds) {
    if (!seg.data || curve.channel >= ds.channels.size()) return std::nullopt;
    if (seg.data == &ds) return OverlaySeries{curve_times(curve, ds), curve_values(curve, ds)};
    const Channel* ch = overlay_channel(seg, ds.channels[curve.channel].name);
    if (!ch) return std::nullopt;
    return OverlaySeries{channel_times(*seg.data, *ch), ch->values};
}

double overlay_value_at(const OverlaySegment& seg, const OverlaySeries& series, double x) {
    const std::span<const double> t = series.times;
    if (t.empty()) return std::numeric_limits<double>::quiet_NaN();
    // Goes from the overlay axis back to recording time: start 100, offset 2 and x 5 give 103. The
    // nearest sample is then chosen as in nearest_sample_index, ties to the earlier one.
    const double u = seg.start - seg.offset + x;
    const std::size_t i = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), u) - t.begin());
    std::size_t k = i == 0 ? 0 : i >= t.size() ? t.size() - 1 : (std::abs(t[i] - u) < std::abs(t[i - 1] - u) ? i : i - 1);
    return k < series.values.size() ? series.values[k] : std::numeric_limits<double>::quiet_NaN();
}

double overlay_value_at(const OverlaySegment& seg, const Channel& ch, double x) {
    if (!seg.data) return std::numeric_limits<double>::quiet_NaN();
    return overlay_value_at(seg, OverlaySeries{channel_times(*seg.data, ch), ch.values}, x);
}

std::string overlay_readout_text(const std::string& label, const std::string& segment, double value) {
    return readout_text(label + " — " + segment, value, std::nullopt, false);
}

// Copies the samples from start to end, both included, and lets overlay_segment_points shift them.
// Without a band no mapping is passed on. Samples lacking either a time or a value are left out.
std::vector<std::array<double, 2>> overlay_points(const OverlaySegment& seg, const OverlaySeries& series,
                                                  const std::optional<Range2>& band, Range2 range) {
    const std::span<const double> t = series.times;
    const std::size_t n = std::min(t.size(), series.values.size());
    std::vector<double> times, values;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(t[i] >= seg.start && t[i] <= seg.end)) continue;
        times.push_back(t[i]);
        values.push_back(series.values[i]);
    }
    std::vector<std::array<double, 2>> out;
    std::optional<BandMapping> mapping;
    if (band) mapping = BandMapping{*band, range};
    overlay_segment_points(seg.start, seg.offset, times, values, mapping, out);
    return out;
}

std::vector<std::array<double, 2>> overlay_points(const OverlaySegment& seg, const Channel& ch,
                                                  const std::optional<Range2>& band, Range2 range) {
    if (!seg.data) return {};
    return overlay_points(seg, OverlaySeries{channel_times(*seg.data, ch), ch.values}, band, range);
}

// Alpha is scaled along with the colours. Adding 0.5 makes the truncating cast round: 101 at
// factor 0.5 gives 51.
Rgba scale_rgba(Rgba c, float f) {
    auto s = [f](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(float(v) * f + 0.5f, 0.0f, 255.0f));
    };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

}  // namespace lum
