#include "shell/fusion_run.h"

#include <algorithm>

#include "analysis/vchan.h"
#include "fusion/fusion.h"
#include "shell/hooks.h"
#include "shell/rebind.h"
#include "shell/state.h"

namespace lum {

void install_fused_channels(Dataset& ds, std::vector<Channel> fused, const std::optional<std::vector<double>>& elevation,
                            const std::optional<std::vector<ComputedChannel>>& rtk) {
    // Computed channels no producer of this program holds any more (a saved cvx brings its
    // gps_rtk_* or altitude back as plain virtual channels): without this they vanish for good.
    auto listed = [&](const std::string& name) {
        if (elevation && name == "altitude") return true;
        if (rtk)
            for (const ComputedChannel& c : *rtk)
                if (c.name == name) return true;
        return is_fusion_output(name);
    };
    std::vector<Channel> kept;
    for (const Channel& c : ds.channels)
        if (c.is_virtual && !listed(c.name)) kept.push_back(c);

    // The elevation stands on the axis of the latitudes it was fetched for, which the channel keeps.
    std::vector<double> elevation_times = ds.time;
    for (const Channel& c : ds.channels)
        if (elevation && c.is_virtual && c.name == "altitude" && c.time && c.time->size() == elevation->size())
            elevation_times = *c.time;
    replace_virtual_channels(ds, std::move(fused));
    if (elevation) upsert_channel(ds, "altitude", *elevation, elevation_times, "");
    if (rtk)
        for (const ComputedChannel& c : *rtk) upsert_channel(ds, c.name, c.values, c.time ? *c.time : ds.time, c.unit);
    for (Channel& c : kept) {
        std::erase_if(ds.channels, [&](const Channel& o) { return o.is_virtual && o.name == c.name; });
        ds.channels.push_back(std::move(c));
    }
}

void fusion_run_step(AppState& app) {
    if (!app.fusion_config || !app.dataset) return;
    const FusionConfig config = *app.fusion_config;
    const AllCurveNames names = save_all_curve_names(app);
    const std::optional<std::vector<double>> elevation = app.elevation_values;
    Dataset& ds = *app.dataset;
    install_fused_channels(ds, run_fusion(ds, config), elevation, app.rtk_channels);
    (void)eval_virtual_channels(ds);
    rebind_all_by_name(app, names);
    // The lap view is a copy of the channel list: it follows before anything reads curve indices.
    recompute_laps(app);
    for (PlotWindow& w : app.windows) reset_fixed_y_ranges(w);
}

}  // namespace lum
