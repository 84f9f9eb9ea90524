// Curves as the renderer gets them: the draw list of a real frame is rasterised here (pixel
// centres, vertex alpha interpolated) to see which pixels a curve actually paints. Then the
// widget's wheel switches, marker and dashed items, automatic bounds and readout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/gui_harness.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr ImU32 kCurve = IM_COL32(40, 200, 120, 255);
constexpr float kLeft = 20, kTop = 30, kWidth = 1000, kHeight = 400;

// Opacity painted in kCurve's colour per pixel of a w × h screen.
struct Coverage {
    int w, h;
    std::vector<float> alpha;
    float at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0.0f : alpha[std::size_t(y) * w + x]; }
};

Coverage rasterise_curve(const ImDrawData& dd, int w, int h) {
    Coverage cov{w, h, std::vector<float>(std::size_t(w) * h, 0.0f)};
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    auto same_rgb = [](ImU32 c) { return (c & 0x00FFFFFF) == (kCurve & 0x00FFFFFF); };
    for (int l = 0; l < dd.CmdListsCount; ++l) {
        const ImDrawList* dl = dd.CmdLists[l];
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            if (cmd.UserCallback) continue;
            for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                const ImDrawVert* v[3];
                for (int k = 0; k < 3; ++k) v[k] = &dl->VtxBuffer[int(cmd.VtxOffset + dl->IdxBuffer[int(cmd.IdxOffset + e + k)])];
                bool mine = true;
                for (const ImDrawVert* q : v) mine = mine && same_rgb(q->col) && q->uv.x == white.x && q->uv.y == white.y;
                if (!mine) continue;  // text glyphs share the colour but not the white texel
                const float area = (v[1]->pos.x - v[0]->pos.x) * (v[2]->pos.y - v[0]->pos.y) -
                                   (v[2]->pos.x - v[0]->pos.x) * (v[1]->pos.y - v[0]->pos.y);
                if (area == 0.0f) continue;
                const int x0 = std::max(int(std::floor(std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x, cmd.ClipRect.z}))), int(cmd.ClipRect.x));
                const int x1 = std::min(int(std::ceil(std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}))), int(cmd.ClipRect.z));
                const int y0 = std::max(int(std::floor(std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}))), int(cmd.ClipRect.y));
                const int y1 = std::min(int(std::ceil(std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}))), int(cmd.ClipRect.w));
                for (int y = std::max(y0, 0); y < std::min(y1, h); ++y) {
                    for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
                        const float px = x + 0.5f, py = y + 0.5f;
                        auto edge = [&](const ImVec2& a, const ImVec2& b) {
                            return ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) / area;
                        };
                        const float b0 = edge(v[1]->pos, v[2]->pos), b1 = edge(v[2]->pos, v[0]->pos);
                        const float b2 = 1.0f - b0 - b1;
                        if (b0 < 0 || b1 < 0 || b2 < 0) continue;
                        const float a = (b0 * float(v[0]->col >> 24) + b1 * float(v[1]->col >> 24) +
                                         b2 * float(v[2]->col >> 24)) / 255.0f;
                        float& c = cov.alpha[std::size_t(y) * w + x];
                        c = 1.0f - (1.0f - c) * (1.0f - a);
                    }
                }
            }
        }
    }
    return cov;
}

// One plot of kWidth × kHeight points at (kLeft, kTop), without axes, drawing `points` in kCurve.
struct Host {
    test::GuiHarness h{1100, 500};
    PlotTransform tf;

    void draw(const std::vector<std::array<double, 2>>& points, PlotRange x, PlotRange y) {
        h.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(kLeft - 8, kTop - 8));
            ImGui::SetNextWindowSize(ImVec2(kWidth + 16, kHeight + 16));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            PlotConfig cfg;
            cfg.show_x_axis = cfg.show_y_axis = cfg.grid = false;
            cfg.auto_fit_y = false;
            ImGui::SetCursorScreenPos(ImVec2(kLeft, kTop));
            tf = show_plot("curve", ImVec2(kWidth, kHeight), cfg, [&](PlotFrame& f) {
                     f.set_x_bounds(x);
                     f.set_y_bounds(y);
                     f.line(points, kCurve, 1.2f);
                 }).transform;
            ImGui::End();
        });
    }
};

