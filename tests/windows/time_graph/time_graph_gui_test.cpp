// Time windows in the running frame: opening a channel, dropping one on a window, the cursor
// following the pointer and stepping by keys, and the read-out painted at the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "app/app.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "shell/open_save.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

using test::GuiHarness;

// Both channels are straight lines, so expected values follow from the time: at t seconds speed is
// 10t (0 to 100) and rpm is 1000 + 100t (1000 to 2000).
Dataset two_channels() {
    Dataset ds;
    ds.source = "/logs/lap.csv";
    for (int i = 0; i <= 100; ++i) ds.time.push_back(i * 0.1);  // 0 … 10 s at 10 Hz
    Channel speed;
    speed.name = "speed";
    Channel rpm;
    rpm.name = "rpm";
    for (int i = 0; i <= 100; ++i) {
        speed.values.push_back(i);
        rpm.values.push_back(1000 + 10 * i);
    }
    ds.channels = {speed, rpm};
    return ds;
}

// Installs the recording on construction, so a test can use app->dataset before the first frame.
// row() finds a channel's panel entry by its icon-prefixed label, so run a frame before calling
// it.
struct App : test::AppHarness {
    App() { install_recording(*app, two_channels(), std::nullopt); }
    const ui::ItemRecord* row(std::string_view name) { return h.find(std::string("📈  ") + std::string(name)); }
};

TEST(TimeGraphGui, DoubleClickOpensAWindowAndDroppingAddsACurveOnce) {
    App t;
    t.h.frame(t.body);
    ASSERT_NE(t.row("speed"), nullptr);
    ASSERT_TRUE(t.h.double_click("📈  speed", t.body));
    t.h.frames(2, t.body);
    ASSERT_EQ(t.app->windows.size(), 1u);
    const PlotWindow& w = t.app->windows[0];
    EXPECT_EQ(w.title, "speed — #0");
    EXPECT_EQ(w.y_layout.kind, YLayoutKind::SharedFixed);
    EXPECT_EQ(w.y_layout.max, 100.0);
    EXPECT_EQ(t.app->next_window_id, 1u);

    // Drag "rpm" from the panel onto the window body, twice.
    for (int pass = 0; pass < 2; ++pass) {
        t.h.frame(t.body);
        ASSERT_NE(t.row("rpm"), nullptr);
        const ImVec2 from = t.row("rpm")->center();
        ASSERT_TRUE(t.app->windows[0].rect);
        const auto& r = *t.app->central_rect;
        const auto& n = *t.app->windows[0].rect;
        // rect holds fractions of the central area as x, y, width, height, while central_rect
        // holds corner pixels. With an area from 200 to 1200, x 0.1 and width 0.5, the window's
        // middle is 200 + 0.35 × 1000 = 550.
        const ImVec2 target(r[0] + (n[0] + n[2] * 0.5f) * (r[2] - r[0]), r[1] + (n[1] + n[3] * 0.5f) * (r[3] - r[1]));
        t.h.move_mouse(from);
        t.h.frame(t.body);
        t.h.press_mouse();
        t.h.frame(t.body);
        // The pointer travels in quarters with a frame for each, so the drag is seen as movement
        // between press and release.
        for (int k = 1; k <= 4; ++k) {
            t.h.move_mouse(ImVec2(from.x + (target.x - from.x) * k / 4.0f, from.y + (target.y - from.y) * k / 4.0f));
            t.h.frame(t.body);
        }
        t.h.release_mouse();
        t.h.frames(2, t.body);
        // Holds after both passes: the first drop adds rpm, the second finds it already there and
        // adds nothing.
        ASSERT_EQ(t.app->windows[0].curves.size(), 2u) << "pass " << pass;
        EXPECT_EQ(t.app->windows[0].curves[1].channel, 1u);
        EXPECT_EQ(t.app->windows[0].curves[1].max, 2000.0) << "prepared";
    }
    EXPECT_TRUE(t.h.has_text_containing("rpm = "));
}

