#pragma once
// The G-G diagram's numbers: the period, the decimated cloud of curve 0 against curve 1 with its
// key, the scale and rings, and the picture as shapes (gg_window.cpp paints them).

#include <array>
#include <span>
#include <vector>

#include "base/paint_shapes.h"
#include "base/text_fit.h"
#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// The recording's span (0, 1 when empty or flat), narrowed to the linked zoom while following
// and positive; may come out empty when the zoom lies outside.
Range2 gg_period(const PlotWindow& window, const Dataset& ds);

// (x, y) pairs of the x series against the y series resampled at the visited x times: every
// max(1, n / 20000)th sample of the period. Pairs whose 32-bit coordinates are not finite are left out.
std::vector<std::array<float, 2>> gg_cloud(std::span<const double> x_times, std::span<const double> x_values,
                                           std::span<const double> y_times, std::span<const double> y_values,
                                           Range2 period);
// Recomputes `gg_cache` when its key differs (needs 2 curves); true when it did. Without room in
// the derived budget there is no cache, and both curves count in `instrument_not_computed`.
bool refresh_gg_points(PlotWindow& window, const Dataset& ds);

// 1, 2 or 5 times a power of ten, not below x; 1 when x is not a finite positive number.
double gg_nice_ceiling(double x);
// The value at the outer ring: gg_max when positive and finite, else from the cloud.
double gg_scale(double gg_max, std::span<const std::array<float, 2>> points);
// Ring radii s, 2s, … up to scale × 1.0001 with s the nice ceiling of scale / 3, and their step.
struct GgRings {
    double step = 1.0;
    std::vector<double> radii;
};
GgRings gg_rings(double scale);

// The cloud is kept apart from the shapes as plain points (tens of thousands a frame): it is
// painted between shapes[0, cloud_at) and the rest.
struct GgPicture {
    std::vector<PaintShape> shapes;
    std::vector<PaintPoint> dots;
    Rgba dot_colour;
    float dot_radius = 1.3f;
    std::size_t cloud_at = 0;
    double scale = 1.0;
};
// Rings, axes, cloud, trail, marker and legend over `area` (refresh the cloud first). The two
// read-outs sit on backings along the top, fitted to the width as the time graph's are; the
// diagram takes the room below them.
GgPicture gg_shapes(const PlotWindow& window, const Dataset& ds, double cursor, std::array<float, 4> area,
                    const Palette& palette, const TextMeasure& measure);

// Swaps curves 0 and 1 whole and drops the cloud.
void gg_swap_curves(PlotWindow& window);

}  // namespace lum
