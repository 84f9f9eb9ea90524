#pragma once
// The time graph: the body of a Time window, drawn in the space left in the current GUI window.

#include <span>

#include "analysis/compare.h"
#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// One frame of the window's time graph; moves the shared cursor and leaves the view in `view_x`.
// With compare overlays the curves are drawn from the compared segments instead.
void time_graph(PlotWindow& window, const Dataset& ds, double& cursor, std::span<const OverlaySegment> overlays = {});

}  // namespace lum
