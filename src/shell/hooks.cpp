#include "shell/hooks.h"

#include <algorithm>

#include "windows/curve_data.h"

namespace lum {

void apply_aliases(AppState&) {}

namespace {

LapViewFields lap_view_fields(AppState& app) {
    return {app.lap_view, app.lap_view_segments, app.lap_view_laps, app.cursor};
}

// Curves follow the displayed data set; the maps' tracks are rebuilt by the map module.
void reprepare_curves(AppState& app) {
    const Dataset* shown = app.shown();
    if (!shown) return;
    auto prepare = [&](std::vector<PlotWindow>& windows) {
        for (PlotWindow& w : windows) {
            for (PlotCurve& c : w.curves) prepare_curve_data(c, *shown);
            for (PlotCurve& c : w.xy_x_curves) prepare_curve_data(c, *shown);
        }
    };
    prepare(app.windows);
    for (std::size_t i = 0; i < app.panels.size(); ++i)
        if (i != app.active_panel) prepare(app.panels[i].windows);
}

}  // namespace

void recompute_laps(AppState& app) {
    std::optional<std::pair<std::string, std::string>> map_channels;
    if (app.map) map_channels = std::make_pair(app.map->lat_channel, app.map->lng_channel);
    recompute_laps(LapFields{app.dataset ? &*app.dataset : nullptr, app.lap_config, app.compare_mode, app.laps,
                             app.lap_selection, app.lap_tags, app.laps_edited, lap_view_fields(app),
                             app.compared_files, app.compare_selections, app.compare_focus},
                   map_channels);
    reprepare_curves(app);
}

void apply_lap_selection(AppState& app) {
    apply_lap_selection(app.dataset ? &*app.dataset : nullptr, app.laps, app.lap_selection, app.compare_mode,
                        lap_view_fields(app));
    reprepare_curves(app);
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
