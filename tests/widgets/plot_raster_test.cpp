#include "widgets/plot_raster.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/run_pieces.h"
#include "platform/gui_harness.h"
#include "support/thread_watch.h"
#include "support/window_host.h"
#include "widgets/plot.h"

namespace lum {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int covered(const RasterCoverage& c, int threshold = 128) {
    int n = 0;
    for (std::uint8_t a : c.alpha) n += a >= threshold;
    return n;
}

// Rows of column x with coverage of at least `threshold`.
std::vector<int> rows_at(const RasterCoverage& c, int x, int threshold = 128) {
    std::vector<int> out;
    for (int y = 0; y < c.height; ++y)
        if (c.at(x, y) >= threshold) out.push_back(y);
    return out;
}

// A dense series along X at one height, and a plot with no axes or grid that keeps its Y range.
std::pair<std::vector<double>, std::vector<double>> flat_dense_series(std::size_t n) {
    std::vector<double> x(n), y(n, 0.5);
    for (std::size_t i = 0; i < n; ++i) x[i] = double(i) / double(n);
    return {x, y};
}

PlotConfig bare_config() {
    PlotConfig cfg;
    cfg.show_x_axis = cfg.show_y_axis = cfg.grid = false;
    cfg.auto_fit_y = false;
    return cfg;
}

TEST(PlotRaster, LinesJoinFinitePairsAndClipFarOnes) {
    RasterStyle thin;
    thin.line_width = 1.2f;
    // Pixel centres: y = 5.5 is row 5. A NaN pair in the middle is skipped, the line joins over it.
    const std::vector<double> x{0.5, 3.0, 10.0, 19.5}, y{5.5, kNaN, 5.5, 5.5};
    const RasterCoverage c = raster_series(x, y, {}, 20, 10, thin);
    for (int px = 0; px < 20; ++px) EXPECT_EQ(rows_at(c, px), std::vector<int>{5}) << px;
    EXPECT_EQ(covered(c), 20);

    // Thicker lines are three pixels across.
    RasterStyle thick = thin;
    thick.line_width = 2.6f;
    EXPECT_EQ(rows_at(raster_series(x, y, {}, 20, 10, thick), 10), (std::vector<int>{4, 5, 6}));

    // A pair far outside: the segment towards it is clipped, its direction kept; infinities are skipped.
    const std::vector<double> fx{0.5, 1e300, -std::numeric_limits<double>::infinity()}, fy{0.5, 1e300, 2.0};
    const RasterCoverage d = raster_series(fx, fy, {}, 10, 10, thin);
    for (int k = 0; k < 10; ++k) EXPECT_GT(d.at(k, k), 100) << k;

    // A diagonal shares its coverage between the two rows around it.
    const std::vector<double> dx{0.5, 10.5}, dy{0.5, 5.5};
    const RasterCoverage e = raster_series(dx, dy, {}, 12, 8, thin);
    EXPECT_EQ(e.at(2, 1), 255);
    EXPECT_GT(e.at(3, 1), 60);
    EXPECT_GT(e.at(3, 2), 60);
}

// A long series painted in pieces by several threads, or a slice at a time across calls, gives the
// serial image: runs of pairs on one pixel across a piece's start, NaN gaps, far jumps, a wide
// line and markers included.
TEST(PlotRaster, ThreadsAndSlicesPaintTheSameImageAsOne) {
    const std::size_t n = 2'300'000;
    std::vector<double> x(n), y(n);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = std::sin(double(i) * 1e-5) * 100.0 + double(seed >> 28);
        y[i] = (i / 1000) % 7 == 0 ? 5.0 : std::cos(double(i) * 3e-6) * 60.0 + double(seed >> 29);
        if (i % 99'991 == 0) y[i] = std::numeric_limits<double>::quiet_NaN();
        if (i % 300'007 == 0) x[i] = 1e12;
    }
    const RasterMapping map{2.0, 300.0, -2.5, 200.0};
    for (float width : {1.0f, 3.0f}) {
        RasterStyle style;
        style.line_width = width;
        const RasterCoverage one = raster_series(x, y, map, 640, 400, style, 1);
        for (unsigned threads : {2u, 5u}) {
            const RasterCoverage many = raster_series(x, y, map, 640, 400, style, threads);
            EXPECT_EQ(many.alpha, one.alpha) << width << " " << threads;
        }
    }
    for (bool markers : {false, true}) {
        RasterStyle style;
        style.line_width = 3.0f;
        style.markers = markers;
        const RasterCoverage one = raster_series(x, y, map, 640, 400, style, 1);
        RasterJob job(map, 640, 400, style);
        int calls = 0;
        while (!job.advance(x, y, 333'333)) ++calls;
        EXPECT_EQ(calls, 6) << markers;
        EXPECT_EQ(job.painted(), n);
        EXPECT_EQ(job.finish().alpha, one.alpha) << markers;
    }
}

// A long series is painted on the shared workers, started once for the program, and on the
// caller, not on threads started for every image.
TEST(PlotRaster, ALongSeriesStartsNoThreadsOfItsOwn) {
    const std::size_t n = 4'000'000;
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = double(i) * 1e-4;
        y[i] = std::sin(double(i) * 1e-3) * 150.0 + 200.0;
    }
    const RasterMapping map{1.5, 0.0, 1.0, 0.0};
    RasterStyle style;
    const RasterCoverage one = raster_series(x, y, map, 640, 400, style, 1);
    run_pieces(16, [](std::size_t) {});  // the shared workers are up
    const std::size_t before = test::process_threads();
    RasterCoverage many;
    const std::size_t most = test::most_threads_while([&] { many = raster_series(x, y, map, 640, 400, style); });
    EXPECT_LE(most, before);
    EXPECT_EQ(many.alpha, one.alpha);
}

TEST(PlotRaster, MarkersStampEachPixelOnceInTheirShape) {
    using Offsets = std::vector<std::array<int, 2>>;
    struct Case {
        PlotMarker shape;
        bool filled;
        Offsets painted, empty;  // from the centre pixel, radius 8
    };
    const Case cases[] = {
        {PlotMarker::Circle, true, {{0, 0}, {4, 4}}, {{7, 7}, {0, 10}}},
        {PlotMarker::Circle, false, {{8, 0}, {0, 8}}, {{0, 0}, {4, 4}}},
        {PlotMarker::Square, true, {{0, 0}, {7, 7}}, {{0, 10}}},
        {PlotMarker::Square, false, {{8, 0}, {8, 8}}, {{0, 0}, {4, 4}}},
        {PlotMarker::Diamond, true, {{0, 0}, {3, 3}}, {{6, 6}}},
        {PlotMarker::Plus, true, {{0, 0}, {6, 0}, {0, 6}}, {{3, 3}}},
        {PlotMarker::Cross, false, {{0, 0}, {4, 4}}, {{6, 0}}},
        {PlotMarker::Asterisk, true, {{6, 0}, {4, 4}}, {{3, 7}}},
    };
    for (const Case& k : cases) {
        RasterStyle s;
        s.markers = true;
        s.marker = k.shape;
        s.marker_filled = k.filled;
        s.marker_radius = 8.0f;
        // A thousand pairs on one pixel make one mark; an X value without its Y none.
        const std::vector<double> x(1000, 15.5), y(999, 15.5);
        const RasterCoverage c = raster_series(x, y, {}, 31, 31, s);
        for (const auto& o : k.painted) EXPECT_GT(c.at(15 + o[0], 15 + o[1]), 128) << int(k.shape) << k.filled << o[0] << o[1];
        for (const auto& o : k.empty) EXPECT_EQ(c.at(15 + o[0], 15 + o[1]), 0) << int(k.shape) << k.filled << o[0] << o[1];
    }
    // Markers whose centres lie just outside still show their part inside.
    RasterStyle s;
    s.markers = true;
    s.marker_radius = 3.0f;
    const std::vector<double> x{-1.5}, y{5.5};
    EXPECT_GT(raster_series(x, y, {}, 10, 10, s).at(0, 5), 128);
}

TEST(PlotRaster, RgbaKeepsTheColourAndScalesItsOpacity) {
    RasterCoverage c{2, 1, {255, 0}};
    const std::vector<std::uint8_t> px = raster_rgba(c, IM_COL32(10, 20, 30, 128));
    EXPECT_EQ(px, (std::vector<std::uint8_t>{10, 20, 30, 128, 10, 20, 30, 0}));
}

// The widget keeps a dense series' image while nothing it shows changes.
TEST(PlotRaster, TheWidgetKeepsTheImageWhileViewSizeStyleAndDataHold) {
    reset_plot_memory();
    test::GuiHarness h(800, 600);
    const auto [x, y] = flat_dense_series(50000);
    const PlotConfig cfg = bare_config();
    std::uint64_t key = 1;
    ImU32 colour = IM_COL32(255, 0, 0, 255);
    const ImVec2 size(400, 200);
    PlotResponse resp;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        resp = show_plot("p", size, cfg, [&](PlotFrame& f) {
            DenseSeries s;
            s.x = x;
            s.y = y;
            s.data_key = key;
            s.style.color = colour;
            EXPECT_TRUE(f.dense_series(s));
        });
        ImGui::End();
    };
    h.frames(3, body);
    const platform::CountingTextures& t = h.textures();
    EXPECT_EQ(t.created(), 1);
    EXPECT_EQ(t.replaced(), 0);
    ASSERT_EQ(h.last().shapes.size(), 1u);
    const PaintShape& img = h.last().shapes[0];
    EXPECT_EQ(img.kind, PaintShape::Kind::Image);
    const platform::CountingTextures::Entry* e = t.find(img.texture);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, int(resp.transform.frame_width()));
    EXPECT_EQ(e->height, int(resp.transform.frame_height()));
    // y = 0.5 of 0 … 1 lies on the middle row, in the series' colour.
    const std::size_t mid = std::size_t(e->height / 2) * std::size_t(e->width) * 4u + 40u * 4u;
    EXPECT_EQ(e->rgba[mid], 255);
    EXPECT_GT(e->rgba[mid + 3] + e->rgba[mid + 3 - std::size_t(e->width) * 4u], 200);
    EXPECT_EQ(e->rgba[3], 0);

    // Under the pointer the image with a margin is prepared, as bands of rows; once it exists,
    // each of data, style and view rebuilds the images in the textures already made.
    auto width = [&] {
        const auto b = test::image_bounds(h.last());
        return b ? (*b)[2] - (*b)[0] : 0.0f;
    };
    auto until_margin = [&] {
        for (int i = 0; i < 400 && width() < 1.5f * size.x; ++i) h.frame(body);
        return width() >= 1.5f * size.x;
    };
    h.move_mouse(ImVec2(100, 100));
    ASSERT_TRUE(until_margin());
    const int made = t.created(), painted = t.replaced();
    key = 2;
    h.frame(body);
    colour = IM_COL32(0, 255, 0, 255);
    h.frame(body);
    ASSERT_TRUE(until_margin());
    h.press_mouse(0);
    h.frame(body);
    h.move_mouse(ImVec2(160, 100));
    h.frames(2, body);
    h.release_mouse(0);
    h.frame(body);
    EXPECT_EQ(t.created(), made);
    EXPECT_GE(t.replaced(), painted + 3);
    const int after_drag = t.replaced();
    h.frames(3, body);
    EXPECT_EQ(t.replaced(), after_drag);
    reset_plot_memory();
    EXPECT_EQ(t.live(), 0u);
}

// A margin image (here along X) of many megabytes reaches the screen a band of rows at a time over several
// frames, the still image shown whole meanwhile; the bands tile it and carry its rows.
TEST(PlotRaster, ALargeMarginImageArrivesInBandsThatTileIt) {
    reset_plot_memory();
    test::GuiHarness h(1400, 900);
    const auto [x, y] = flat_dense_series(400000);
    const PlotConfig cfg = bare_config();
    const ImVec2 size(1200, 800);
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1400, 900));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        show_plot("p", size, cfg, [&](PlotFrame& f) {
            DenseSeries s;
            s.x = x;
            s.y = y;
            s.data_key = 1;
            s.style.color = IM_COL32(255, 0, 0, 255);
            f.dense_series(s);
        });
        ImGui::End();
    };
    h.frames(2, body);
    h.move_mouse(ImVec2(600, 400));
    const platform::CountingTextures& t = h.textures();
    int frames = 0;
    std::vector<const PaintShape*> bands;
    for (; frames < 400; ++frames) {
        h.frame(body);
        bands.clear();
        for (const PaintShape& s : h.last().shapes)
            if (s.kind == PaintShape::Kind::Image) bands.push_back(&s);
        ASSERT_FALSE(bands.empty());
        if (bands.size() > 1) break;
        EXPECT_NEAR(bands[0]->points[1][0] - bands[0]->points[0][0], size.x, 1.0f);
    }
    ASSERT_GT(bands.size(), 1u);
    EXPECT_GT(frames, 1) << "a margin image of this size is not uploaded within one frame";
    float top = bands[0]->points[0][1];
    for (const PaintShape* b : bands) {
        EXPECT_FLOAT_EQ(b->points[0][1], top);
        top = b->points[1][1];
        EXPECT_FLOAT_EQ(b->points[0][0], bands[0]->points[0][0]);
        EXPECT_FLOAT_EQ(b->points[1][0], bands[0]->points[1][0]);
        const platform::CountingTextures::Entry* e = t.find(b->texture);
        ASSERT_NE(e, nullptr);
        EXPECT_LE(e->rgba.size(), std::size_t(1) << 18);
        // The line y = 0.5 lies in the band over the plot's middle row, and in that band only.
        const float mid = 400.0f;
        bool ink = false;
        for (int r = 0; r < e->height; ++r) ink = ink || e->rgba[(std::size_t(r) * std::size_t(e->width) + 1500u) * 4u + 3u] > 100;
        EXPECT_EQ(ink, b->points[0][1] <= mid + 1.0f && b->points[1][1] >= mid - 1.0f) << b->points[0][1];
    }
    EXPECT_NEAR(bands.back()->points[1][1] - bands[0]->points[0][1], size.y, 2.0f);
    EXPECT_NEAR(bands[0]->points[1][0] - bands[0]->points[0][0], 2.0f * size.x, 2.0f);
    reset_plot_memory();
}

}  // namespace
}  // namespace lum
