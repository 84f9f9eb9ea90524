#pragma once
// The 3-D per-curve view of a time window as numbers: the view values within their limits, the
// input, the period, the projection, the planes, lines, cursor marks and readout as shapes, and
// the front curve's points for the click (fx3d_window.cpp paints and reacts).

#include <array>
#include <cstddef>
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

// Pitch within ±1.5, zoom within 0.3 … 6, a non-finite value as its default.
struct Fx3dView {
    float yaw = 0.55f, pitch = 0.35f, zoom = 1.0f;
};
Fx3dView fx3d_view(const PlotWindow& window);
// Drag (dx, dy) and wheel (points, up positive) applied to the settings.
void fx3d_apply_drag_wheel(PlotWindow& window, float dx, float dy, float scroll);
// PageDown then PageUp on the front position among n visible curves (nothing for n ≤ 1).
void fx3d_apply_front_keys(PlotWindow& window, std::size_t n, bool page_down, bool page_up);

std::vector<std::size_t> fx3d_visible_curves(const PlotWindow& window);
// The recording's span ([0, 1] when flat), or the linked zoom when it spans a positive time.
Range2 fx3d_period(const PlotWindow& window, const Dataset& ds);
// The curve's value range for its plane: its whole-series min and max, widened when flat.
Range2 fx3d_value_range(const PlotCurve& curve);

// The window's view laid on the area, without perspective.
OrbitProjection fx3d_projection(const PlotWindow& window, std::array<float, 4> area);

std::string fx3d_status_text(const PlotWindow& window);

struct Fx3dPicture {
    std::vector<PaintShape> shapes;
    std::vector<PaintPoint> front_points;  // the front curve's drawn points …
    std::vector<double> front_times;       // … and their shown times (sample time + shift)
};
// `gear_bottom`: where the touch gear in the top-right corner ends; the read-out rows start
// below it (0: no gear). The status line along the bottom wraps onto more lines in a narrow area.
Fx3dPicture fx3d_picture(const PlotWindow& window, const Dataset& ds, double cursor, std::array<float, 4> area,
                         const Palette& palette, const TextMeasure& measure, float gear_bottom = 0.0f);

}  // namespace lum
