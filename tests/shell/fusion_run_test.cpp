// The fusion run: which computed channels survive it, in which order, and how curves and the lap
// view follow the new channel list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fusion/fusion.h"
#include "shell/fusion_run.h"
#include "shell/hooks.h"
#include "shell/state.h"
#include "support/fusion_sim.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

Channel chan(std::string name, std::vector<double> v, bool virt = false) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    c.is_virtual = virt;
    return c;
}

std::vector<std::string> names(const Dataset& ds) {
    std::vector<std::string> out;
    for (const Channel& c : ds.channels) out.push_back(c.name);
    return out;
}

TEST(InstallFusedChannels, OtherComputedChannelsComeBackAfterTheFusedOnes) {
    struct Case {
        const char* what;
        bool elevation, rtk;
        std::vector<std::string> order;
        double altitude0;
    };
    const Case cases[] = {
        // Straight after opening a cvx file: no producer holds altitude or gps_rtk_lat, yet they stay.
        {"opened cvx", false, false, {"speed", "twice", "fused_roll", "gps_rtk_lat", "altitude"}, 7.0},
        {"fetched elevation and correction", true, true, {"speed", "twice", "fused_roll", "altitude", "gps_rtk_lat"}, 5.0},
    };
    for (const Case& c : cases) {
        Dataset ds;
        ds.time = {0, 1, 2};
        ds.channels = {chan("speed", {1, 2, 3}), chan("fused_yaw", {1, 1, 1}, true), chan("gps_rtk_lat", {4, 4, 4}, true),
                       chan("altitude", {7, 7, 7}, true), chan("twice", {2, 4, 6})};
        ds.channels[4].formula = "speed * 2";
        std::optional<std::vector<double>> elevation;
        if (c.elevation) elevation = std::vector<double>{5, 5, 5};
        std::optional<std::vector<ComputedChannel>> rtk;
        if (c.rtk) rtk = std::vector<ComputedChannel>{{"gps_rtk_lat", {8, 8, 8}, std::nullopt, "°"}};
        install_fused_channels(ds, {chan("fused_roll", {0, 0, 0})}, elevation, rtk);
        EXPECT_EQ(names(ds), c.order) << c.what;
        for (const Channel& ch : ds.channels) {
            if (ch.name == "altitude") {
                EXPECT_EQ(ch.values.front(), c.altitude0) << c.what;
            }
            if (ch.name == "gps_rtk_lat") {
                EXPECT_EQ(ch.values.front(), c.rtk ? 8.0 : 4.0) << c.what;
            }
            EXPECT_EQ(ch.is_virtual, ch.name != "speed" && ch.name != "twice") << ch.name;
        }
    }
}

// Heights fetched for an own-axis gps_lat stand on that axis, not on the two-point shared one.
TEST(InstallFusedChannels, AltitudeKeepsTheAxisItWasFetchedOn) {
    Dataset ds;
    ds.time = {0, 4};
    Channel alt = chan("altitude", {5, 6, 7, 8, 9}, true);
    alt.time = std::vector<double>{0, 1, 2, 3, 4};
    ds.channels = {chan("speed", {1, 2}), alt};
    install_fused_channels(ds, {chan("fused_roll", {0, 0})}, std::vector<double>{5, 6, 7, 8, 9}, std::nullopt);
    ASSERT_EQ(names(ds), (std::vector<std::string>{"speed", "fused_roll", "altitude"}));
    ASSERT_TRUE(ds.channels[2].time);
    EXPECT_EQ(*ds.channels[2].time, (std::vector<double>{0, 1, 2, 3, 4}));
}

struct RunFixture {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    explicit RunFixture(const Dataset& ds) {
        app.dataset = ds;
        app.fusion_config = fusion_defaults_from_channels(ds);
    }
    std::size_t index(const std::string& name) const {
        for (std::size_t i = 0; i < app.dataset->channels.size(); ++i)
            if (app.dataset->channels[i].name == name) return i;
        return SIZE_MAX;
    }
    std::vector<std::string> curve_names(const PlotWindow& w) const {
        std::vector<std::string> out;
        for (const PlotCurve& c : w.curves) out.push_back(app.shown()->channels.at(c.channel).name);
        return out;
    }
};

TEST(FusionRunStep, CurvesFollowTheModeAndTheLapView) {
    test::SimOptions o;
    o.duration_s = 50.0;
    RunFixture f(test::simulate_drive(o).ds);
    AppState& app = f.app;
    fusion_run_step(app);
    ASSERT_NE(f.index("fused_lat"), SIZE_MAX);
    // Windows on fused channels in the active panel and in a stored one.
    app.windows.push_back(new_plot_window(1, "w", {new_plot_curve(f.index("fused_lat"), Rgba{}),
                                                   new_plot_curve(f.index("fused_roll"), Rgba{})},
                                          YLayout::shared_fixed(0, 1)));
    app.panels.push_back(Panel{});
    app.panels[1].windows.push_back(new_plot_window(2, "v", {new_plot_curve(f.index("fused_yaw"), Rgba{})}, YLayout{}));
    // A lap view: its copy of the channel list must follow the run.
    app.lap_config.manual = {25.0};
    app.lap_selection = {0};  // the first 25 s: at rest, then a straight
    recompute_laps(app);
    ASSERT_TRUE(app.lap_view);

    app.fusion_config->mode = FusionMode::Orientation;
    fusion_run_step(app);
    EXPECT_EQ(f.index("fused_lat"), SIZE_MAX);
    ASSERT_TRUE(app.lap_view);
    EXPECT_EQ(app.lap_view->channels.size(), app.dataset->channels.size());
    EXPECT_EQ(f.curve_names(app.windows[0]), std::vector<std::string>{"fused_roll"});
    EXPECT_EQ(app.dataset->channels[app.panels[1].windows[0].curves[0].channel].name, "fused_yaw");
    // The curve is prepared against the lap view (no corner in it), and the fixed range reset to its data.
    auto max_of = [](const Dataset& d) {
        double m = -1e300;
        for (const Channel& c : d.channels)
            if (c.name == "fused_roll")
                for (double v : c.values)
                    if (v == v) m = std::max(m, v);
        return m;
    };
    EXPECT_EQ(app.windows[0].curves[0].max, max_of(*app.lap_view));
    EXPECT_LT(max_of(*app.lap_view), max_of(*app.dataset));
    EXPECT_EQ(app.windows[0].y_layout, YLayout::shared_fixed(app.windows[0].curves[0].min, max_of(*app.lap_view)));

    // An empty result (a one-sample recording) removes the fused channels only.
    Dataset one;
    one.time = {0};
    one.channels = {chan("speed", {1}), chan("fused_roll", {3}, true)};
    RunFixture g(one);
    fusion_run_step(g.app);
    EXPECT_EQ(names(*g.app.dataset), std::vector<std::string>{"speed"});
}

}  // namespace
}  // namespace lum
