#pragma once
// Conversion between running curve windows and their layout records. Curves are stored by channel
// name so that a layout can be applied to another recording.

#include <cstdint>
#include <optional>

#include "model/data.h"
#include "persistence/settings_types.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

CurveConfig curve_to_config(const PlotCurve& curve, const Dataset& ds);
WindowConfig window_to_config(const PlotWindow& window, const Dataset& ds);

// The first channel whose name is byte for byte `config.channel`; none: no curve. The data is
// prepared with the saved filter, so the curve is ready to draw.
std::optional<PlotCurve> curve_from_config(const CurveConfig& config, const Dataset& ds);

// Unresolved curves are left out; a Time, Xy or Table window left without curves is dropped and
// uses up no id. Otherwise the window takes `next_id` and the counter goes up by one.
std::optional<PlotWindow> window_from_config(const WindowConfig& config, const Dataset& ds, std::uint64_t& next_id);

}  // namespace lum
