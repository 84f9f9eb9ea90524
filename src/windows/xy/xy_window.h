#pragma once
// The XY window: Y curves against the X curve sample by sample, in lanes or overlaid with their
// own scales in a gutter, or the density grid of the first pair; its keys, zoom box, hover that
// moves the shared cursor, the readout, the best-fit lines and the coefficients window.

#include <optional>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_xy_window(PlotWindow& window, const BodyArea& body, const Dataset& ds, double& cursor);

// The settings access of the XY window with `xy_window_menu` as its content.
void xy_settings_button(PlotWindow& window, const InstrumentResponse& response, const Dataset& ds, Range2 x_extent,
                        const std::optional<Bounds4>& view);
void xy_window_menu(PlotWindow& window, const Dataset& ds, Range2 x_extent, const std::optional<Bounds4>& view);

// The "Best Fit — coefficients" window while the window's `fit_window_open` is set.
void show_best_fit_window(PlotWindow& window, const Dataset& ds);

}  // namespace lum
