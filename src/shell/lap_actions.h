#pragma once
// What the laps window, the lap selector and the split confirmation do to the application state,
// apart from drawing.

#include <cstddef>
#include <optional>
#include <span>

#include "analysis/lap_edits.h"
#include "shell/state.h"

namespace lum {

// The lap view's segment table, or none while the recording itself is shown.
std::span<const LapSegment> shown_segments(const AppState& app);

// "Draw the gate on the map": turns placement on, creating the active panel's map first when it
// has none (with the next window id).
void start_gate_placement(AppState& app);

// Erase or merge in the lap list, then the lap view is rebuilt. False when the index does not fit.
bool erase_lap_at(AppState& app, std::size_t i);
bool merge_lap_at(AppState& app, std::size_t i);

// Where a click on lap row i zooms: the lap's own times without a lap view; with one, where the
// lap lies on the view when it is selected, else nowhere.
std::optional<Range2> lap_row_zoom(const AppState& app, std::size_t i);

// "✓ Apply" of the split confirmation: the pending cuts mapped through the lap view shown now,
// added to the manual cuts, the laps recomputed, the mode left.
void confirm_split(AppState& app);

// The split-mode keys of one frame.
void split_keys(AppState& app, SplitKeys keys);

}  // namespace lum
