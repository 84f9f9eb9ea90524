#pragma once
// The PSD window body and its settings menu; what it computes and caches is psd.h.

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_psd_window(PlotWindow& window, const BodyArea& body, const Dataset& ds);
// `period`: the one shown in the period line, none for the whole series.
void psd_menu(PlotWindow& window, const std::optional<Range2>& period, const Dataset& ds);

}  // namespace lum
