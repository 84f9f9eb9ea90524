#pragma once
// The XYZ window's numbers: the view values within their limits, the normalised cloud of X, Y and
// Z with its key, the projection, the nearest points, and the picture (xyz_window.cpp paints it).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/paint_shapes.h"
#include "base/text_fit.h"
#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"
#include "windows/xy/orbit_view.h"

namespace lum {

// Yaw, pitch and zoom as drawn: pitch within ±1.55, zoom within 0.2 … 10, a non-finite value as its default.
struct XyzView {
    float yaw = 0.7f, pitch = 0.42f, zoom = 1.0f;
};
XyzView xyz_view(const PlotWindow& window);
// A drag of (dx, dy) points and a wheel of `scroll` points (up positive) applied to the settings.
void xyz_apply_input(PlotWindow& window, float dx, float dy, float scroll);

// The curve's displayed values on `base`: a copy when its axis is that very storage, else resampled.
std::vector<double> curve_values_on_time_base(const PlotCurve& curve, const Dataset& ds, std::span<const double> base);

// (c − min) / max(max − min, ε) − 0.5 per coordinate, narrowed to 32 bits.
std::vector<std::array<float, 3>> xyz_unit_cube_points(std::span<const std::array<double, 4>> samples,
                                                       const std::array<std::array<double, 2>, 3>& ranges);

// The cloud of the window's X curve, Y (curve 0) and Z (curve 1); none without an X curve or a curve.
std::optional<XyzCache> compute_xyz_cloud(const PlotWindow& window, const Dataset& ds);
XyzKey xyz_key(const PlotWindow& window, const Dataset& ds);
// Drops the cache without inputs, recomputes it when the key differs; true when it computed. A
// cloud without room in the derived budget is not made: no cache, the Y and Z curves counted in
// `instrument_not_computed`.
bool refresh_xyz_cloud(PlotWindow& window, const Dataset& ds);

// The window's view laid on the area, with its perspective setting.
OrbitProjection xyz_projection(const PlotWindow& window, std::array<float, 4> area);

// Index of the projected point nearest to `at` when closer than `radius`; the first of equals wins.
std::optional<std::size_t> nearest_screen_point(std::span<const PaintPoint> points, PaintPoint at, float radius);

// "θ …°   φ …°   ×…   N pts" with the perspective suffix.
std::string xyz_status_text(const PlotWindow& window, std::size_t points);

// Box and labels, then the cloud (drawn by the window from `points` and `colours`), then the
// colour bar, marker and status line.
struct XyzPicture {
    std::vector<PaintShape> under;
    std::vector<PaintPoint> points;
    std::vector<Rgba> colours;  // one per point with Z, else a single colour for all
    std::vector<PaintShape> over;
};
// `gear_bottom`: where the touch gear in the area's top-right corner ends (the colour bar starts
// below it), 0 without one. Labels that would cover each other are moved apart; a status line
// wider than the area goes on two lines.
XyzPicture xyz_picture(const PlotWindow& window, const Dataset& ds, double cursor, std::array<float, 4> area,
                       const Palette& palette, const TextMeasure& measure, float gear_bottom = 0.0f);

// The parts of a line joined by three spaces, wrapped into lines no wider than `width` (a part
// wider than that stands alone on its line).
std::vector<std::string> wrap_parts(std::span<const std::string> parts, float width,
                                    const std::function<float(const std::string&)>& width_of);

}  // namespace lum
