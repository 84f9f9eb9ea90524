#pragma once
// The histogram window body and its settings menu; the numbers and shapes are histogram.h.

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_histogram_window(PlotWindow& window, const BodyArea& body, const Dataset& ds, double cursor);
void histogram_menu(PlotWindow& window, const Dataset& ds);

}  // namespace lum
