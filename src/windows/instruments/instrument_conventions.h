#pragma once
// What every instrument window shares, as plain decisions: the text an instrument shows when it
// has nothing to draw, the decimals of axis and scale labels, and the period a follow setting picks.

#include <optional>
#include <string>
#include <string_view>

#include "base/text_fit.h"
#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// The one text an instrument shows instead of drawing; `dimmed` for a placeholder, plain for a hint.
struct EmptyDisplay {
    std::string text;
    bool dimmed = false;
};
// None when the window's kind has something to draw (or draws its own empty text).
std::optional<EmptyDisplay> instrument_empty_display(const PlotWindow& window, const Dataset& ds);

// Decimals of labels spaced by `step`: 0 when step >= 1, else -floor(log10 step), at most 6.
int label_decimals(double step);

// The linked zoom while `follow` is set and it spans a positive time, else none (the default period).
std::optional<Range2> followed_period(bool follow, const std::optional<Range2>& linked_zoom);

// A value written to fit `room` points at most `size` high: "{:.3f}" and the unit (white space
// trimmed) when there is one, then as fit_numbers fits it (fewer decimals, then smaller down to
// `smallest`), then the number alone likewise; where even that does not fit, the number at its
// fewest decimals at a size in proportion to the room, so that no digit is cut. "—" when not finite.
FittedText fit_instrument_value(double v, std::string_view unit, float size, float smallest, float room,
                                const TextMeasure& measure);

}  // namespace lum
