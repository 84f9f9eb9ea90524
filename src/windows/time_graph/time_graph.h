#pragma once
// The time graph's decisions, without drawing: the view maths of a frame (wheel zoom about the
// cursor, imposed ranges, clamping into the data), the keyboard shortcuts and the view history,
// the read-out texts, the placement of the cursor time box and lap labels, and when the pointer
// moves the cursor. time_graph_window.cpp turns them into a frame of the GUI.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <span>

#include "analysis/compare.h"
#include "base/text_fit.h"
#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// Scroll up zooms in: the factor applied to the view's half-widths about the cursor.
double wheel_zoom_factor(double scroll, double touch_zoom);
// The view scaled by k about the cursor clamped into the view.
Range2 zoom_about_cursor(Range2 view, double cursor, double k);
// The view moved into [lo, hi], its width kept when it fits; wider than the data: the data.
Range2 clamp_view(Range2 view, Range2 data);

// One frame's view: the widget's bounds, then the wheel zoom, the imposed range, the clamp.
struct ViewStep {
    Range2 view;
    bool changed = false;  // differs from the bounds on entry
};
ViewStep time_view_step(Range2 bounds, double cursor, double scroll, double touch_zoom, bool zoom_active,
                        const std::optional<Range2>& imposed, Range2 data);

// The shortcuts pressed this frame, already read from the toolkit.
struct TimeKeys {
    bool left = false, right = false;
    bool d = false, ctrl_d = false;
    bool ctrl_m = false, shift_m = false;
    bool insert = false, home = false;
    bool plus = false, minus = false;
    bool ctrl_z = false, ctrl_y = false;
    bool tab = false, h = false, escape = false;
};
inline constexpr double kZoomInFactor = 0.6;
inline constexpr double kZoomOutFactor = 1.6666666666666667;
// Applies the keys to the window in their fixed order; returns the new cursor time, if any.
std::optional<double> apply_time_keys(const TimeKeys& keys, double cursor, double step, PlotWindow& window,
                                      Range2 view, Range2 data);
// The cursor step of the keys: step_ms in seconds, at least 0.1 ms.
double cursor_key_step(const PlotWindow& window);

// The cursor after a key step: clamped into the data, snapped when the window asks for it.
double settle_cursor(double t, const PlotWindow& window, const Dataset& ds, Range2 data);

// The pointer moves the cursor only on a frame where the pointer itself moved (or entered the
// plot), so that an arrow-key step survives a pointer resting over the plot.
bool pointer_moves_cursor(bool hover_time_known, float pointer_dx, float pointer_dy);

// Right-drag box zoom on release: the X range of the box when it is wider than 8 px.
struct BoxZoom {
    Range2 x;
    std::optional<Range2> y;  // with Ctrl in a shared layout, a box taller than 8 px
};
std::optional<BoxZoom> box_zoom_result(float x0_px, float y0_px, float x1_px, float y1_px, double tx0, double tx1,
                                       double vy0, double vy1, bool ctrl, YLayoutKind layout);
// Records the view and asks for the box; sets SharedFixed for a Y box.
void apply_box_zoom(PlotWindow& window, Range2 view, const BoxZoom& box);

// Read-out row of a curve at the cursor: "label = value", the delta to the datum, the marker of
// the selected curve; the value and delta with `decimals` digits after the point.
std::string readout_text(const std::string& label, double value, std::optional<double> datum_value,
                         bool selected, int decimals = 3);
