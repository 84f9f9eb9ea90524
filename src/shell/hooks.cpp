#include "shell/hooks.h"

#include <algorithm>
#include <string_view>

#include "analysis/aliases.h"
#include "analysis/vchan.h"
#include "shell/status_text.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/derived_series.h"

namespace lum {

void apply_aliases(AppState& app) {
    app.aliases_over_budget =
        app.dataset ? apply_aliases(*app.dataset, app.aliases, app.alias_channels, alias_copy_budget()) : 0;
}

namespace {

LapViewFields lap_view_fields(AppState& app) {
    return {app.lap_view, app.lap_view_segments, app.lap_view_laps, app.cursor};
}

// Every panel's map draws the displayed recording's track.
void refresh_maps(AppState& app) {
    const Dataset* shown = app.shown();
    if (!shown) return;
    if (app.map) refresh_map_track(*app.map, *shown);
    for (std::size_t i = 0; i < app.panels.size(); ++i)
        if (i != app.active_panel && app.panels[i].map) refresh_map_track(*app.panels[i].map, *shown);
}

}  // namespace

namespace {

// The curves of every panel for which `wanted` holds, prepared against the shown recording.
template <class Wanted>
void prepare_curves_where(AppState& app, Wanted wanted) {
    const Dataset* shown = app.shown();
    if (!shown) return;
    const DerivedBatch batch;
    auto prepare = [&](std::vector<PlotWindow>& windows) {
        for (PlotWindow& w : windows) {
            for (PlotCurve& c : w.curves)
                if (wanted(c)) prepare_curve_data(c, *shown);
            for (PlotCurve& c : w.xy_x_curves)
                if (wanted(c)) prepare_curve_data(c, *shown);
        }
    };
    prepare(app.windows);
    for (std::size_t i = 0; i < app.panels.size(); ++i)
        if (i != app.active_panel) prepare(app.panels[i].windows);
}

}  // namespace

// Curves follow the displayed data set; the maps' tracks are rebuilt by the map module.
void reprepare_curves(AppState& app) {
    prepare_curves_where(app, [](const PlotCurve&) { return true; });
}

void prepare_curves_not_computed(AppState& app) {
    prepare_curves_where(app, [](const PlotCurve& c) { return c.not_computed; });
}

void recompute_laps(AppState& app) {
    std::optional<std::pair<std::string, std::string>> map_channels;
    if (app.map) map_channels = std::make_pair(app.map->lat_channel, app.map->lon_channel);
    const LapViewChange change =
        recompute_laps(LapFields{app.dataset ? &*app.dataset : nullptr, app.lap_config, app.compare_mode, app.laps,
                                 app.lap_selection, app.lap_tags, app.laps_edited, lap_view_fields(app),
                                 app.compared_files, app.compare_selections, app.compare_focus},
                       map_channels);
    // Without a lap view before or after, the windows still show the unchanged recording: preparing
    // every curve again would cost each frame of a threshold drag a pass over all the samples.
    if (change.maps_stale()) {
        reprepare_curves(app);
        refresh_maps(app);
    }
}

void apply_lap_selection(AppState& app) {
    apply_lap_selection(app.dataset ? &*app.dataset : nullptr, app.laps, app.lap_selection, app.compare_mode,
                        lap_view_fields(app));
    reprepare_curves(app);
    refresh_maps(app);
}

void refresh_lap_view_channels(AppState& app, const std::set<std::size_t>& channels) {
    if (!app.lap_view || !app.dataset || channels.empty()) return;
    Dataset& view = *app.lap_view;
    const Dataset& ds = *app.dataset;
    if (!app.lap_view_segments || view.channels.size() != ds.channels.size()) {
        apply_lap_selection(app);  // a view out of step: rebuilt whole, every curve prepared again
        return;
    }
    // Only the changed channels: a whole rebuild copies every sample of every channel.
    const std::vector<LapSegment>& segments = app.lap_view_segments->first;
    const auto axis = stitched_time_axis(segments, ds);
    for (std::size_t i : channels)
        if (i < ds.channels.size()) view.channels[i] = stitch_channel(ds.channels[i], axis, segments);
}

void reevaluate_formulas(AppState& app) {
    if (!app.dataset) return;
    eval_virtual_channels(*app.dataset);
    apply_lap_selection(app);
    say_formulas_not_computed(app);
}

void retry_curves_not_computed(AppState& app) {
    if (!app.shown() || !refused_series_would_fit()) return;
    forget_refused_series();
    prepare_curves_not_computed(app);
}

std::size_t curves_not_computed(const AppState& app) {
    std::size_t n = curves_not_computed(app.windows);
    for (std::size_t i = 0; i < app.panels.size(); ++i)
        if (i != app.active_panel) n += curves_not_computed(app.panels[i].windows);
    return n;
}

std::optional<std::string> derived_not_computed_notice(AppState& app) {
    if (!app.dataset) return std::nullopt;
    app.curves_not_computed_said = curves_not_computed(app);
    return join_notices(formulas_not_computed_notice(*app.dataset), curves_not_computed_notice(app.curves_not_computed_said));
}

void say_curves_left_out_by_drawing(AppState& app) {
    if (!app.dataset) return;
    const std::size_t n = curves_not_computed(app), said = app.curves_not_computed_said;
    if (n == said) return;
    // The notice in the strip follows the count in place, beside what else it says.
    const std::optional<std::string> old = curves_not_computed_notice(said), now = curves_not_computed_notice(n);
    if (app.status_message && old) {
        std::string& text = *app.status_message;
        if (const std::size_t at = text.find(*old); at != std::string::npos) {
            app.curves_not_computed_said = n;
            if (now) {
                text.replace(at, old->size(), *now);
                return;
            }
            static constexpr std::string_view kJoin = " · ";
            if (text.compare(at + old->size(), kJoin.size(), kJoin) == 0) text.erase(at, old->size() + kJoin.size());
            else if (at >= kJoin.size() && text.compare(at - kJoin.size(), kJoin.size(), kJoin) == 0)
                text.erase(at - kJoin.size(), old->size() + kJoin.size());
            else text.erase(at, old->size());
            if (text.empty()) app.status_message.reset();
            return;
        }
    }
    // A count that fell is not news; one that rose replaces what the strip said.
    if (n < said) {
        app.curves_not_computed_said = n;
        return;
    }
    app.status_message = derived_not_computed_notice(app);
}

void say_formulas_not_computed(AppState& app) {
    if (std::optional<std::string> notice = derived_not_computed_notice(app)) app.status_message = notice;
}

}  // namespace lum
