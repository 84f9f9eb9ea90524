/*
 * Checks the map projection both ways between geographic, world and screen positions, then the
 * choice of tiles and of their zoom level for a view.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "map/web_mercator.h"

namespace lum {
namespace {

TEST(WebMercator, ProjectsAndComesBack) {
    MercatorView v;
    v.rect = {10, 20, 410, 320};
    v.centre = mercator_world({4.0, 45.0});
    v.zoom = 15.3;
    // The centre of the view must land in the middle of the rectangle: (10 + 410) / 2 = 210 and
    // (20 + 320) / 2 = 170.
    const auto c = v.to_screen({4.0, 45.0});
    EXPECT_NEAR(c[0], 210, 1e-9);
    EXPECT_NEAR(c[1], 170, 1e-9);
    const auto p = v.to_lon_lat(v.to_screen({4.01, 45.002}));
    EXPECT_NEAR(p[0], 4.01, 1e-9);
    EXPECT_NEAR(p[1], 45.002, 1e-9);
    EXPECT_NEAR(mercator_world({0, 0})[1], 0.5, 1e-12);
    EXPECT_NEAR(mercator_world({0, 90})[1], 0.0, 1e-9) << "the pole at the world's edge";
}

TEST(WebMercator, VisibleTilesWrapColumnsAndKeepRowsInTheWorld) {
    MercatorView v;
    v.rect = {0, 0, 600, 600};
    v.zoom = 1.0;  // the world is 512 points wide
    v.centre = {0.0, 0.1};  // on the antimeridian, near the top
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    for (const VisibleTile& t : visible_tiles(v, 1)) {
        // At level 1 the world is 2 × 2 tiles, so columns wrap into 0 and 1, while rows beyond the
        // top are left out.
        EXPECT_GE(t.key.x, 0);
        EXPECT_LT(t.key.x, 2);
        EXPECT_GE(t.key.y, 0);
        EXPECT_LT(t.key.y, 2);
        EXPECT_DOUBLE_EQ(t.screen[2] - t.screen[0], 256.0);
        seen.insert({t.key.x, t.key.y});
    }
    EXPECT_EQ(seen.size(), 4u) << "both columns on both sides of the antimeridian";
    // The zoom is rounded to the nearest level, held to 19 at most, and NaN falls back to 0.
    EXPECT_EQ(tile_zoom_for(15.545), 16);
    EXPECT_EQ(tile_zoom_for(25.0), 19);
    EXPECT_EQ(tile_zoom_for(NAN), 0);
}

}  // namespace
}  // namespace lum
