#pragma once
// The closing block of the PSD, histogram, rainfall and numeric-table menus: a caption and one
// "● label" submenu per curve with its colour, filter, linearization and Remove, the removal
// applied after the list is drawn.

#include <functional>
#include <optional>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

struct CurveItemParts {
    bool color_row = true;         // the rainfall has none
    bool remove_needs_two = false;  // the numeric table keeps its last curve
};

// Draws curve i's item; a click on Remove stores i in `removal` and closes the menu.
void instrument_curve_item(const CurveItemParts& parts, std::vector<PlotCurve>& curves, std::size_t i,
                           const Dataset& ds, std::optional<CalRequest>& pending_calibration,
                           std::optional<std::size_t>& removal);

// The whole list; after a removal `drop_cache` empties the kind's per-curve cache.
void instrument_curve_items(PlotWindow& window, const Dataset& ds, const CurveItemParts& parts,
                            const std::function<void(PlotWindow&)>& drop_cache);

}  // namespace lum
