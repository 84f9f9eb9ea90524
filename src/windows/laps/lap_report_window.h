#pragma once
// The lap report window body and its settings menu; rows and texts are lap_report.h.

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_lap_report_window(PlotWindow& window, const BodyArea& body, const Dataset& ds);
void lap_report_menu(PlotWindow& window, const Dataset& ds);

}  // namespace lum
