/*
 * Carries out lap edits, gate placement and split-mode steps on the application state. Erase and
 * merge edit the lap list in place, then have the lap view rebuilt from it. Confirming a split
 * instead adds manual cuts and computes the laps anew, so its cuts are mapped through the old view
 * first.
 */
#include "shell/lap_actions.h"

#include <algorithm>

#include "map/map_state.h"
#include "shell/hooks.h"

namespace lum {

std::span<const LapSegment> shown_segments(const AppState& app) {
    if (!app.lap_view || !app.lap_view_segments) return {};
    return app.lap_view_segments->first;
}

void start_gate_placement(AppState& app) {
    if (!app.dataset) return;
    // The map takes its id from the counter that numbers the windows.
    if (!app.map) app.map = new_gps_map_state(*app.dataset, app.next_window_id++);
    app.map->placing_gate = true;
}

namespace {

LapListFields lap_list(AppState& app) { return {app.laps, app.lap_selection, app.lap_tags, app.laps_edited}; }

}  // namespace

bool erase_lap_at(AppState& app, std::size_t i) {
    if (!erase_lap(lap_list(app), i)) return false;
    apply_lap_selection(app);
    return true;
}

bool merge_lap_at(AppState& app, std::size_t i) {
    if (!merge_lap_with_next(lap_list(app), i)) return false;
    apply_lap_selection(app);
    return true;
}

// With a lap view, a selected lap running from 100 to 160 whose segment has offset 40 zooms to
// 40..100.
std::optional<Range2> lap_row_zoom(const AppState& app, std::size_t i) {
    if (i >= app.laps.size()) return std::nullopt;
    const Lap& lap = app.laps[i];
    if (!app.lap_view) return Range2{lap.start, lap.end};
    if (std::find(app.lap_selection.begin(), app.lap_selection.end(), i) == app.lap_selection.end())
        return std::nullopt;
    // The view lays the selected laps out in order of start: the one with this start is this lap.
    for (const LapSegment& s : shown_segments(app))
        if (s.start == lap.start && s.end == lap.end) return Range2{s.offset, s.offset + (s.end - s.start)};
    return std::nullopt;
}

void confirm_split(AppState& app) {
    // Taken before recompute_laps, which can replace the view the pending cuts were placed on.
    const std::vector<LapSegment> segments(shown_segments(app).begin(), shown_segments(app).end());
    confirm_pending_cuts(app.lap_config.manual, app.pending_cuts, segments);
    recompute_laps(app);
    app.split_mode = false;
    app.split_confirm_open = false;
}

void split_keys(AppState& app, SplitKeys keys) {
    split_key_step(SplitFields{app.split_mode, app.split_confirm_open, app.pending_cuts}, keys,
                   app.dataset.has_value(), app.cursor);
}

}  // namespace lum
