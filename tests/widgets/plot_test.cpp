/*
 * Checks the plot's range, tick and polyline functions with worked numbers, then runs show_plot in
 * an ImGui context without a real window. The PlotWidget fixture owns that context. Its tests set
 * the pointer with mouse(), run one frame() and read the PlotResponse of each plot. A plot's range
 * outlives the frame, so a gesture is spread over several calls: hover, press, move, release. For
 * the same reason the remembered state is cleared around each test.
 */
#include "widgets/plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lum {
namespace {

constexpr double kPlotNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PlotGeometry, TransformRoundTripsAndFlipsY) {
    // The frame is 200 px wide for 10 units, so 20 px per unit: x = 15 lands at 100 + 5 × 20 =
    // 200, and pixel 250 reads back as 10 + 150 / 20 = 17.5.
    PlotTransform tf;
    tf.left = 100;
    tf.right = 300;
    tf.top = 50;
    tf.bottom = 150;
    tf.x = {10, 20};
    tf.y = {-1, 1};
    EXPECT_FLOAT_EQ(tf.to_screen_x(10), 100);
    EXPECT_FLOAT_EQ(tf.to_screen_x(15), 200);
    EXPECT_FLOAT_EQ(tf.to_screen_y(-1), 150);  // the bottom of the frame is the low end
    EXPECT_FLOAT_EQ(tf.to_screen_y(1), 50);
    EXPECT_DOUBLE_EQ(tf.to_plot_x(250), 17.5);
    EXPECT_DOUBLE_EQ(tf.to_plot_y(100), 0.0);
    // A degenerate range must not divide by zero.
    tf.x = {5, 5};
    EXPECT_TRUE(std::isfinite(tf.to_screen_x(5)));
}

TEST(PlotGeometry, TickSteps) {
    struct Case {
        double span;
        int count;
        double step;
        int decimals;
    };
    // The raw step span / count goes to a nearby 1, 2 or 5 times a power of ten: 3700 / 10 = 370
    // gives 500, 10 / 4 = 2.5 gives 2, 7200 / 8 = 900 gives 1000. Zero, negative and infinite
    // spans give step 0. Decimals stop at 6, even for 5e-10.
    const std::vector<Case> cases = {
        {0.37, 10, 0.05, 2}, {3700, 10, 500, 0}, {1.0, 10, 0.1, 1}, {10, 4, 2, 0},
        {7200, 8, 1000, 0},  {0.0003, 3, 0.0001, 4}, {1e-9, 2, 5e-10, 6}, {0, 5, 0, 0},
        {-1, 5, 0, 0},       {std::numeric_limits<double>::infinity(), 5, 0, 0},
    };
    for (const auto& c : cases) {
        const double step = nice_tick_step(c.span, c.count);
        // The tolerance scales with the step, so a wanted step of 0 must be met exactly.
        EXPECT_NEAR(step, c.step, c.step * 1e-9) << c.span << "/" << c.count;
        EXPECT_EQ(tick_decimals(step), c.decimals) << c.span;
    }
}

TEST(PlotGeometry, TickValuesAndLabels) {
    const auto v = tick_values({0, 0.37}, 0.05);
    ASSERT_EQ(v.size(), 8u);  // 0 … 0.35
    EXPECT_NEAR(v.back(), 0.35, 1e-12);
    // The top end is included despite rounding of the multiple.
    EXPECT_EQ(tick_values({0.1, 0.3}, 0.1).size(), 3u);
    // Uncapped, this range would ask for a billion values.
    EXPECT_EQ(tick_values({0, 1e9}, 1.0, 64).size(), 64u);  // capped
    EXPECT_TRUE(tick_values({1, 0}, 0.1).empty());
    EXPECT_TRUE(tick_values({0, kPlotNaN}, 0.1).empty());

    // Ticks are multiples of the step, not offsets from the low end, so the first one is -0.4 and
    // not -0.5.
    const auto t = axis_ticks({-0.5, 0.5}, 500, 100);  // about 5 ticks: step 0.2
    std::vector<std::string> labels;
    for (const auto& k : t) labels.push_back(k.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"-0.4", "-0.2", "0.0", "0.2", "0.4"}));
}

