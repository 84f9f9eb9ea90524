#pragma once
// The gauges as shapes: one 240° dial per curve in a grid filling the body, a needle at the value
// at the cursor on the curve's scale, the name above and the value with its unit below.

#include <array>
#include <cstddef>
#include <vector>

#include "base/paint_shapes.h"
#include "base/text_fit.h"
#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

inline constexpr double kGaugeStart = 7.0 * 3.14159265358979323846 / 6.0;  // 210°, lower left
inline constexpr double kGaugeSweep = 4.0 * 3.14159265358979323846 / 3.0;  // 240°, clockwise

// Columns ⌈√n⌉ and rows ⌈n / columns⌉ of n dials.
std::array<std::size_t, 2> gauge_grid(std::size_t n);
// max(min(width, height) / 2 − 20, 18).
float gauge_radius(float cell_width, float cell_height);
// The fixed range, else the whole-series min and max; (0, 1) when not finite, lo ± max(5 % |lo|, 0.5) when flat.
Range2 gauge_scale(const PlotCurve& curve);
// segments + 1 points from fraction f0 to f1 (each clamped to [0, 1]) at distance r from c.
std::vector<PaintPoint> gauge_value_arc_points(double f0, double f1, int segments, PaintPoint c, double start,
                                               double sweep, double r);

// The smallest size a gauge's value is shortened to before it drops its unit.
inline constexpr float kGaugeSmallestText = 8.0f;
// Half the stroke of a dial's track, which reaches this far beyond its radius.
inline constexpr float kGaugeTrackHalf = 2.5f;
// A dial is made no smaller than this to keep clear of its name and value; a cell that has no room
// for it shows them alone.
inline constexpr float kGaugeSmallestRadius = 14.0f;
// The width a text may take in the opening of a dial of radius r, between the ends of its track.
inline float gauge_opening(float r) { return 2.0f * (r * 0.866f - kGaugeTrackHalf) - 4.0f; }

// Every dial in the area (left, top, right, bottom), back to front. In a small cell the texts give
// way rather than overlap: the scale's ends stay inside the cell, the value fits between them
// (fit_instrument_value; below them in the cell's width when they leave too little room, and where
// the cell has no room below them either, or they would be smaller than the value may be, the ends
// are left out), the name is fitted to the cell (fit_to_room) and stays above the value; the dial
// moves down and gets smaller to stand between them, clear of both.
std::vector<PaintShape> gauges_shapes(const PlotWindow& window, const Dataset& ds, double cursor,
                                      std::array<float, 4> area, const Palette& palette, const TextMeasure& measure);

}  // namespace lum
