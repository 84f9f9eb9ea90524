#pragma once
// Stand-ins for operations of subsystems that are not built yet (laps and aliases,
// layouts at run time, the 3D environment). Each does the least its callers need so that the
// frame runs every step in order. When the owning module lands, delete its stand-in from
// hooks.cpp and include the module's header here.

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "analysis/laps.h"
#include "fusion/fusion.h"
#include "persistence/settings_types.h"
#include "shell/state.h"

namespace lum {

// Aliases; laps and the lap view of the application state (the engines are in analysis/laps.h).
void apply_aliases(AppState& app);
void recompute_laps(AppState& app);
void apply_lap_selection(AppState& app);
// After the data of some channels of the recording changed (not the channel list): those
// channels of the lap view are cut again from the recording; the caller prepares their curves.
void refresh_lap_view_channels(AppState& app, const std::set<std::size_t>& channels);
// After a calibration, filter or formula change: evaluates the recording's formula channels again,
// rebuilds the lap view from the fresh recording and prepares every curve against what is shown.
void reevaluate_formulas(AppState& app);
// Prepares every curve of every panel against the shown recording.
void reprepare_curves(AppState& app);
// Prepares again every curve of every panel left without its series.
void prepare_curves_not_computed(AppState& app);
// Before the caches are refreshed: when the derived budget has room again for what a curve was
// refused (windows closed, a filter dropped), every curve of every panel left without its series
// is prepared again; one that still does not fit stays left out.
void retry_curves_not_computed(AppState& app);
// The curves and X-axis curves of every panel left without their series by the derived budget.
std::size_t curves_not_computed(const AppState& app);
// What the derived budget left out: formula channels of the recording, then curves; none when
// nothing. The count of curves said is kept for say_curves_left_out_by_drawing.
std::optional<std::string> derived_not_computed_notice(AppState& app);
// After the windows are drawn: the instruments build their caches as they draw, so the count of
// curves left out may have changed since it was said. The notice in the status strip follows it.
void say_curves_left_out_by_drawing(AppState& app);
// After an evaluation of the formulas: the status strip says how many formulas and curves the
// budget left out.
void say_formulas_not_computed(AppState& app);

}  // namespace lum