TEST(PlotGeometry, ZoomPanClamp) {
    // Zoom keeps the centre in place and scales both sides.
    EXPECT_EQ(zoom_range({0, 10}, 5, 0.5), (PlotRange{2.5, 7.5}));
    // Each end moves to centre + (end − centre) × factor. An end that is itself the centre stays
    // put, and the other goes to 0 + 10 × 2 = 20.
    EXPECT_EQ(zoom_range({0, 10}, 0, 2), (PlotRange{0, 20}));
    // Dragging the content right by a quarter of the frame shows earlier times.
    EXPECT_EQ(pan_range({0, 8}, 50, 200), (PlotRange{-2, 6}));
    // A frame without width gives no scale for the drag, so the range comes back unchanged.
    EXPECT_EQ(pan_range({0, 8}, 50, 0), (PlotRange{0, 8}));

    struct Case {
        std::string name;
        PlotRange r, limits, want;
    };
    // A range narrower than the limits keeps its width and is only shifted: {8, 12} is 4 wide and
    // becomes {6, 10}. One as wide as the limits or wider is replaced by them, which also covers
    // limits of zero width.
    const std::vector<Case> cases = {
        {"inside stays", {2, 4}, {0, 10}, {2, 4}},
        {"wider becomes limits", {-5, 20}, {0, 10}, {0, 10}},
        {"equal width becomes limits", {1, 11}, {0, 10}, {0, 10}},
        {"before start is moved, not shrunk", {-3, 1}, {0, 10}, {0, 4}},
        {"after end is moved left", {8, 12}, {0, 10}, {6, 10}},
        {"zero-width limits", {3, 4}, {5, 5}, {5, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(clamp_range(c.r, c.limits), c.want) << c.name;
}

TEST(PlotGeometry, FitAndPolylineRuns) {
    const std::vector<std::array<double, 2>> pts = {{0, 1}, {1, kPlotNaN}, {2, 3}, {3, 5}, {4, kPlotNaN}};
    const auto fit = fit_points_y(pts, 0.05);
    ASSERT_TRUE(fit);
    // The finite values span 1 to 5, and 5 % of that span is added at each end: 1 − 0.2 and 5 +
    // 0.2.
    EXPECT_DOUBLE_EQ(fit->lo, 0.8);
    EXPECT_DOUBLE_EQ(fit->hi, 5.2);
    // A flat series has no span to take a margin from, so it gets half a unit on each side.
    EXPECT_EQ(*fit_points_y(std::vector<std::array<double, 2>>{{0, 2}, {1, 2}}, 0.05), (PlotRange{1.5, 2.5}));
    EXPECT_FALSE(fit_points_y(std::vector<std::array<double, 2>>{{0, kPlotNaN}}, 0.05));

    PlotTransform tf;
    tf.right = 4;
    tf.bottom = 10;
    tf.x = {0, 4};
    tf.y = {0, 10};
    const auto runs = plot_polyline_runs(pts, tf);
    ASSERT_EQ(runs.size(), 2u);  // NaN breaks the line
    // A lone point between gaps still forms a run, while the NaN at the end adds no empty one.
    EXPECT_EQ(runs[0].size(), 1u);
    EXPECT_EQ(runs[1].size(), 2u);
    // The point (3, 5) sits at half the height, so the flipped axis also gives 5.
    EXPECT_FLOAT_EQ(runs[1][1].y, 5.0f);
}

// ---- the widget in a headless GUI frame ----------------------------------------------------------

class PlotWidget : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000, 800);
        io.DeltaTime = 1.0f / 60.0f;
        // Without a file name ImGui neither loads nor saves window settings, so runs can't affect
        // each other.
        io.IniFilename = nullptr;
        unsigned char* px;
        int w, h;
        // Asking for the pixels builds the font atlas, which NewFrame needs and no render backend
        // does here.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        reset_plot_memory();
        frame({});  // the host window exists from the second frame on, as hovering needs
    }
    void TearDown() override {
        reset_plot_memory();
        ImGui::DestroyContext(ctx_);
    }

    // One frame with plots stacked in one window; returns their responses.
    std::vector<PlotResponse> frame(const std::vector<PlotConfig>& cfgs,
                                    const std::function<void(std::size_t, PlotFrame&)>& contents = {}) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 800));
        // NoMove matters for the drag tests: otherwise a left drag could move the host window too.
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        std::vector<PlotResponse> out;
        for (std::size_t i = 0; i < cfgs.size(); ++i) {
            // Plot i covers x 0 to 500 and y from 300 × i to 300 × i + 200. Pointer positions in
            // the tests rely on this layout.
            ImGui::SetCursorScreenPos(ImVec2(0, 300.0f * i));
            out.push_back(show_plot(("p" + std::to_string(i)).c_str(), ImVec2(500, 200), cfgs[i],
                                    [&](PlotFrame& f) {
                                        if (contents) contents(i, f);
                                    }));
        }
        ImGui::End();
        ImGui::Render();
        // A wheel notch counts for one frame, whereas position and buttons hold until the next
        // mouse() call.
        ImGui::GetIO().MouseWheel = 0;
        return out;
    }
    // Takes effect in the next frame(). Buttons left out are released.
    void mouse(float x, float y, bool left = false, bool right = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
    }
    // With both axes hidden the plot frame fills the full 500 px, so a range of {0, 10} has 50 px
    // per unit.
    static PlotConfig bare(PlotRange x) {
        PlotConfig c;
        c.show_x_axis = false;
        c.show_y_axis = false;
        c.initial_x = x;
        return c;
    }

    ImGuiContext* ctx_ = nullptr;
};