TEST(TimeGraphGui, PointerMovesTheCursorAndKeyStepsSurviveARestingPointer) {
    App t;
    PlotCurve c = new_plot_curve(0, Rgba{255, 0, 0, 255});
    prepare_curve_data(c, *t.app->dataset);
    t.app->windows.push_back(new_plot_window(7, "speed — #7", {c}, YLayout{}));
    t.app->windows[0].step_ms = 100.0;
    // Pins the window to x 300 to 1100 and y 100 to 600, so the fixed pointer positions below fall
    // inside its plot.
    t.app->windows[0].placement_request = PlacementRequest{{300, 100}, std::array<float, 2>{800, 500}};
    t.h.frames(3, t.body);
    // Refers into the windows vector, so no window may be added or removed while w is in use.
    const PlotWindow& w = t.app->windows[0];
    EXPECT_EQ(w.view_x, (Range2{0.0, 10.0})) << "starts on the whole recording";
    EXPECT_TRUE(t.h.has_text("0.000 s"));

    // Over the plot: the cursor takes the time under the pointer.
    t.h.move_mouse(ImVec2(690, 300));
    t.h.frame(t.body);
    t.h.move_mouse(ImVec2(700, 300));
    t.h.frame(t.body);
    const double under = t.app->cursor;
    EXPECT_GT(under, 0.5);
    EXPECT_LT(under, 9.5);
    // Speed is 10 per second with samples 0.1 s apart, so rounding gives the nearest sample's
    // value: a cursor at 5.03 s reads 50.000, not 50.300.
    const std::string readout = "speed = " + fmt::format("{:.3f}", std::round(under * 10.0));
    t.h.frame(t.body);
    EXPECT_TRUE(t.h.has_text(readout)) << readout;

    // The pointer rests: a Right press steps the cursor, and it stays stepped.
    t.h.press_key(ui::Key::Right);
    t.h.frame(t.body);
    EXPECT_NEAR(t.app->cursor, under + 0.1, 1e-9);
    // If the pointer's position alone set the cursor, these extra frames would pull it back from
    // the stepped time.
    t.h.frames(2, t.body);
    EXPECT_NEAR(t.app->cursor, under + 0.1, 1e-9);

    // Plus zooms about the cursor from the next frame on; Ctrl+Z goes back.
    t.h.press_key(ui::Key::Plus);
    t.h.frames(2, t.body);
    // One zoom keeps 0.6 of the span, 10 s to 6 s. Only the width is checked, since the ends
    // depend on the cursor.
    EXPECT_NEAR(w.view_x[1] - w.view_x[0], 6.0, 1e-9);
    EXPECT_EQ(w.view_undo.size(), 1u);
    t.h.press_key(ui::Key::Z, ui::ModCtrl);
    t.h.frames(2, t.body);
    EXPECT_EQ(w.view_x, (Range2{0.0, 10.0}));
    EXPECT_EQ(w.view_redo.size(), 1u);
}

TEST(TimeGraphGui, TwoTimeWindowsShareOneRange) {
    App t;
    for (std::uint64_t id : {1u, 2u}) {
        PlotCurve c = new_plot_curve(id - 1, Rgba{0, 200, 0, 255});
        prepare_curve_data(c, *t.app->dataset);
        t.app->windows.push_back(new_plot_window(id, "w", {c}, YLayout{}));
    }
    t.app->windows[0].placement_request = PlacementRequest{{250, 40}, std::array<float, 2>{900, 300}};
    t.app->windows[1].placement_request = PlacementRequest{{250, 400}, std::array<float, 2>{900, 300}};
    t.h.frames(2, t.body);
    // Set on the second window alone; it must reach the first window and the app's shared range
    // within two frames.
    t.app->windows[1].imposed_range = Range2{2.0, 4.0};
    t.h.frames(2, t.body);
    EXPECT_EQ(t.app->windows[0].view_x, (Range2{2.0, 4.0}));
    EXPECT_EQ(t.app->windows[1].view_x, (Range2{2.0, 4.0}));
    EXPECT_EQ(t.app->shared_x_range, (Range2{2.0, 4.0}));
}

