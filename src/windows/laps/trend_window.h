#pragma once
// The lap trend window body and its settings menu; the picture is lap_report.h.

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_trend_window(PlotWindow& window, const BodyArea& body, const Dataset& ds);
void trend_menu(PlotWindow& window, const Dataset& ds);

}  // namespace lum
