#pragma once
// The XY window's numbers: adoption of the X curve, value ranges, the bands of the Y layouts, the
// pairing of the Y curves with the X curve's samples, the cursor sample, the density grids of the first pair, and the view
// history and keys. The window (xy_window.cpp) turns them into pixels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/paint_shapes.h"
#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

using XyPoint = std::array<double, 2>;

// The first curve becomes the X curve when there is none and at least two curves; extra X curves
// are dropped and every Y curve's `x_axis` reads 0. True when the window then has a pair to draw.
bool xy_adopt_x_curve(PlotWindow& window);

// The curve's whole-series range: (0, 1) when not finite, lo ± max(5 % |lo|, 0.5) when flat.
Range2 xy_value_range(const PlotCurve& curve);
// The indices of the Y curves drawn: not hidden, and the solo one only when set.
std::vector<std::size_t> visible_curve_indices(const std::vector<PlotCurve>& curves, std::optional<std::size_t> solo);
// The band of Y curve i in plot heights (0 bottom, 1 top) for the window's layout.
Range2 xy_band(const PlotWindow& window, std::size_t i);
double xy_band_map(double v, Range2 range, Range2 band);
// The Y curve's values paired with the X curve's samples. On one axis (the same times) they are the
// curve's own values, paired by index; on another they are taken at the X instants by the rule of
// the XYZ window (`curve_values_on_time_base`). The pairing is kept for these series and
// preparations while a result holds it (the window keeps those it drew in `xy_pairings`), so that a
// long recording is paired once, not every frame; `y` stays valid while the result lives. A
// pairing whose copy has no room in the derived budget is not made: `y` is empty.
struct XyPairs {
    std::span<const double> y;
    std::shared_ptr<const std::vector<double>> owner;  // the resampled values; none on one axis
    bool not_computed = false;
};
XyPairs xy_paired_values(const PlotCurve& y, const PlotCurve& x, const Dataset& ds);
// Whether the curve stands on the X curve's times (the same storage or equal times).
bool xy_same_axis(const PlotCurve& y, const PlotCurve& x, const Dataset& ds);

// The finite pairs (x[i], y[i]) in sample order with y mapped into the band.
std::vector<XyPoint> xy_band_points(std::span<const double> x, std::span<const double> y, Range2 range, Range2 band);
// The sample nearest to the cursor on an axis (ties to the earlier one); none on an empty axis.
std::optional<std::size_t> xy_cursor_sample(std::span<const double> times, double cursor);

// The gutter width of the layout: 52 per visible curve (at least one) plus 6 in Overlay and Manual, else 58.
float xy_gutter_width(const PlotWindow& window, std::size_t visible);

// Occupancy counts of the finite pairs over a cols × rows grid spanning x_range by y_range
// (XyDensity, instrument_caches.h).
XyDensity xy_density(std::span<const double> x, std::span<const double> y, Range2 x_range, Range2 y_range,
                     std::size_t cols, std::size_t rows);
// The counts of the window's first pair, kept in the window while both curves' preparations and
// the grid hold (counting every pair of a long recording takes longer than a frame).
const XyDensity& xy_density_cached(PlotWindow& window, const Dataset& ds, std::size_t cols, std::size_t rows);
// The cell of a coordinate u of the range over `cells`: clamped in floating point first, so that
// negative or NaN gives 0 and past the end the last cell.
std::size_t density_cell(double u, Range2 range, std::size_t cells);

// ---- drawing helpers ----------------------------------------------------------------------------

// Plot units to screen points for one frame (screen y grows downwards).
struct XyScreen {
    Bounds4 view{0.0, 1.0, 0.0, 1.0};
    std::array<float, 4> rect{0.0f, 0.0f, 1.0f, 1.0f};  // left, top, right, bottom
    PaintPoint to_screen(XyPoint p) const;
    XyPoint to_plot(PaintPoint s) const;
};

// The marker radius used: within the menu's 0.5 … 20 (a layout may hold anything, even infinity).
float xy_marker_radius(float stored);
// One marker of the window's shape.
std::vector<PaintShape> xy_marker_shapes(XyMarker shape, PaintPoint at, float radius, bool filled, Rgba color);

// The sample nearest to the pointer among the visible curves, every max(1, n / 60000)th pair.
struct XyNearest {
    std::size_t curve = 0, index = 0;
    PaintPoint at{};
    float distance = 0.0f;
};
std::optional<XyNearest> xy_nearest_sample(const PlotWindow& window, const Dataset& ds, const XyScreen& screen,
                                           PaintPoint pointer);

// The readout lines: the X curve's, then one per Y curve with its fit suffix and selection mark.
// Values are those of sample k of the X curve; a Y curve on another time axis reads as the time
// graph does at the cursor (its sample nearest to the cursor).
struct XyReadoutLine {
    std::string text;
    Rgba color;
    std::optional<std::size_t> curve;  // Y curve index; none for the X line
    bool struck = false, underlined = false;
};
std::vector<XyReadoutLine> xy_readout_lines(const PlotWindow& window, const Dataset& ds, std::optional<std::size_t> k,
                                            double cursor);

// ---- the view -----------------------------------------------------------------------------------

// Zoom max: the current view on the undo list, redo emptied, the next view the X extent by −0.02 … 1.02.
void xy_zoom_max(PlotWindow& window, const Bounds4& current, Range2 x_extent);
void xy_view_undo(PlotWindow& window, const Bounds4& current);
void xy_view_redo(PlotWindow& window, const Bounds4& current);
// The view scaled about its centre on both axes (0.6 zooms in).
Bounds4 xy_scaled_view(const Bounds4& view, double factor);
// The view of a box between two plot points; a NaN coordinate takes the other corner's.
Bounds4 xy_box_view(XyPoint a, XyPoint b);

struct XyKeys {
    bool home = false, zoom_in = false, zoom_out = false, undo = false, redo = false;
    bool right = false, left = false, tab = false, hide = false, escape = false;
};
// The keys in the order of the table, all in one frame.
void apply_xy_keys(PlotWindow& window, const XyKeys& keys, const Bounds4& current, Range2 x_extent);

}  // namespace lum
