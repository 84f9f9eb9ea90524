#pragma once
// The numeric table window body and its settings menu; the grid and texts are numeric_table.h.

#include "model/data.h"
#include "windows/laps/numeric_table.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

inline constexpr float kTableTimeCell = 70.0f;
inline constexpr float kTableValueCell = 92.0f;
inline constexpr float kTableCellHeight = 18.0f;

void draw_table_window(PlotWindow& window, const BodyArea& body, const Dataset& ds, double& cursor);
void table_menu(PlotWindow& window, const Dataset& ds, const TableGrid& grid);

}  // namespace lum