TEST_F(PlotWidget, DragPansWheelZoomsAboutPointer) {
    const auto cfg = bare({0, 10});
    mouse(250, 100);
    auto r = frame({cfg});
    EXPECT_TRUE(r[0].hovered);
    EXPECT_EQ(r[0].transform.x, (PlotRange{0, 10}));

    // Wheel up by one notch over x = 5 zooms in about 5.
    ImGui::GetIO().MouseWheel = 1;
    r = frame({cfg});
    // One notch scales by e^(−0.1), about 0.905, which turns {0, 10} into roughly {0.476, 9.524}.
    const double k = std::exp(-0.1);
    EXPECT_NEAR(r[0].transform.x.lo, 5 - 5 * k, 1e-9);
    EXPECT_NEAR(r[0].transform.x.hi, 5 + 5 * k, 1e-9);
    EXPECT_TRUE(r[0].x_changed);

    // Press, then move 100 px right (a fifth of the frame): the content follows the pointer.
    const PlotRange before = frame({cfg})[0].transform.x;
    // The press needs its own frame at the old position, so that the later move is measured from
    // there.
    mouse(250, 100, true);
    frame({cfg});
    mouse(350, 100, true);
    r = frame({cfg});
    EXPECT_TRUE(r[0].dragging[0]);
    EXPECT_NEAR(r[0].transform.x.lo, before.lo - before.width() / 5, 1e-9);
    mouse(350, 100, false);
    r = frame({cfg});
    EXPECT_TRUE(r[0].drag_ended[0]);
    EXPECT_FALSE(r[0].clicked[0]);
}

TEST_F(PlotWidget, ClickWithoutMoveIsAClickNotADrag) {
    const auto cfg = bare({0, 10});
    mouse(100, 100);
    frame({cfg});
    mouse(100, 100, false, true);
    frame({cfg});
    // One pixel of travel is still below the drag threshold, so the release counts as a click.
    mouse(101, 100, false, false);
    const auto r = frame({cfg});
    EXPECT_TRUE(r[0].clicked[1]);
    EXPECT_FALSE(r[0].drag_ended[1]);
    EXPECT_EQ(r[0].transform.x, (PlotRange{0, 10}));
}

