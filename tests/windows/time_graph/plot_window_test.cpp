/*
 * Checks the plot window record without drawing anything: the values a new window starts with, its
 * bounded undo history, zooming a set of windows to a time range, and colour packing. The window
 * tests build records with new_plot_window and read the fields directly. The history and zoom
 * tests first set fields that the call must discard or save, so its effect shows. No state is
 * shared between tests.
 */
#include "windows/time_graph/plot_window.h"

#include <gtest/gtest.h>

namespace lum {
namespace {

TEST(PlotWindowRecord, NewWindowHasTheDocumentedDefaults) {
    PlotWindow w = new_plot_window(7, "Time — #7", {new_plot_curve(2, Rgba{1, 2, 3, 255})}, YLayout{YLayoutKind::Lanes});
    EXPECT_EQ(w.id, 7u);
    EXPECT_EQ(w.title, "Time — #7");
    EXPECT_EQ(w.kind, WindowKind::Time);
    EXPECT_EQ(w.y_layout, YLayout{YLayoutKind::Lanes});
    ASSERT_EQ(w.curves.size(), 1u);
    EXPECT_EQ(w.curves[0].channel, 2u);
    EXPECT_EQ(w.curves[0].y_mode, CurveYMode{});
    EXPECT_TRUE(w.curves[0].filter.is_none());
    EXPECT_EQ(w.curves[0].man_bottom, 1.0f);
    EXPECT_TRUE(w.open);
    EXPECT_EQ(w.area_heights, std::vector<float>{1.0f});
    EXPECT_EQ(w.view_x, (Range2{0.0, 1.0}));
    EXPECT_EQ(w.plot_width_px, 1200u);
    EXPECT_EQ(w.table_last_row, -1);
    EXPECT_EQ(w.step_ms, 10.0);
    EXPECT_EQ(w.hist_bins, 40u);
    EXPECT_EQ(w.psd_nfft, 1024u);
    EXPECT_EQ(w.rain_nfft, 256u);
    EXPECT_EQ(w.rain_db, 80.0f);
    EXPECT_EQ(w.fx3d_yaw, 0.55f);
    EXPECT_EQ(w.xyz_pitch, 0.42f);
    EXPECT_TRUE(w.hist_percent && w.hist_follow && w.psd_db && w.psd_follow && w.rain_follow && w.gg_follow &&
                w.bars_follow && w.xyz_follow && w.table_follow && w.xy_point_filled);
    EXPECT_FALSE(w.rect || w.pending_rect || w.imposed_range || w.zoom_request || w.cut_request ||
                 w.offset_drag || w.cal_request || w.datum || w.linked_zoom || w.minmax_cache);
    EXPECT_TRUE(w.view_undo.empty() && w.view_redo.empty() && w.laps.empty() && w.cut_marks.empty());
}

TEST(PlotWindowRecord, HistoryKeepsTheFiftyNewestAndEmptiesRedo) {
    PlotWindow w = new_plot_window(0, "t", {}, YLayout{});
    // Planted so that the empty check at the end proves a push discards redo entries.
    w.view_redo.push_back({9.0, 10.0});
    // One push more than the limit: i runs from 0 to 50, so {0, 1} falls off the front and {1, 2}
    // to {50, 51} remain.
    for (int i = 0; i < 51; ++i) push_view_history(w, {double(i), double(i) + 1.0});
    ASSERT_EQ(w.view_undo.size(), 50u);
    EXPECT_EQ(w.view_undo.front(), (Range2{1.0, 2.0}));  // the first push was dropped
    EXPECT_EQ(w.view_undo.back(), (Range2{50.0, 51.0}));
    EXPECT_TRUE(w.view_redo.empty());
}

TEST(PlotWindowRecord, ZoomToRangeTouchesOnlyTimeWindowsAndAlwaysMovesTheCursor) {
    struct Case {
        double t0, t1;
        bool zoomed;
    };
    // A forward, an empty and a reversed range. Only the first may zoom, yet the cursor goes to t0
    // in all three, even to 8.0 when t1 is 2.0.
    for (const Case& c : {Case{2.0, 8.0, true}, Case{5.0, 5.0, false}, Case{8.0, 2.0, false}}) {
        std::vector<PlotWindow> ws;
        ws.push_back(new_plot_window(0, "a", {}, YLayout{}));
        ws.push_back(new_plot_window(1, "b", {}, YLayout{YLayoutKind::Overlay}));
        ws[1].kind = WindowKind::Histogram;
        // Differs from the default {0, 1}, so the undo entry is recognisably the view held before
        // the zoom.
        ws[0].view_x = {1.0, 3.0};
        double cursor = -1.0;
        zoom_windows_to_range(ws, cursor, c.t0, c.t1);
        EXPECT_EQ(cursor, c.t0);
        EXPECT_EQ(ws[0].imposed_range.has_value(), c.zoomed) << c.t0 << " " << c.t1;
        EXPECT_EQ(ws[0].view_undo.size(), c.zoomed ? 1u : 0u);
        if (c.zoomed) {
            EXPECT_EQ(ws[0].view_undo[0], (Range2{1.0, 3.0}));
        }
        EXPECT_FALSE(ws[1].imposed_range.has_value());
        EXPECT_TRUE(ws[1].view_undo.empty());
    }
}

TEST(PlotWindowRecord, ColourPacksAsToolkitWord) {
    // Red lands in the lowest byte and alpha in the highest.
    EXPECT_EQ((Rgba{0x11, 0x22, 0x33, 0x44}).packed(), 0x44332211u);
}

}  // namespace
}  // namespace lum