// The cursor time box text: "12.345 s", with the datum "12.345 s  Δ+1.000 s".
std::string cursor_time_text(double cursor, std::optional<double> datum);
// Left edge of the cursor time box w wide, kept inside [frame_left, frame_right].
float cursor_box_left(float cursor_x, float w, float frame_left, float frame_right);
// Top of the first read-out row: 6 below the frame top, moved down by the cursor time box's
// height plus 2 (the box sits at frame top + 3, anywhere along the top edge), and, when the touch
// gear is shown, at least 2 below its bottom edge.
float readout_top(float frame_top, float box_height, std::optional<float> gear_bottom);
// Top of the cursor time box `box_width` wide: 3 below the frame top; when the touch gear is shown
// and the box does not fit between the frame's left edge and the gear, 2 below the gear's bottom.
float cursor_box_top(float frame_top, float box_width, float frame_left, float frame_right,
                     std::optional<float> gear_bottom);
// Left x of a read-out row by value mode.
float readout_left(ValueMode mode, float text_w, float frame_left, float frame_right, float cursor_x);

// The read-out rows laid out so that none covers another: each row's backing rectangle (left,
// top, right, bottom), its text `pad` in from each side. A row with a lane top starts no higher
// than it (in Lanes, each curve's row sits in its own lane); the others stack from `top`. Rows
// that would pass `bottom` start a new column beside the last one, inwards from the frame edge
// the value mode keeps them on (away from the cursor when they follow it).
struct ReadoutRow {
    float width = 0.0f, height = 0.0f;  // of the text
    std::optional<float> lane_top;
};
inline constexpr float kReadoutPad = 3.0f;
// The rows' backing: the plot background, mostly opaque, so that a trace under a row does not cut
// its text.
Rgba readout_backing(const Palette& palette);
// When the rows following the cursor fit on neither side of it, they take the roomier side; any
// column past a frame edge moves the whole block back inside as far as the frame's width allows.
std::vector<std::array<float, 4>> readout_rects(std::span<const ReadoutRow> rows, ValueMode mode, float frame_left,
                                                float frame_right, float top, float bottom, float cursor_x);

// A read-out row before it is written: its label (with the compared segment's name), the value at
// the cursor and at the datum, and its lane.
struct ReadoutEntry {
    std::string label;
    double value = 0.0;
    std::optional<double> datum_value;
    bool selected = false;
    std::optional<float> lane_top;
};
// Where the rows may go: the plot area right of the axis labels, from below the cursor time box to
// above the hint.
struct ReadoutArea {
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
};
struct ReadoutFit {
    float size = 0.0f;  // of the mono text
    std::vector<std::string> texts;
    std::vector<std::array<float, 4>> rects;  // as readout_rects
};
inline constexpr float kReadoutMinSize = 8.0f;
// The rows written and placed so that every backing lies wholly inside the area: as readout_rects
// places them at `size` with three decimals; when a row would leave the area, the values lose
// decimals, then the text shrinks by steps of a point down to kReadoutMinSize (fit_numbers), and
// at that size the labels are cut with "…" to the column width. Only an area too small for one
// row at the smallest size leaves rows outside.
ReadoutFit fit_readouts(std::span<const ReadoutEntry> entries, float size, ValueMode mode, ReadoutArea area,
                        float cursor_x, const TextMeasure& measure);

// A minimum or maximum mark: the triangle pointing at the extreme from 4 to 9 points away, and the
// top-left corner of the value's text.
struct ExtremeMark {
    std::array<PaintPoint, 3> triangle;
    PaintPoint text_at;
};
using ScreenBox = std::array<float, 4>;  // left, top, right, bottom
// The mark of the extreme at screen point `at` (taken into the frame, 5 from its sides, when it
// lies beyond): a maximum's triangle above it, a minimum's below, on the other side where the frame (left,
// top, right, bottom) has no room; the text of `text_size` inside the frame at the first of its
// places — right then left of the point, on the triangle's side then the other — that covers
// neither its triangle nor any of `avoid` (what is drawn there: read-out rows, hint, time box,
// earlier marks); else beside or just above or below one of them, at the clear place nearest to
// the first; else at the first place.
ExtremeMark extreme_mark(PaintPoint at, bool maximum, PaintPoint text_size, ScreenBox frame,
                         std::span<const ScreenBox> avoid);
