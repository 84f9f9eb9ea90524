#pragma once
// The display-value window body and its settings menu; the rows are value_display.h.

#include <span>

#include "analysis/compare.h"
#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_value_window(PlotWindow& window, const BodyArea& body, const Dataset& ds, double cursor,
                       std::span<const OverlaySegment> overlays);
void value_menu(PlotWindow& window, const Dataset& ds);

}  // namespace lum
