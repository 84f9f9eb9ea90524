// File ▸ Merge keeps what was built on the open recording: every window of every panel shows the
// same channels through the base's prefix, and its laps stay where they were on the merged clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/compare_actions.h"
#include "shell/open_save.h"
#include "shell/state.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

Dataset logger(std::string source, double epoch, const std::vector<std::string>& names) {
    Dataset ds;
    ds.source = std::move(source);
    ds.epoch_utc = epoch;
    for (int i = 0; i <= 60; ++i) ds.time.push_back(i);
    for (const std::string& n : names) {
        Channel c;
        c.name = n;
        for (int i = 0; i <= 60; ++i) c.values.push_back(n == "beacon" ? double(i % 20 == 19) : i);
        ds.channels.push_back(c);
    }
    return ds;
}

std::vector<std::string> names_of(const Dataset& ds, const std::vector<PlotCurve>& curves) {
    std::vector<std::string> out;
    for (const PlotCurve& c : curves) out.push_back(ds.channels.at(c.channel).name);
    return out;
}

PlotWindow window_on(const Dataset& ds, std::uint64_t id, WindowKind kind, std::vector<std::size_t> channels) {
    PlotWindow w = new_plot_window(id, "w", {}, {});
    w.kind = kind;
    for (std::size_t c : channels) {
        w.curves.push_back(new_plot_curve(c, Rgba{}));
        prepare_curve_data(w.curves.back(), ds);
    }
    if (kind == WindowKind::Xy) {
        w.xy_x_curves.push_back(std::move(w.curves.front()));
        w.curves.erase(w.curves.begin());
    }
    return w;
}

TEST(MergeSetup, WindowsPanelsAndLapsFollowTheBaseRecording) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    // The base starts 5 s after the added file: its times move by +5 s on the merged clock.
    install_recording(app, logger("/logs/base.csv", 1000.0, {"speed", "rpm", "beacon"}), std::nullopt);
    const Dataset& base = *app.dataset;
    app.windows = {window_on(base, 0, WindowKind::Time, {0, 1}), window_on(base, 1, WindowKind::Xy, {0, 1})};
    Panel second;
    second.name = "second";
    second.windows = {window_on(base, 2, WindowKind::Time, {1})};
    app.panels.push_back(second);
    app.next_window_id = 3;
    app.lap_config.manual = {10.0, 30.0};
    app.lap_config.trigger = TriggerConfig{"beacon", 0.5, Edge::Rising};
    app.cursor = 12.0;
    MergeSource added;
    added.dataset = std::make_shared<const Dataset>(logger("/logs/other.csv", 995.0, {"speed", "beacon"}));
    added.prefix = "other";
    added.name = "other.csv";
    app.merge_inputs.push_back(added);

    merge_loaded_recording(app);

    ASSERT_TRUE(app.dataset);
    const Dataset& m = *app.dataset;
    ASSERT_EQ(m.channels.size(), 5u);
    ASSERT_EQ(app.windows.size(), 2u);
    EXPECT_EQ(names_of(m, app.windows[0].curves), (std::vector<std::string>{"base:speed", "base:rpm"}));
    EXPECT_EQ(names_of(m, app.windows[1].xy_x_curves), (std::vector<std::string>{"base:speed"}));
    EXPECT_EQ(names_of(m, app.windows[1].curves), (std::vector<std::string>{"base:rpm"}));
    // Bound curves are prepared on the merged channels.
    EXPECT_EQ(app.windows[0].curves[0].max, 60.0);
    ASSERT_EQ(app.panels.size(), 2u);
    ASSERT_EQ(app.panels[1].windows.size(), 1u);
    EXPECT_EQ(names_of(m, app.panels[1].windows[0].curves), (std::vector<std::string>{"base:rpm"}));
    EXPECT_EQ(app.next_window_id, 3u);

    EXPECT_EQ(app.lap_config.manual, (std::vector<double>{15.0, 35.0}));
    ASSERT_TRUE(app.lap_config.trigger);
    EXPECT_EQ(app.lap_config.trigger->channel, "base:beacon");
    EXPECT_DOUBLE_EQ(app.cursor, 17.0);
    // The manual cuts at 10 and 30 s of the base now cut the merged run at 15 and 35 s.
    std::vector<double> starts;
    for (const Lap& l : app.laps) starts.push_back(l.start);
    for (double t : {15.0, 35.0}) EXPECT_NE(std::find(starts.begin(), starts.end(), t), starts.end()) << t;
    for (double t : {10.0, 30.0}) EXPECT_EQ(std::find(starts.begin(), starts.end(), t), starts.end()) << t;
}

}  // namespace
}  // namespace lum
