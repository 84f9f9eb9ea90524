#pragma once
// The XYZ window body (drag turns, wheel zooms, a click moves the cursor) and its settings menu;
// the cloud and its picture are xyz.h.

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_xyz_window(PlotWindow& window, const BodyArea& body, const Dataset& ds, double& cursor);
void xyz_menu(PlotWindow& window, const Dataset& ds);

}  // namespace lum
