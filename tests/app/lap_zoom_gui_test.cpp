// A lap report row or a lap trend lap, clicked in the running program, zooms every time window
// of the panel to that lap, each keeping its previous view in its history.
#include <gtest/gtest.h>

#include "app/app.h"
#include "model/cvx.h"
#include "support/temp_dir.h"
#include "platform/gui_harness.h"
#include "shell/open_save.h"
#include "shell/theme.h"
#include "support/app_harness.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

struct App : test::AppHarness {
    App(WindowKind kind) {
        Dataset ds = test::recording_with({"speed"});
        ds.time = {0.0, 1.0, 2.0, 3.0};
        install_recording(*app, ds, std::nullopt);
        app->laps = {{1, 0.0, 1.0}, {2, 1.0, 2.0}, {3, 2.0, 3.0}};
        const auto add = [&](WindowKind k, std::array<float, 2> pos) {
            PlotWindow w = new_plot_window(app->next_window_id++, "w", {new_plot_curve(0, Rgba{200, 80, 80, 255})}, {});
            w.kind = k;
            prepare_curve_data(w.curves[0], *app->dataset);
            w.placement_request = PlacementRequest{pos, std::array<float, 2>{420.0f, 260.0f}};
            app->windows.push_back(std::move(w));
        };
        add(WindowKind::Time, {20.0f, 60.0f});
        add(WindowKind::Time, {20.0f, 380.0f});
        add(kind, {600.0f, 200.0f});
        h.frames(4, body);
    }
    void expect_zoomed_to(Range2 lap) {
        for (int k = 0; k < 2; ++k) {
            const PlotWindow& w = app->windows[std::size_t(k)];
            EXPECT_EQ(w.view_undo.size(), 1u) << k;
            EXPECT_EQ(w.view_x, lap) << k;
        }
        EXPECT_EQ(app->shared_x_range, lap);
    }
};

TEST(LapZoomGui, ReportRowZoomsEveryTimeWindow) {
    App t(WindowKind::LapReport);
    const std::string row = "lap_row" + std::to_string(t.app->windows[2].id) + "_1";
    ASSERT_TRUE(t.click(row));
    t.h.frames(2, t.body);
    t.expect_zoomed_to({1.0, 2.0});
    EXPECT_FALSE(t.app->windows[2].zoom_request);  // consumed
}

TEST(LapZoomGui, TrendLapZoomsEveryTimeWindow) {
    App t(WindowKind::Trend);
    // Above the last lap's label: that lap is hovered.
    const PaintShape* l3 = nullptr;
    for (const PaintShape& s : t.h.last().shapes)
        if (s.kind == PaintShape::Kind::Text && s.text == "L3") l3 = &s;
    ASSERT_NE(l3, nullptr);
    t.h.click_at(ImVec2(l3->points[0][0], l3->points[0][1] - 40.0f), t.body);
    t.h.frames(2, t.body);
    t.expect_zoomed_to({2.0, 3.0});
}

// Manual cuts saved in a cvx come back as laps when the file is opened, and the report lists them
// with the shortest accented.
TEST(LapZoomGui, ReportShowsTheLapsOfAnOpenedCvx) {
    set_current_lang(Lang::En);
    test::TempDir dir;
    Dataset ds = test::recording_with({"speed"});
    ds.time.clear();
    ds.channels[0].values.clear();
    for (int i = 0; i <= 300; ++i) {
        ds.time.push_back(i);
        ds.channels[0].values.push_back(i % 100);
    }
    LapConfig laps;
    laps.manual = {100.0, 190.0, 230.0};
    const auto path = dir.path() / "laps.cvx";
    ASSERT_TRUE(write_cvx(path, ds, laps, {}, 1).ok());
    test::AppHarness t;
    open_path(*t.app, path);
    ASSERT_TRUE(t.app->dataset.has_value());
    ASSERT_GE(t.app->laps.size(), 3u);
    PlotWindow w = new_plot_window(t.app->next_window_id++, "r", {new_plot_curve(0, Rgba{200, 80, 80, 255})}, {});
    w.kind = WindowKind::LapReport;
    prepare_curve_data(w.curves[0], *t.app->dataset);
    t.app->windows.push_back(std::move(w));
    t.h.frames(3, t.body);
    EXPECT_FALSE(t.h.has_text_containing("No laps defined"));
    const ui::TextRecord* best = t.h.find_text("40.000");  // 190 to 230
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->color, current_palette()[11]);
}

}  // namespace
}  // namespace lum
