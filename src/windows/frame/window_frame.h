#pragma once
// What the shared window frame decides without drawing: where a channel dropped on a window
// body goes, and the placement a Maximize click asks for.

#include <cstddef>

#include "model/data.h"
#include "windows/time_graph/central_area.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// Adds the dropped channel as a prepared curve of the window, by kind: the X axis of an XY or
// XYZ window without one, the second curve of an XYZ or G-G window that has two, else a new
// curve. A channel the window's curves already show, or an index outside the recording,
// changes nothing; a curve past the bounds (`takes_another_curve`) is refused and marked in
// `curve_refused`. Returns whether the window changed.
bool add_dropped_channel(PlotWindow& window, const Dataset& ds, std::size_t channel);

// The central area's corner and size less the frame margins, at least 60 × 30.
PlacementRequest maximize_placement(const ScreenRect& area, FrameMargins margins);

// A window whose outer rectangle covers the whole central area (as Maximize leaves it): it is
// neither moved nor resized by its edges until it is placed otherwise.
bool fills_area(const ScreenRect& outer, const ScreenRect& area);

}  // namespace lum
