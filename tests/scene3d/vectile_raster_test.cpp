#include "scene3d/vectile_raster.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace lum {
namespace {

GroundRaster blank(std::size_t w, std::size_t h) {
    GroundRaster r;
    r.width = w;
    r.height = h;
    r.bytes.assign(w * h * 4, 0);
    for (std::size_t i = 3; i < r.bytes.size(); i += 4) r.bytes[i] = 77;
    return r;
}

bool painted(const GroundRaster& r, std::size_t x, std::size_t y) { return r.bytes[(y * r.width + x) * 4] == 200; }

// The painted pixels as rows of '#' and '.'.
std::vector<std::string> picture(const GroundRaster& r) {
    std::vector<std::string> rows(r.height, std::string(r.width, '.'));
    for (std::size_t y = 0; y < r.height; ++y)
        for (std::size_t x = 0; x < r.width; ++x)
            if (painted(r, x, y)) rows[y][x] = '#';
    return rows;
}

std::size_t count(const GroundRaster& r) {
    std::size_t n = 0;
    for (std::size_t y = 0; y < r.height; ++y)
        for (std::size_t x = 0; x < r.width; ++x) n += painted(r, x, y);
    return n;
}

RasterRing rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

constexpr Rgb kInk{200, 10, 20};

TEST(GroundRasterFill, RowsThroughPixelCentresAndSpansTouchingPixels) {
    GroundRaster r = blank(32, 32);
    const RasterRing sq = rect(10.2f, 10.2f, 20.7f, 12.0f);
    fill_polygon(r, std::span(&sq, 1), kInk);
    for (std::size_t y = 0; y < 32; ++y)
        for (std::size_t x = 0; x < 32; ++x)
            EXPECT_EQ(painted(r, x, y), (y == 10 || y == 11) && x >= 10 && x <= 20) << x << "," << y;
    // Alpha is never written, green and blue are.
    EXPECT_EQ(r.bytes[(10 * 32 + 10) * 4 + 3], 77);
    EXPECT_EQ(r.bytes[(10 * 32 + 10) * 4 + 1], 10);
}

TEST(GroundRasterFill, EvenOddHolesOverlapsAndEdges) {
    GroundRaster r = blank(8, 6);
    const std::vector<RasterRing> hole = {rect(0, 0, 6, 5), rect(2, 1, 4, 3)};
    fill_polygon(r, hole, kInk);
    EXPECT_EQ(picture(r), (std::vector<std::string>{"######..", "##..##..", "##..##..", "######..", "######..",
                                                    "........"}));

    GroundRaster o = blank(8, 2);
    const std::vector<RasterRing> overlap = {rect(0, 0, 5, 1), rect(3, 0, 8, 1)};
    fill_polygon(o, overlap, kInk);
    EXPECT_EQ(picture(o)[0], "###..###");

    struct Case {
        const char* what;
        RasterRing ring;
        std::size_t expected;
    };
    const Case cases[] = {
        {"left of the raster", rect(-9, 0, -1, 6), 0},
        {"above, crossing the top edge", rect(0, -4, 2, 1), 2},
        {"beyond the bottom", rect(0, 4, 1, 60), 2},
        {"beyond the right", rect(6, 0, 90, 1), 2},
        {"two points", {{0, 0}, {8, 6}}, 0},
        {"infinite", {{0, -INFINITY}, {4, 2}, {0, 2}}, 0},
    };
    for (const Case& c : cases) {
        GroundRaster t = blank(8, 6);
        fill_polygon(t, std::span(&c.ring, 1), kInk);
        EXPECT_EQ(count(t), c.expected) << c.what;
    }
    // Edges with a NaN end do not cross: the two edges at the NaN corner are left out, so the
    // square's left edge stands alone on rows 0 … 3 and pairs with nothing.
    GroundRaster n = blank(8, 6);
    const RasterRing nan_corner = {{0, 0}, {4, 0}, {NAN, 2}, {4, 4}, {0, 4}};
    fill_polygon(n, std::span(&nan_corner, 1), kInk);
    EXPECT_EQ(count(n), 0u);
}

TEST(GroundRasterFill, EmptyRasterDrawsNothing) {
    // Row 0 of a raster without rows would lie outside its bytes.
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{0, 0}, {5, 0}, {0, 5}}) {
        GroundRaster r = blank(w, h);
        const RasterRing sq = rect(-5, -5, 5, 5);
        fill_polygon(r, std::span(&sq, 1), kInk);
        const RasterPoint line[] = {{0, 0}, {4, 4}};
        stroke_polyline(r, line, 6.0f, kInk);
        EXPECT_TRUE(r.bytes.empty());
    }
}

TEST(GroundRasterStroke, WidthsJoinsAndDegenerateSegments) {
    struct Case {
        float width;
        std::vector<RasterPoint> points;
        std::size_t column_rows;  // painted rows of column 10 for a horizontal line at y = 10.5
        bool octagon_at_end;
    };
    const Case cases[] = {
        {1.0f, {{2, 10.5f}, {18, 10.5f}}, 1, false},  // h = 0.6: the band 9.9 … 11.1 holds one centre
        {2.0f, {{2, 10.5f}, {18, 10.5f}}, 2, false},  // 9.5 … 11.5: centres 9.5 and 10.5
        {3.0f, {{2, 10.5f}, {18, 10.5f}}, 3, true},
    };
    for (const Case& c : cases) {
        GroundRaster r = blank(24, 24);
        stroke_polyline(r, c.points, c.width, kInk);
        std::size_t rows = 0;
        for (std::size_t y = 0; y < 24; ++y) rows += painted(r, 10, y);
        EXPECT_EQ(rows, c.column_rows) << c.width;
        EXPECT_EQ(painted(r, 19, 10), c.octagon_at_end) << c.width;  // the join reaches 1.5 px past the end
    }
    GroundRaster one = blank(16, 16);
    const RasterPoint p[] = {{8, 8}};
    stroke_polyline(one, p, 4.0f, kInk);
    // An octagon of radius 2 around (8, 8): the centres 6.5 … 9.5 of rows and columns.
    for (std::size_t y = 4; y < 12; ++y)
        EXPECT_EQ(picture(one)[y].substr(4, 8), y >= 6 && y <= 9 ? "..####.." : "........") << y;
    GroundRaster thin = blank(16, 16);
    stroke_polyline(thin, p, 2.0f, kInk);
    EXPECT_EQ(count(thin), 0u);
    GroundRaster same = blank(16, 16);
    const RasterPoint twice[] = {{4, 4}, {4, 4}};
    stroke_polyline(same, twice, 2.0f, kInk);
    EXPECT_EQ(count(same), 0u);
}

}  // namespace
}  // namespace lum
