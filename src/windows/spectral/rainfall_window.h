#pragma once
// The rainfall window body and its settings menu; the images and their keys are rainfall.h.

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

void draw_rainfall_window(PlotWindow& window, const BodyArea& body, const Dataset& ds, double& cursor);
void rainfall_menu(PlotWindow& window, const Dataset& ds);
// Releases every texture of the window's lanes and empties its cache.
void release_rainfall_textures(PlotWindow& window);

}  // namespace lum