// A noisy engine speed at 1 kHz over 20 minutes.
Dataset noisy_run() {
    Dataset ds;
    ds.source = "/logs/noisy.csv";
    Channel rpm;
    rpm.name = "rpm";
    const std::size_t n = 1'200'000;
    ds.time.resize(n);
    rpm.values.resize(n);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(i) / 1000.0;
        ds.time[i] = t;
        rpm.values[i] = 5000 + 2500 * std::sin(t / 40.0) + 400 * (double(seed >> 8) / double(1u << 24) - 0.5);
    }
    ds.channels.push_back(std::move(rpm));
    return ds;
}

TEST(PlotCurveDrawing, EveryColumnOfAZoomedOutCurveIsPaintedFromItsMinimumToItsMaximum) {
    const Dataset ds = noisy_run();
    PlotCurve curve = new_plot_curve(0, Rgba{40, 200, 120, 255});
    prepare_curve_data(curve, ds);
    const double t1 = ds.time.back();
    std::vector<std::array<double, 2>> points;
    {
        PointCacheRef cache = plot_point_cache(curve, ds, 0.0, t1, std::uint64_t(kWidth));
        points = cache->points;
    }
    ASSERT_GT(points.size(), 3000u) << "reduced to about four points a column";

    Host host;
    host.draw(points, {0.0, t1}, {curve.min, curve.max});
    const Coverage cov = rasterise_curve(*ImGui::GetDrawData(), 1100, 500);

    // The pixel span each screen column must show: from its lowest to its highest point.
    std::vector<float> lo(std::size_t(kWidth), 1e9f), hi(std::size_t(kWidth), -1e9f);
    for (const auto& p : points) {
        const int c = int(std::floor(host.tf.to_screen_x(p[0]))) - int(kLeft);
        if (c < 0 || c >= int(kWidth)) continue;
        const float y = host.tf.to_screen_y(p[1]);
        lo[std::size_t(c)] = std::min(lo[std::size_t(c)], y);
        hi[std::size_t(c)] = std::max(hi[std::size_t(c)], y);
    }
    int columns = 0, short_columns = 0;
    for (int c = 1; c + 1 < int(kWidth); ++c) {  // the two edge columns are half clipped
        if (lo[std::size_t(c)] > hi[std::size_t(c)]) continue;
        ++columns;
        const int x = int(kLeft) + c;
        // The curve's extremes lie on the frame's edges, whose last pixel row is outside it.
        const int y0 = std::max(int(std::floor(lo[std::size_t(c)])), int(kTop));
        const int y1 = std::min(int(std::floor(hi[std::size_t(c)])), int(kTop + kHeight) - 1);
        int missing = 0;
        for (int y = y0; y <= y1; ++y) missing += cov.at(x, y) < 0.5f;
        short_columns += missing > 0;
        if (missing > 0)
            ADD_FAILURE() << "column " << c << ": " << missing << " of " << (y1 - y0 + 1) << " pixels from "
                          << lo[std::size_t(c)] << " to " << hi[std::size_t(c)];
    }
    EXPECT_GT(columns, 990);
    EXPECT_EQ(short_columns, 0) << "of " << columns << " columns";
}

