#include "shell/hooks.h"

#include <algorithm>

namespace lum {

void apply_aliases(AppState&) {}

void recompute_laps(AppState& app) {
    app.laps_edited = false;
    app.lap_selection.erase(std::remove_if(app.lap_selection.begin(), app.lap_selection.end(),
                                           [&](std::size_t i) { return i >= app.laps.size(); }),
                            app.lap_selection.end());
    if (app.lap_tags.size() < app.laps.size()) app.lap_tags.resize(app.laps.size(), 255);
    if (app.compare_focus && *app.compare_focus >= app.compare_selections.size()) app.compare_focus.reset();
    apply_lap_selection(app);
}

void apply_lap_selection(AppState& app) {
    app.lap_view.reset();
    app.lap_view_segments.reset();
    app.lap_view_laps.clear();
}

std::pair<Dataset, std::vector<LapSegment>> stitch_laps(const Dataset& ds, const std::vector<Lap>&) {
    return {ds, {}};
}

FusionConfig fusion_defaults_from_channels(const Dataset&) { return FusionConfig{}; }

LayoutConfig snapshot_layout(const AppState& app) {
    LayoutConfig c;
    for (const Panel& p : app.panels) {
        TabConfig t;
        t.name = p.name;
        c.tabs.push_back(std::move(t));
    }
    c.active_tab = app.active_panel;
    c.mode = app.layout_mode;
    c.lang = app.lang;
    c.theme = app.theme;
    c.fusion = app.fusion_config;
    c.laps = app.lap_config;
    c.channel_sort_az = app.channel_sort_az;
    c.touch_mode = app.touch_mode;
    c.touch_zoom = app.touch_zoom;
    c.aliases = app.aliases;
    return c;
}

void apply_layout(AppState&, const LayoutConfig&) {}

EnvironmentViewState default_environment_state() { return EnvironmentViewState{}; }

}  // namespace lum
