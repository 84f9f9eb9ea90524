#pragma once
// Stand-ins for operations of subsystems that are not built yet (laps and aliases, fusion,
// layouts at run time, the 3D environment). Each does the least its callers need so that the
// frame runs every step in order. When the owning module lands, delete its stand-in from
// hooks.cpp and include the module's header here.

#include <utility>
#include <vector>

#include "persistence/settings_types.h"
#include "shell/state.h"

namespace lum {

// Laps, aliases and the lap view.
void apply_aliases(AppState& app);
void recompute_laps(AppState& app);
void apply_lap_selection(AppState& app);
std::pair<Dataset, std::vector<LapSegment>> stitch_laps(const Dataset& ds, const std::vector<Lap>& laps);

// Fusion settings derived from the standard channel names.
FusionConfig fusion_defaults_from_channels(const Dataset& ds);

// The layout of the running program and its application.
LayoutConfig snapshot_layout(const AppState& app);
void apply_layout(AppState& app, const LayoutConfig& layout);

}  // namespace lum