TEST(PlotCurveDrawing, AZoomedInCurveIsTheSamePolylineAsBefore) {
    // Sparse points: the plot's vertices are those of the toolkit's anti-aliased polyline.
    std::vector<std::array<double, 2>> points;
    for (int i = 0; i <= 200; ++i) points.push_back({i * 0.05, std::sin(i * 0.3)});
    Host host;
    host.draw(points, {0.0, 10.0}, {-1.2, 1.2});
    host.draw(points, {0.0, 10.0}, {-1.2, 1.2});  // the second frame draws in settled bounds

    std::vector<ImVec2> drawn;
    const ImDrawData& dd = *ImGui::GetDrawData();
    for (int l = 0; l < dd.CmdListsCount; ++l)
        for (const ImDrawVert& v : dd.CmdLists[l]->VtxBuffer)
            if ((v.col & 0x00FFFFFF) == (kCurve & 0x00FFFFFF)) drawn.push_back(v.pos);

    ImDrawList ref(ImGui::GetDrawListSharedData());
    ref._ResetForNewFrame();
    ref.PushClipRectFullScreen();
    for (const auto& run : plot_polyline_runs(points, host.tf))
        ref.AddPolyline(run.data(), int(run.size()), kCurve, ImDrawFlags_None, 1.2f);
    ASSERT_EQ(drawn.size(), std::size_t(ref.VtxBuffer.Size));
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_FLOAT_EQ(drawn[i].x, ref.VtxBuffer[int(i)].pos.x) << i;
        EXPECT_FLOAT_EQ(drawn[i].y, ref.VtxBuffer[int(i)].pos.y) << i;
    }
}

TEST(PlotCurveDrawing, DenseRunsAreTimeOrderedAndMoreThanTwoPointsAColumn) {
    struct Case {
        std::vector<ImVec2> points;
        bool dense;
    };
    const Case cases[] = {
        {{{0, 0}, {0.2f, 5}, {0.4f, 1}, {0.6f, 4}, {1.1f, 2}, {1.3f, 3}, {1.6f, 0}}, true},
        {{{0, 0}, {1, 5}, {2, 1}, {3, 4}}, false},          // one point a column: a polyline
        {{{0, 0}, {0.5f, 1}, {0.2f, 2}, {0.6f, 3}}, false},  // x goes back (a loop): a polyline
        {{{0, 0}, {0.5f, 1}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_dense_run(c.points.data(), c.points.size()), c.dense);
}

// A bare plot of 500 × 200 points at (20, 20) in the headless harness, its config and items set by the test.
struct PlotHost {
    test::GuiHarness h{1000, 600};
    PlotConfig cfg;
    std::function<void(PlotFrame&)> contents;
    PlotResponse resp;

    PlotHost() {
        reset_plot_memory();
        cfg.show_x_axis = cfg.show_y_axis = cfg.grid = false;
        cfg.auto_fit_y = false;
        cfg.initial_x = {0.0, 10.0};
        cfg.initial_y = {0.0, 4.0};
    }
    ~PlotHost() { reset_plot_memory(); }
    void frame() {
        h.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            resp = show_plot("p", ImVec2(500, 200), cfg, [&](PlotFrame& f) {
                if (contents) contents(f);
            });
            ImGui::End();
        });
    }
};