TEST(TimeGraphGui, CompareModeDrawsTheSegmentsAndTheirReadOut) {
    App t;
    PlotCurve c = new_plot_curve(0, Rgba{255, 0, 0, 255});
    prepare_curve_data(c, *t.app->dataset);
    t.app->windows.push_back(new_plot_window(3, "w", {c}, YLayout{}));
    t.app->compare_mode = true;
    CompareSelection whole;
    // With the segment starting at 0, a cursor at 3 s reads the recording at 0 - 1 + 3 = 2 s,
    // where speed is 20.
    whole.offset = 1.0;
    whole.color = Rgba{0, 0, 255, 255};
    t.app->compare_selections = {whole};
    t.app->cursor = 3.0;
    t.h.frames(3, t.body);
    EXPECT_EQ(t.app->windows[0].view_x, (Range2{0.0, 10.0})) << "from 0 to the longest segment";
    EXPECT_TRUE(t.h.has_text_containing("speed — ")) << "overlay row";
    EXPECT_TRUE(t.h.has_text_containing("= 20.000")) << "value at start - offset + cursor = 2 s";
    // Overlay rows have a dash after the name and plain rows an equals sign, which tells them
    // apart here.
    EXPECT_FALSE(t.h.has_text_containing("speed = ")) << "no plain read-out row";
}

TEST(TimeGraphGui, SecondaryClickOpensTheMenuAndCtrlMTheMaxMinWindow) {
    App t;
    PlotCurve c = new_plot_curve(0, Rgba{255, 0, 0, 255});
    prepare_curve_data(c, *t.app->dataset);
    t.app->windows.push_back(new_plot_window(4, "w", {c}, YLayout{}));
    t.app->windows[0].placement_request = PlacementRequest{{300, 100}, std::array<float, 2>{800, 500}};
    t.h.frames(2, t.body);
    EXPECT_EQ(t.h.find("Cursor"), nullptr);
    t.h.move_mouse(ImVec2(690, 300));
    t.h.frame(t.body);
    t.h.move_mouse(ImVec2(700, 300));
    t.h.frame(t.body);
    ASSERT_GT(t.app->cursor, 0.5) << "the pointer is over the plot";
    t.h.press_mouse(1);
    t.h.frame(t.body);
    t.h.release_mouse(1);
    t.h.frames(2, t.body);
    EXPECT_NE(t.h.find("Cursor"), nullptr) << "the context menu is open";
    t.h.click_at(ImVec2(400, 500), t.body);  // a click outside closes it
    t.h.frame(t.body);
    EXPECT_EQ(t.h.find("Cursor"), nullptr);
    // So does Escape, and the view keeps its state.
    t.h.move_mouse(ImVec2(700, 300));
    t.h.press_mouse(1);
    t.h.frame(t.body);
    t.h.release_mouse(1);
    t.h.frames(2, t.body);
    // Without a menu open at this point, the check after Escape would pass without proving
    // anything.
    ASSERT_NE(t.h.find("Cursor"), nullptr);
    t.h.press_key(ui::Key::Escape);
    t.h.frames(2, t.body);
    EXPECT_EQ(t.h.find("Cursor"), nullptr) << "Escape closes the context menu";

    // Moves the pointer within the plot once the menu is gone, so the shortcut is pressed with the
    // pointer over it.
    t.h.move_mouse(ImVec2(710, 300));
    t.h.frame(t.body);
    t.h.press_key(ui::Key::M, ui::ModCtrl);
    t.h.frames(2, t.body);
    EXPECT_TRUE(t.app->windows[0].minmax_open);
}

}  // namespace
}  // namespace lum
