#pragma once
// The G-G diagram window body and its settings menu; the numbers and shapes are gg.h.

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_gg_window(PlotWindow& window, const BodyArea& body, const Dataset& ds, double cursor);
// `scale`: the value at the outer ring drawn in this frame.
void gg_menu(PlotWindow& window, const Dataset& ds, double scale);

}  // namespace lum
