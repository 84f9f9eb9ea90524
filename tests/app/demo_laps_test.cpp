// The demo recording split by a gate on its start line, saved as a cvx with that lap setting and
// opened again: the laps it gives, the lap report's best lap and the trend's laps. The cvx is kept
// in the build tree (demo_laps.cvx, beside demo.csv) for looking at the lap windows by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "model/cvx.h"
#include "platform/gui_harness.h"
#include "shell/hooks.h"
#include "shell/state.h"
#include "windows/laps/lap_report.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

// The start line crosses the track at the demo's origin (46.8641 N, 3.1637 E), where the car
// heads east: a north-south gate of 40 m.
GateConfig start_line() {
    const double half = 20.0 / 110574.0;
    return GateConfig{{46.8641 - half, 3.1637}, {46.8641 + half, 3.1637}};
}

TEST(DemoLaps, StartLineGateSavedInACvxGivesTheDemoLaps) {
    const std::filesystem::path csv = test::binary_dir() / "demo.csv";
    if (!std::filesystem::exists(csv)) GTEST_SKIP() << "no demo recording";
    test::GuiHarness h;
    std::unique_ptr<AppState> app = app_creator(csv);
    ASSERT_TRUE(app->dataset.has_value());
    app->lap_config.gate = start_line();
    recompute_laps(*app);
    const std::vector<Lap> laps = app->laps;
    // Eight laps from the standing start to the stop on the line; no stub after the last crossing.
    ASSERT_EQ(laps.size(), 8u);
    EXPECT_EQ(laps.front().start, app->dataset->time.front());
    EXPECT_EQ(laps.back().end, app->dataset->time.back());
    EXPECT_GT(laps.front().end - laps.front().start, 61.0);  // the start from rest is the slowest

    const std::filesystem::path cvx = test::binary_dir() / "demo_laps.cvx";
    ASSERT_TRUE(write_cvx(cvx, *app->dataset, app->lap_config, app->aliases).ok());
    std::unique_ptr<AppState> again = app_creator(cvx);
    ASSERT_TRUE(again->dataset.has_value());
    EXPECT_EQ(again->lap_config.gate, start_line());
    ASSERT_EQ(again->laps.size(), laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
        EXPECT_EQ(again->laps[i].number, laps[i].number);
        // The cvx keeps the GPS samples to its own precision, so the crossings move by < 1 µs.
        EXPECT_NEAR(again->laps[i].start, laps[i].start, 1e-6);
        EXPECT_NEAR(again->laps[i].end, laps[i].end, 1e-6);
    }
    const std::optional<std::size_t> best = best_lap_row(laps);
    ASSERT_TRUE(best);
    EXPECT_NEAR(laps[*best].end - laps[*best].start, 58.406, 1e-3);
}

}  // namespace
}  // namespace lum