// The box around a mark's triangle.
ScreenBox extreme_mark_box(const ExtremeMark& mark);

// Lap lines inside the view (every lap from the second whose start lies strictly inside) and
// whether each gets its "L<n>" label: only more than 34 px right of the last labelled line. An
// unlabelled line on the pixel column of the line before is left out.
struct LapLine {
    double t = 0.0;
    std::size_t number = 0;
    bool labelled = false;
};
std::vector<LapLine> lap_lines(const std::vector<Lap>& laps, Range2 view, float frame_left, float frame_w);

// Where the usage hint goes: under the plot frame, where no trace, lap label or mark can meet it
// and the Y range is the data's own. One line fits beside the X axis title when the frame leaves
// room left of it (the title is centred under the frame, the hint starts 8 right of the frame's
// left edge and keeps 12 from the title); otherwise its lines take rows of their own under the
// axis, off the body's height. Left out when it needs more than kMostHintLines lines or when its
// rows would take more than a quarter of the body.
struct HintPlace {
    bool shown = false;
    bool beside_title = false;
    float rows_height = 0.0f;  // taken from the body under the X axis: 2 + the lines + 2
};
HintPlace place_hint(std::size_t lines, float first_line_width, float line_height, float frame_width,
                     float title_width, float body_height);

// The top of a value axis label `height` high at tick `tick_y`: centred on the tick, moved inside
// the band (top, bottom) where it would pass its edge, which the next band's labels reach.
float axis_label_top(float tick_y, float height, float band_top, float band_bottom);

// Left margin of the value axes in a body `body_width` wide, and the plot's left edge in a body
// [left, right].
float value_axis_margin(const PlotWindow& window, float body_width = std::numeric_limits<float>::infinity());
float plot_left_edge(const PlotWindow& window, float left, float right);

// The read-out row clicked toggles the selection.
void toggle_selected_curve(PlotWindow& window, std::size_t clicked);

// Compare overlays: the X span runs from 0 to the longest segment (at least 1 µs).
Range2 overlay_data_range(std::span<const OverlaySegment> overlays);
// The cursor in the overlays' own time: kept when it lies in their span (the graph set it there);
// otherwise a time of the recording, taken to the abscissa of the segment that holds it (the drag
// target first), or clamped into the span when none does.
double overlay_cursor(std::span<const OverlaySegment> overlays, double cursor);
// The channel of the segment's recording named exactly `name`; none when it has no such channel.
const Channel* overlay_channel(const OverlaySegment& seg, const std::string& name);
// The channel's value at graph time x of the segment: the nearest sample to start − offset + x.
double overlay_value_at(const OverlaySegment& seg, const Channel& ch, double x);
// "label — segment = value".
std::string overlay_readout_text(const std::string& label, const std::string& segment, double value);
// The samples of the segment placed on the graph, mapped into a band when one is given.
std::vector<std::array<double, 2>> overlay_points(const OverlaySegment& seg, const Channel& ch,
                                                  const std::optional<Range2>& band, Range2 range);

// What an overlay draws of one curve: for a segment of the shown recording, the curve's prepared
// series (calibrated and filtered like the curve itself); for a compared file, its channel of the
// same name, whose samples already hold their calibration and filter. None without such a channel.
struct OverlaySeries {
    std::span<const double> times;
    std::span<const double> values;
};
std::optional<OverlaySeries> overlay_series(const OverlaySegment& seg, const PlotCurve& curve, const Dataset& ds);
double overlay_value_at(const OverlaySegment& seg, const OverlaySeries& series, double x);
std::vector<std::array<double, 2>> overlay_points(const OverlaySegment& seg, const OverlaySeries& series,
                                                  const std::optional<Range2>& band, Range2 range);

// A colour with each of its four bytes times f (premultiplied: dims colour and opacity).
Rgba scale_rgba(Rgba c, float f);

}  // namespace lum
