#include <gtest/gtest.h>

#include "shell/hooks.h"

namespace lum {
namespace {

AppState app_with_laps() {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    Dataset ds;
    ds.source = "run.csv";
    for (int i = 0; i <= 100; ++i) ds.time.push_back(i);
    Channel speed;
    speed.name = "speed";
    for (int i = 0; i <= 100; ++i) speed.values.push_back(i);
    speed.cal = ChannelCal{2, 0, "km/h"};
    Channel twice;
    twice.name = "twice";
    twice.formula = "speed * 2";
    twice.is_virtual = true;
    ds.channels = {speed, twice};
    app.dataset = std::move(ds);
    app.lap_config.manual = {40, 70};
    app.windows.push_back(new_plot_window(1, "w", {new_plot_curve(0, Rgba{}), new_plot_curve(1, Rgba{})}, YLayout{}));
    return app;
}

TEST(LapHooks, CurvesFollowTheLapViewAndFormulaEdits) {
    AppState app = app_with_laps();
    recompute_laps(app);
    ASSERT_EQ(app.laps.size(), 3u);
    EXPECT_EQ(app.lap_tags, std::vector<std::uint8_t>(3, 255));

    // Selecting lap 2 shows 40..70 s: every curve is prepared on the lap view's 31 samples.
    app.lap_selection = {1};
    app.cursor = 90;
    apply_lap_selection(app);
    ASSERT_TRUE(app.lap_view.has_value());
    EXPECT_EQ(app.cursor, 30);
    EXPECT_EQ(app.lap_view->time.size(), 31u);
    ASSERT_TRUE(app.windows[0].curves[0].processed != nullptr);
    EXPECT_EQ(app.windows[0].curves[0].processed->size(), 31u);
    EXPECT_EQ(app.windows[0].curves[0].processed->front(), 80);  // raw 40, calibrated x2

    // A formula edit while the view exists: the view is rebuilt from the fresh values.
    app.dataset->channels[1].formula = "speed + 1000";
    reevaluate_formulas(app);
    ASSERT_TRUE(app.lap_view.has_value());
    EXPECT_EQ(app.lap_view->channels[1].values.front(), 1080);  // calibrated input: 80 + 1000

    // A recomputation that removes lap 2 drops the selection and the view.
    app.lap_config.manual = {40};
    recompute_laps(app);
    EXPECT_EQ(app.laps.size(), 2u);
    EXPECT_EQ(app.lap_selection, std::vector<std::size_t>{1});
    app.lap_config.manual = {};
    recompute_laps(app);
    EXPECT_TRUE(app.lap_selection.empty());
    EXPECT_FALSE(app.lap_view.has_value());
    EXPECT_EQ(app.windows[0].curves[0].processed->size(), 101u);
}

}  // namespace
}  // namespace lum
