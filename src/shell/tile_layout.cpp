/*
 * Derives a panel's panes from its windows and map, rebuilds the tile grid when that list differs,
 * and carries closings back into the application state. The order pane_list produces matters,
 * because sync_tile_tree compares whole lists.
 */
#include "shell/tile_layout.h"

#include <algorithm>


namespace lum {

std::vector<Pane> pane_list(const std::vector<PlotWindow>& windows, const std::optional<MapView>& map) {
    std::vector<Pane> out;
    out.reserve(windows.size() + 1);
    for (const PlotWindow& w : windows) out.push_back(Pane::window(w.id));
    if (map) out.push_back(Pane::map());
    return out;
}

TileTree new_tile_tree(std::vector<Pane> panes) {
    // No shares yet: the grid reads them as equal until the user drags a splitter.
    return TileTree{std::move(panes), {}};
}

bool sync_tile_tree(Panel& panel, const std::vector<Pane>& panes) {
    // Equality includes order, so reordering the same windows also rebuilds the grid.
    if (panel.tree && panel.panes == panes) return false;
    panel.tree = new_tile_tree(panes);
    panel.panes = panes;
    return true;
}

void apply_closed_panes(AppState& app, const std::vector<Pane>& closed) {
    for (const Pane& p : closed) {
        if (p.kind == Pane::Kind::Map) {
            app.map.reset();
            continue;
        }
        // Windows are only flagged here; erasing waits until all closed panes are handled.
        for (PlotWindow& w : app.windows)
            if (w.id == p.window_id) w.open = false;
    }
    if (app.map && !app.map->open) app.map.reset();
    // Also removes windows whose flag was cleared elsewhere, even when `closed` is empty.
    std::erase_if(app.windows, [](const PlotWindow& w) { return !w.open; });
}

std::string pane_title(const std::vector<PlotWindow>& windows, const Pane& pane) {
    if (pane.kind == Pane::Kind::Map) return tr("🗺  Carte GPS", "🗺  GPS map");
    for (const PlotWindow& w : windows)
        if (w.id == pane.window_id) return w.title;
    return {};
}

}  // namespace lum
