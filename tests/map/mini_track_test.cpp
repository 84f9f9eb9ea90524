#include "map/mini_track.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lum {
namespace {

Dataset track(std::size_t n, bool with_gap = false) {
    Dataset ds;
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * double(i) / double(n);
        lat.values.push_back(60.0 + 0.01 * std::sin(a));  // at 60° north a degree of longitude is half as long
        lng.values.push_back(10.0 + 0.02 * std::cos(a));
        ds.time.push_back(double(i));
    }
    if (with_gap) lat.values[1] = NAN;
    ds.channels = {lat, lng};
    return ds;
}

TEST(MiniTrack, FitsInsideTheInsetRectangleWithOneScale) {
    MapView map;
    const std::array<float, 4> rect{100, 50, 300, 250};
    const auto pts = mini_track_points(map, track(200), rect);
    ASSERT_EQ(pts.size(), 200u);
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (const auto& p : pts) x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]), y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
    EXPECT_GE(x0, 108.0f - 1e-3f);
    EXPECT_LE(x1, 292.0f + 1e-3f);
    EXPECT_GE(y0, 58.0f - 1e-3f);
    EXPECT_LE(y1, 242.0f + 1e-3f);
    // The loop is as wide as high on the ground, so also on screen; centred in the rectangle.
    EXPECT_NEAR(x1 - x0, y1 - y0, 0.5f);
    EXPECT_NEAR((x0 + x1) * 0.5f, 200.0f, 0.5f);
    EXPECT_NEAR((y0 + y1) * 0.5f, 150.0f, 0.5f);
    // North up: the first point (east of centre, mid latitude) then the northern side has smaller y.
    EXPECT_LT(pts[50][1], pts[0][1]);
}

TEST(MiniTrack, DecimatesSkipsGapsAndNeedsBothChannels) {
    MapView map;
    const std::array<float, 4> rect{0, 0, 100, 100};
    EXPECT_LE(mini_track_points(map, track(100000), rect).size(), 401u);
    EXPECT_EQ(mini_track_points(map, track(50, true), rect).size(), 49u);
    map.lng_channel = "lon";
    EXPECT_TRUE(mini_track_points(map, track(50), rect).empty());
    MapView one;
    EXPECT_TRUE(mini_track_points(one, track(1), rect).empty());
}

}  // namespace
}  // namespace lum
