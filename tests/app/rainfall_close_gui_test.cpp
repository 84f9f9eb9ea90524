// A rainfall window closed in the running program gives its lane textures back.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/app.h"
#include "platform/gui_harness.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

// Draws a two-curve rainfall window until its textures exist, then closes it and checks through
// the harness's counting textures that the window is gone and nothing stays live.
TEST(RainfallCloseGui, ClosingTheWindowReleasesItsTextures) {
    test::AppHarness t;
    Dataset ds;
    ds.source = "/logs/chirp.csv";
    Channel c;
    c.name = "chirp";
    for (int i = 0; i <= 6000; ++i) {
        ds.time.push_back(i / 200.0);
        // With t = i / 200 the phase is 2π(2 + 1.5t)t, so the frequency is 2 + 3t Hz: it climbs
        // from 2 to 92 Hz over the 30 s, under the 100 Hz Nyquist limit.
        c.values.push_back(std::sin(2 * std::numbers::pi * (2.0 + 1.5 * i / 200.0) * i / 200.0));
    }
    ds.channels = {c};
    install_recording(*t.app, ds, std::nullopt);
    PlotWindow w = new_plot_window(t.app->next_window_id++, "Rain", {}, {});
    w.kind = WindowKind::Rainfall;
    // Both curves read channel 0, yet each gets its own texture, hence the two live below.
    for (int k = 0; k < 2; ++k) {
        w.curves.push_back(new_plot_curve(0, Rgba{220, 120, 80, 255}));
        prepare_curve_data(w.curves.back(), *t.app->dataset);
    }
    w.placement_request = PlacementRequest{{40.0f, 60.0f}, std::array<float, 2>{500.0f, 360.0f}};
    t.app->windows.push_back(std::move(w));
    t.h.frames(4, t.body);
    const platform::CountingTextures& tex = t.h.textures();
    ASSERT_EQ(tex.live(), 2u);

    // Clearing the flag removes nothing by itself; the window leaves the list during the frames
    // that follow.
    t.app->windows[0].open = false;
    t.h.frames(2, t.body);
    EXPECT_TRUE(t.app->windows.empty());
    EXPECT_EQ(tex.live(), 0u);
    EXPECT_EQ(tex.released(), 2);
    EXPECT_EQ(tex.stray_releases(), 0);
}

}  // namespace
}  // namespace lum