TEST_F(PlotWidget, BoxZoomNeedsMoreThanEightPixels) {
    auto cfg = bare({0, 10});
    struct Case {
        float to_x;
        PlotRange want;
    };
    for (const Case& c : {Case{108, {0, 10}}, Case{200, {2, 4}}}) {
        // Without the reset the second case would start from the range the first one left behind.
        reset_plot_memory();
        mouse(100, 50);
        frame({cfg});
        mouse(100, 50, false, true);
        frame({cfg});
        // At 50 px per unit, pixels 100 to 200 select {2, 4}. A move to 108 is exactly 8 px wide
        // and leaves the range alone, although the drag itself still ends.
        mouse(c.to_x, 150, false, true);
        auto r = frame({cfg});
        mouse(c.to_x, 150, false, false);
        r = frame({cfg});
        EXPECT_TRUE(r[0].drag_ended[1]);
        EXPECT_NEAR(r[0].transform.x.lo, c.want.lo, 1e-9) << c.to_x;
        EXPECT_NEAR(r[0].transform.x.hi, c.want.hi, 1e-9) << c.to_x;
    }
}

TEST_F(PlotWidget, LinkedPlotsShareXAndShowEachOthersPointer) {
    auto a = bare({0, 10});
    a.link_x = "g";
    a.link_pointer = "ptr";
    auto b = a;
    auto c = bare({0, 10});  // not linked
    std::vector<std::optional<double>> pointer(3);
    // Runs inside the contents callback, as pointer_x() belongs to the PlotFrame being drawn.
    auto record = [&](std::size_t i, PlotFrame& f) { pointer[i] = f.pointer_x(); };

    mouse(250, 100);  // over the first plot
    frame({a, b, c}, record);
    EXPECT_NEAR(*pointer[0], 5, 1e-9);
    EXPECT_FALSE(pointer[1]);  // only the hovered plot reports a pointer of its own

    // Pan the first plot: the second follows within the same frame, the unlinked one does not.
    mouse(250, 100, true);
    frame({a, b, c});
    mouse(300, 100, true);
    const auto r = frame({a, b, c});
    EXPECT_NEAR(r[0].transform.x.lo, -1, 1e-9);
    EXPECT_EQ(r[1].transform.x, r[0].transform.x);
    EXPECT_EQ(r[2].transform.x, (PlotRange{0, 10}));

    // A contents callback that sets the bounds of the second plot moves the group.
    mouse(900, 700, false);
    // The first plot is already drawn when the second sets the bounds, so the group is checked one
    // frame later. The pointer is parked off all plots.
    frame({a, b, c}, [](std::size_t i, PlotFrame& f) {
        if (i == 1) f.set_x_bounds({3, 4});
    });
    const auto r2 = frame({a, b, c});
    EXPECT_EQ(r2[0].transform.x, (PlotRange{3, 4}));
}

TEST_F(PlotWidget, YFitsItemsUnlessContentsSetIt) {
    auto cfg = bare({0, 10});
    const std::vector<std::array<double, 2>> pts = {{0, -2}, {5, 8}, {10, kPlotNaN}};
    auto r = frame({cfg}, [&](std::size_t, PlotFrame& f) { f.line(pts, IM_COL32_WHITE, 1); });
    // The finite values −2 to 8 span 10, so the margin is 0.5 at each end.
    EXPECT_NEAR(r[0].transform.y.lo, -2.5, 1e-9);
    EXPECT_NEAR(r[0].transform.y.hi, 8.5, 1e-9);
    r = frame({cfg}, [&](std::size_t, PlotFrame& f) {
        f.line(pts, IM_COL32_WHITE, 1);
        // Explicit bounds win over the fit within the same frame, even with a line present.
        f.set_y_bounds({0, 1});
    });
    EXPECT_EQ(r[0].transform.y, (PlotRange{0, 1}));
    // Nonsense bounds from the contents are refused; the previous ones stay.
    r = frame({cfg}, [&](std::size_t, PlotFrame& f) {
        // One range holds a NaN and the other has no width. No line is drawn here either, so the y
        // range kept is the one from the frame before.
        f.set_x_bounds({kPlotNaN, 1});
        f.set_y_bounds({2, 2});
    });
    EXPECT_EQ(r[0].transform.x, (PlotRange{0, 10}));
    EXPECT_EQ(r[0].transform.y, (PlotRange{0, 1}));
}

}  // namespace
}  // namespace lum
