// A time window switched to the 3-D per-curve view draws no time graph, so its stale view must not
// become the time windows' shared range that the view itself takes its period from.
#include <gtest/gtest.h>

#include "shell/open_save.h"
#include "support/app_harness.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

TEST(Fx3dLink, TheSharedRangeComesFromATimeGraphThatIsDrawn) {
    test::AppHarness t;
    Dataset ds = test::recording_with({"rpm"});
    ds.time = {0.0, 10.0, 20.0, 30.0};
    install_recording(*t.app, ds, std::nullopt);
    for (int k = 0; k < 2; ++k) {
        PlotWindow w = new_plot_window(t.app->next_window_id++, "T", {}, YLayout{YLayoutKind::Overlay});
        w.curves.push_back(new_plot_curve(0, Rgba{200, 80, 80, 255}));
        prepare_curve_data(w.curves.back(), *t.app->dataset);
        w.fx3d = k == 0;
        t.app->windows.push_back(std::move(w));
    }
    t.app->windows[0].view_x = {0.0, 1.0};
    t.app->windows[1].view_x = {5.0, 25.0};
    t.app->windows[1].imposed_range = Range2{5.0, 25.0};
    for (int i = 0; i < 4; ++i) t.frame();
    ASSERT_TRUE(t.app->windows[0].linked_zoom);
    EXPECT_EQ(*t.app->windows[0].linked_zoom, t.app->windows[1].view_x);
    EXPECT_GT((*t.app->windows[0].linked_zoom)[1], 1.0);
}

}  // namespace
}  // namespace lum