TEST(PlotWidgetInput, TheWheelZoomsEachAxisItsSwitchAllowsAboutThePointer) {
    struct Case {
        bool x, y;
        float notches;
        ImVec2 pointer;
        PlotRange want_x, want_y;
    };
    // The pointer at (145, 70) is x = 2.5, y = 3 of the view (0 … 10) × (0 … 4); 50 points a
    // notch at 0.002 a point: one notch up scales the span by e^-0.1 about the pointer.
    const double k = std::exp(-0.1), half = std::exp(-0.05);
    const Case cases[] = {
        {false, false, 1.0f, {145, 70}, {0, 10}, {0, 4}},
        {true, false, 1.0f, {145, 70}, {2.5 - 2.5 * k, 2.5 + 7.5 * k}, {0, 4}},
        {false, true, 1.0f, {145, 70}, {0, 10}, {3 - 3 * k, 3 + 1 * k}},
        {true, true, 1.0f, {145, 70}, {2.5 - 2.5 * k, 2.5 + 7.5 * k}, {3 - 3 * k, 3 + 1 * k}},
        {true, true, -0.5f, {145, 70}, {2.5 - 2.5 / half, 2.5 + 7.5 / half}, {3 - 3 / half, 3 + 1 / half}},
        {true, true, 1.0f, {700, 400}, {0, 10}, {0, 4}},  // the pointer off the plot
    };
    for (const Case& c : cases) {
        PlotHost host;
        host.cfg.wheel_zoom = c.x;
        host.cfg.wheel_zoom_y = c.y;
        host.h.move_mouse(c.pointer);
        host.frame();
        host.frame();
        host.h.scroll_wheel(c.notches);
        host.frame();
        const std::string what = std::to_string(c.x) + std::to_string(c.y) + " " + std::to_string(c.notches);
        EXPECT_NEAR(host.resp.transform.x.lo, c.want_x.lo, 1e-6) << what;
        EXPECT_NEAR(host.resp.transform.x.hi, c.want_x.hi, 1e-6) << what;
        EXPECT_NEAR(host.resp.transform.y.lo, c.want_y.lo, 1e-6) << what;
        EXPECT_NEAR(host.resp.transform.y.hi, c.want_y.hi, 1e-6) << what;
        // The turn lasts one frame.
        const PlotTransform after = host.resp.transform;
        host.frame();
        EXPECT_EQ(host.resp.transform.x, after.x) << what;
        EXPECT_EQ(host.resp.transform.y, after.y) << what;
    }
}

TEST(PlotWidgetItems, MarkersOneAPixelInEachShape) {
    struct Case {
        PlotMarker shape;
        bool filled;
        PaintShape::Kind kind;
        std::size_t shapes_each;
    };
    const Case cases[] = {
        {PlotMarker::Circle, true, PaintShape::Kind::Disc, 1},
        {PlotMarker::Circle, false, PaintShape::Kind::Circle, 1},
        {PlotMarker::Diamond, true, PaintShape::Kind::FilledPath, 1},
        {PlotMarker::Diamond, false, PaintShape::Kind::Polyline, 1},
        {PlotMarker::Square, true, PaintShape::Kind::RectFilled, 1},
        {PlotMarker::Square, false, PaintShape::Kind::Rect, 1},
        {PlotMarker::Cross, true, PaintShape::Kind::Segment, 2},
        {PlotMarker::Plus, false, PaintShape::Kind::Segment, 2},
        {PlotMarker::Asterisk, true, PaintShape::Kind::Segment, 4},
    };
    // Three points, two of them on one pixel (0.001 apart on a 50-points-a-unit axis), one NaN, one
    // far outside the frame.
    const std::vector<std::array<double, 2>> pts = {{2, 1}, {2.001, 1}, {6, 3}, {NaN, 2}, {40, 2}};
    for (const Case& c : cases) {
        PlotHost host;
        host.contents = [&](PlotFrame& f) { f.markers(pts, c.shape, 3.0f, c.filled, IM_COL32(10, 20, 30, 255)); };
        host.frame();
        std::vector<const PaintShape*> drawn;
        for (const PaintShape& s : host.h.last().shapes)
            if (s.color == (Rgba{10, 20, 30, 255})) drawn.push_back(&s);
        ASSERT_EQ(drawn.size(), 2 * c.shapes_each) << int(c.shape) << c.filled;
        for (const PaintShape* s : drawn) EXPECT_EQ(s->kind, c.kind) << int(c.shape) << c.filled;
        if (c.kind == PaintShape::Kind::Disc) {
            // (2, 1) lands at x = 20 + 2 × 50, y = 220 − 1 × 50.
            EXPECT_FLOAT_EQ(drawn[0]->points[0][0], 120.0f);
            EXPECT_FLOAT_EQ(drawn[0]->points[0][1], 170.0f);
            EXPECT_FLOAT_EQ(drawn[0]->radius, 3.0f);
        }
    }
}

