#pragma once
// The display value's rows as numbers and shapes: sizes from the row height, the value text, the
// detail line (delta to the reference time, compare recordings' values) and the separators.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "analysis/compare.h"
#include "base/paint_shapes.h"
#include "base/text_fit.h"
#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

struct ValueSizes {
    float row = 0.0f, value = 16.0f, detail = 10.0f, name = 11.0f;
};
ValueSizes value_sizes(float body_height, std::size_t curves);

// "{:.3f} unit" without trailing white space, "—" when not finite.
std::string value_display_text(double v, const PlotCurve& curve, const Dataset& ds);

// The parts joined by three spaces: Δ to the reference time (when both values are finite), then
// each overlay segment's value of the channel of the same name at the matching time.
std::string value_detail_line(const PlotCurve& curve, const Dataset& ds, double cursor,
                              const std::optional<double>& reference_time, std::span<const OverlaySegment> overlays);

// The value's text and size in a box `width` wide and `height` high: the largest rasterised mono
// size up to `wanted` at which it fits; when none does, the number without its unit, and below the
// smallest rasterised size a size in proportion, so that no digit is ever cut.
FittedText fit_value_text(const std::string& text, const std::string& number, float wanted, float width,
                          const TextMeasure& measure, float height = 1e9f);

// Each row's name at its top left and value at its right, apart: when the value at its size would
// cover the name, it goes lower in the row; where the row is too short for that, the name is cut to
// the room left of the value, and where that leaves no name, the value is made smaller below it.
std::vector<PaintShape> value_shapes(const PlotWindow& window, const Dataset& ds, double cursor,
                                     std::span<const OverlaySegment> overlays, std::array<float, 4> area,
                                     const Palette& palette, const TextMeasure& measure);

// The horizontal room of a row's value in a body from `left` to `right`.
float value_box_width(float left, float right);

}  // namespace lum
