#pragma once
// The gauges window body and its settings menu; the geometry is gauges.h.

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_gauges_window(PlotWindow& window, const BodyArea& body, const Dataset& ds, double cursor);
void gauges_menu(PlotWindow& window, const Dataset& ds);

}  // namespace lum
