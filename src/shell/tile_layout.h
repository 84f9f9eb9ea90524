#pragma once
// Keeping a panel's tile grid in step with its windows: the pane list (windows in list order,
// then the map), the rule that rebuilds the grid only when that list changes, and the panes the
// user closed from the grid.

#include <optional>
#include <string>
#include <vector>

#include "shell/state.h"

namespace lum {

std::vector<Pane> pane_list(const std::vector<PlotWindow>& windows, const std::optional<MapView>& map);

// A grid of one tile per pane with equal shares; no tiles for no panes.
TileTree new_tile_tree(std::vector<Pane> panes);

// Reuses the panel's tree when its stored pane list equals `panes`, else replaces the tree (and so
// the user's tile sizes) and stores the list. Returns whether the tree was rebuilt.
bool sync_tile_tree(Panel& panel, const std::vector<Pane>& panes);

// Panes closed from the grid: a window pane clears its window's open flag, the map pane drops the
// map. Then a closed map is dropped and closed windows are removed, the others keeping their order.
void apply_closed_panes(AppState& app, const std::vector<Pane>& closed);

// The title of a pane: the window's title, empty for an unknown id, "🗺  GPS map" for the map.
std::string pane_title(const std::vector<PlotWindow>& windows, const Pane& pane);

}  // namespace lum
