#pragma once
// The 3-D per-curve view of a time window (drag turns, wheel zooms, PageUp / PageDown move the
// front role, a click on the front curve moves the cursor) and its settings menu; the picture is fx3d.h.

#include <array>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_fx3d_view(PlotWindow& window, const BodyArea& body, const Dataset& ds, double& cursor);
// PageDown and PageUp pressed without modifiers in this frame, consumed (PageDown first).
std::array<bool, 2> fx3d_view_keys();
void fx3d_menu(PlotWindow& window, const Dataset& ds);

}  // namespace lum
