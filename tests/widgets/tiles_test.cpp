#include "widgets/tiles.h"

#include <gtest/gtest.h>

namespace lum {
namespace {

TEST(TileGrid, ShapeIsCeilSqrtColumnsFilledRowByRow) {
    struct Case {
        std::size_t n, cols, rows;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2},
                          {9, 3, 3}, {10, 4, 3}, {17, 5, 4}};
    for (const Case& c : cases) {
        TileGridShape s = tile_grid_shape(c.n);
        EXPECT_EQ(s.cols, c.cols) << c.n;
        EXPECT_EQ(s.rows, c.rows) << c.n;
        EXPECT_EQ(default_tile_shares(c.n).size(), c.cols + c.rows) << c.n;
    }
}

TEST(TileGrid, CellsFillTheAreaWithGapsBetween) {
    // Four windows and a map in 300 x 206: three columns of 96 and two rows of 100 with gaps of 6.
    std::vector<TileRect> cells = tile_cells(5, default_tile_shares(5), {0, 0, 300, 206});
    ASSERT_EQ(cells.size(), 5u);
    const TileRect expected[] = {{0, 0, 96, 100}, {102, 0, 198, 100}, {204, 0, 300, 100},
                                 {0, 106, 96, 206}, {102, 106, 198, 206}};
    for (std::size_t k = 0; k < 5; ++k)
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(cells[k][i], expected[k][i], 1e-3) << k << "," << i;

    // One tile fills everything; wrong-length or broken shares fall back to equal ones.
    EXPECT_EQ(tile_cells(1, {}, {10, 20, 110, 220})[0], (TileRect{10, 20, 110, 220}));
    std::vector<TileRect> broken = tile_cells(2, {0.0f, 1.0f, 1.0f}, {0, 0, 206, 50});
    EXPECT_NEAR(broken[0][2], 100.0f, 1e-3);
    EXPECT_NEAR(broken[1][0], 106.0f, 1e-3);
    // Unnormalised shares are read as proportions.
    std::vector<TileRect> uneven = tile_cells(2, {3.0f, 1.0f, 5.0f}, {0, 0, 206, 50});
    EXPECT_NEAR(uneven[0][2], 150.0f, 1e-3);
}

TEST(TileGrid, SplitterDragMovesOneBoundaryAndKeepsMinimumSizes) {
    struct Case {
        const char* what;
        bool columns;
        std::size_t index;
        float delta;
        bool changed;
        float first_width;  // of the tile before the splitter, after the drag
    };
    // Four tiles in 206 x 206: 2 x 2 of 100 each.
    const Case cases[] = {
        {"column right by 30", true, 0, 30.0f, true, 130.0f},
        {"column clamps at the neighbour's minimum", true, 0, 500.0f, true, 160.0f},
        {"column clamps at its own minimum", true, 0, -500.0f, true, 40.0f},
        {"row up by 20", false, 0, -20.0f, true, 80.0f},
        {"no splitter after the last column", true, 1, 10.0f, false, 100.0f},
        {"zero delta", true, 0, 0.0f, false, 100.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> shares = default_tile_shares(4);
        TileRect area{0, 0, 206, 206};
        EXPECT_EQ(drag_tile_splitter(4, shares, c.columns, c.index, c.delta, area), c.changed) << c.what;
        std::vector<TileRect> cells = tile_cells(4, shares, area);
        float w = c.columns ? cells[0][2] - cells[0][0] : cells[0][3] - cells[0][1];
        EXPECT_NEAR(w, c.first_width, 1e-3) << c.what;
        // The other axis never moves.
        float other = c.columns ? cells[0][3] - cells[0][1] : cells[0][2] - cells[0][0];
        EXPECT_NEAR(other, 100.0f, 1e-3) << c.what;
        // The grid still ends at the area's edge.
        EXPECT_NEAR(cells[3][2], 206.0f, 1e-3) << c.what;
        EXPECT_NEAR(cells[3][3], 206.0f, 1e-3) << c.what;
    }
}

}  // namespace
}  // namespace lum