// Rules on one pixel row or column lie on one another: a frame draws the last solid and the last
// dashed one of each and none outside the frame, so that a million reference lines cost what a few do.
TEST(PlotWidgetItems, RulesOnOnePixelAreDrawnOnce) {
    auto vertices = [](std::size_t repeat) {
        PlotHost host;
        host.contents = [&](PlotFrame& f) {
            for (std::size_t i = 0; i < repeat; ++i) {
                f.hline(1.0, IM_COL32(1, 2, 3, 255), 1.0f, 6.0f);
                f.hline(0.999, IM_COL32(1, 2, 3, 255), 1.0f, 6.0f);  // the same pixel row
                f.hline(3.0, IM_COL32(4, 5, 6, 255), 2.0f);
                f.vline(4.0, IM_COL32(4, 5, 6, 255), 1.0f);
                f.hline(40.0, IM_COL32(4, 5, 6, 255), 1.0f);  // far above the frame
                f.vline(-3.0, IM_COL32(4, 5, 6, 255), 1.0f, 6.0f);
            }
        };
        host.frame();
        std::size_t n = 0;
        const ImDrawData& dd = *ImGui::GetDrawData();
        for (int l = 0; l < dd.CmdListsCount; ++l) n += std::size_t(dd.CmdLists[l]->VtxBuffer.Size);
        return n;
    };
    const std::size_t none = vertices(0), once = vertices(1);
    EXPECT_GT(once, none);
    EXPECT_EQ(vertices(2000), once);
}

TEST(PlotWidgetItems, DashedLinesAutomaticBoundsOnBothAxesAndTheHoverReadout) {
    PlotHost host;
    host.cfg.auto_fit_x = host.cfg.auto_fit_y = true;
    host.cfg.hover_text = [](double x, double y) { return "at " + std::to_string(int(std::lround(x))) + "," +
                                                          std::to_string(int(std::lround(y))); };
    const std::vector<std::array<double, 2>> line = {{-10, 0}, {10, 100}};
    bool set_x = false;
    host.contents = [&](PlotFrame& f) {
        f.dashed_line(line, IM_COL32(1, 2, 3, 255), 2.0f, 6.0f);
        f.markers(std::vector<std::array<double, 2>>{{30, 50}}, PlotMarker::Square, 2.0f, true, IM_COL32_WHITE);
        if (set_x) f.set_x_bounds({0, 1});
    };
    host.h.move_mouse(ImVec2(270, 120));  // the middle of the frame
    host.frame();
    host.frame();
    // Bounds span each item's fit: the line's with 5 % of its span beyond it, the lone marker's ±0.5.
    EXPECT_NEAR(host.resp.transform.x.lo, -11.0, 1e-9);
    EXPECT_NEAR(host.resp.transform.x.hi, 30.5, 1e-9);
    EXPECT_NEAR(host.resp.transform.y.lo, -5.0, 1e-9);
    EXPECT_NEAR(host.resp.transform.y.hi, 105.0, 1e-9);
    const PaintShape* dashed = nullptr;
    for (const PaintShape& s : host.h.last().shapes)
        if (s.color == (Rgba{1, 2, 3, 255})) dashed = &s;
    ASSERT_NE(dashed, nullptr);
    EXPECT_EQ(dashed->kind, PaintShape::Kind::Polyline);
    EXPECT_EQ(dashed->dash, (std::vector<float>{6.0f, 6.0f}));
    EXPECT_FLOAT_EQ(dashed->width, 2.0f);
    // The readout of the pointer's place: (9.75, 50) in the middle of the fitted view.
    EXPECT_TRUE(host.h.has_text("at 10,50"));
    // Contents that set X keep it, Y still fits.
    set_x = true;
    host.frame();
    EXPECT_EQ(host.resp.transform.x, (PlotRange{0, 1}));
    EXPECT_NEAR(host.resp.transform.y.lo, -5.0, 1e-9);
    // No readout off the frame.
    host.h.move_mouse(ImVec2(800, 500));
    host.frame();
    EXPECT_FALSE(host.h.has_text_containing("at "));
}

}  // namespace
}  // namespace lum
