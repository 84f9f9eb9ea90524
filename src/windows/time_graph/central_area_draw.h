#pragma once
// The central area's frame step. Floating: windows and the map placed, drawn, snapped, and the
// closed ones removed. Tiles: the panel's grid kept in step with its windows and map, one pane
// each, and the panes closed from the grid applied back to the windows.

#include <optional>
#include <span>
#include <vector>

#include "analysis/compare.h"
#include "shell/state.h"

namespace lum {

void draw_central_area(AppState& app);

// The hint drawn in the middle of an empty central area.
void draw_empty_hint();

// What the tile grid draws with in one frame; `closed` collects the panes whose close button
// was clicked.
struct TileBehavior {
    std::vector<Pane> closed;
    std::vector<PlotWindow>& windows;
    std::optional<MapView>& map;
    const Dataset& shown;
    double& cursor;
    std::span<const OverlaySegment> overlays;
};

// Content of the central panel in tile mode: the empty-state hint without a recording, else the
// grid of `tree`. Returns the panes closed by the user.
std::vector<Pane> draw_tiles(AppState& app, TileTree& tree);

// One tile: the map body, or a window's header row, a separator and its body.
void draw_pane(TileBehavior& behavior, const Pane& pane);

// The header row of a window tile: the title, and right-aligned the close button whose hover
// text is "Fermer" in both languages. Sets `close` when it is clicked.
void draw_pane_header(const std::vector<PlotWindow>& windows, std::uint64_t window_id, bool& close);

}  // namespace lum
