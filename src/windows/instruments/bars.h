#pragma once
// The bargraph as shapes: one vertical bar per curve filled to its value at the cursor on its own
// scale, with min and max marks over the followed period, the label above and the value below.
// Everything is recomputed each frame; the window (bars_window.cpp) paints the list.

#include <array>
#include <vector>

#include "base/paint_shapes.h"
#include "base/text_fit.h"
#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// The curve's scale: its fixed range, else its whole-series min and max; (0, 1) when either is
// not finite, widened to min ± max(5 % of |min|, 0.5) when max is not above min.
Range2 bars_scale(const PlotCurve& curve);
// The period of the marks: the linked zoom while followed and positive, else the recording's span, else (0, 1).
Range2 bars_period(const PlotWindow& window, const Dataset& ds);

// The smallest size a bar's value is shortened to (fit_instrument_value).
inline constexpr float kBarsSmallestText = 8.0f;

// The bars of every curve in the area (left, top, right, bottom), back to front; each bar's label
// and value fitted to its slot's width (the value shortened, the label cut with "…").
std::vector<PaintShape> bars_shapes(const PlotWindow& window, const Dataset& ds, double cursor,
                                    std::array<float, 4> area, const Palette& palette, const TextMeasure& measure);

}  // namespace lum
