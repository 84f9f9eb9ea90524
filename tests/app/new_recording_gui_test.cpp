// A recording installed after another: every time view starts at the new one's whole range.
#include <gtest/gtest.h>

#include "shell/open_save.h"
#include "support/app_harness.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

Dataset lasting(double seconds) {
    Dataset ds = test::recording_with({"speed", "rpm"});
    ds.time = {0.0, seconds / 3, 2 * seconds / 3, seconds};
    return ds;
}

void add_time_window(AppState& app) {
    PlotWindow w = new_plot_window(app.next_window_id++, "w", {new_plot_curve(0, Rgba{200, 80, 80, 255})}, {});
    prepare_curve_data(w.curves[0], *app.dataset);
    w.placement_request = PlacementRequest{{20.0f, 60.0f}, std::array<float, 2>{420.0f, 260.0f}};
    app.windows.push_back(std::move(w));
}

TEST(NewRecordingGui, EveryTimeViewStartsAtTheWholeRange) {
    test::AppHarness t;
    install_recording(*t.app, lasting(12.0), std::nullopt);
    add_time_window(*t.app);
    t.h.frames(3, t.body);
    EXPECT_EQ(t.app->windows[0].view_x, (Range2{0.0, 12.0}));
    zoom_windows_to_range(t.app->windows, t.app->cursor, 2.0, 5.0);
    t.h.frames(3, t.body);
    ASSERT_EQ(t.app->windows[0].view_x, (Range2{2.0, 5.0}));

    // The next file: the window the saved layout brings back and a new one both show all of it.
    install_recording(*t.app, lasting(60.0), std::nullopt);
    t.h.frames(2, t.body);
    add_time_window(*t.app);
    t.h.frames(3, t.body);
    ASSERT_EQ(t.app->windows.size(), 2u);
    for (const PlotWindow& w : t.app->windows) EXPECT_EQ(w.view_x, (Range2{0.0, 60.0})) << w.id;
    EXPECT_EQ(t.app->shared_x_range, (Range2{0.0, 60.0}));
}

}  // namespace
}  // namespace lum
