/*
 * Hand-built tracks and views drive the per-frame map logic: cursor lookup, heading, fitting,
 * highlighting and gate placement. Lookups return an empty optional when there is nothing to show,
 * while fitting and gate clicks change the MapView passed in. The view's flags carry state from
 * one call to the next, so the order of calls within those tests matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "map/map_frame.h"

namespace lum {
namespace {

// Each fix lies 0.001° east of the previous one, so comparing positions also identifies the index.
// Bounds are left untouched; bounds() sets them where a test needs them.
GpsTrack track_at(std::vector<double> times) {
    GpsTrack t;
    for (std::size_t i = 0; i < times.size(); ++i) {
        t.points.push_back({4.0 + 0.001 * double(i), 45.0});
        t.lat_lon.push_back({45.0, 4.0 + 0.001 * double(i)});
    }
    t.times = std::move(times);
    return t;
}

TEST(MapFrame, CursorFixTiesGoToTheEarlierFix) {
    const GpsTrack t = track_at({1.0, 2.0, 3.0});
    struct Case {
        double cursor;
        std::size_t index;
    };
    // A cursor at 1.5 is equally far from 1.0 and 2.0 and picks index 0, while 1.51 picks index 1.
    // Cursors outside the track clamp to its first or last fix.
    for (const Case c : {Case{-5, 0}, Case{1.0, 0}, Case{1.5, 0}, Case{1.51, 1}, Case{2.5, 1}, Case{9, 2}}) {
        const auto p = cursor_position(t, c.cursor);
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, t.points[c.index]) << c.cursor;
    }
    EXPECT_FALSE(cursor_position(GpsTrack{}, 1.0));
    EXPECT_EQ(*cursor_position(track_at({4.0}), 100.0), track_at({4.0}).points[0]) << "one fix: always that fix";
}

TEST(MapFrame, HeadingFromFusedYaw) {
    Dataset ds;
    ds.time = {0, 1, 2};
    Channel yaw;
    yaw.name = "fused_yaw";
    // Two values against three times leave 2.0 s without a sample. The heading at 0.2 s must come
    // from the 90° sample alone, since interpolating towards the NaN would give NaN.
    yaw.values = {90.0, NAN};
    ds.channels.push_back(yaw);
    ASSERT_TRUE(map_heading(ds, 0.2));
    EXPECT_NEAR(*map_heading(ds, 0.2), std::numbers::pi / 2, 1e-12);
    EXPECT_FALSE(map_heading(ds, 1.0)) << "a non-finite value";
    EXPECT_FALSE(map_heading(ds, 2.0)) << "beyond the channel's values";
    ds.time = {0};
    EXPECT_FALSE(map_heading(ds, 0.0)) << "fewer than two shared times";
    ds.channels[0].name = "yaw";
    // The full axis is restored so that only the channel name can explain the missing heading.
    ds.time = {0, 1, 2};
    EXPECT_FALSE(map_heading(ds, 0.0));
}

// The bounds are set independently of the points, which stay near longitude 4. Any fixes value
// other than 1 gives two fixes.
GpsTrack bounds(double lat0, double lat1, double lon0, double lon1, std::size_t fixes = 2) {
    GpsTrack t = track_at(fixes == 1 ? std::vector<double>{0.0} : std::vector<double>{0.0, 1.0});
    t.lat_min = lat0, t.lat_max = lat1, t.lon_min = lon0, t.lon_max = lon1;
    return t;
}

TEST(MapFrame, FitZoom) {
    struct Case {
        const char* what;
        GpsTrack track;
        double w, h, zoom;
    };
    // On a 256-pixel tile scale, zoom 15.545 spreads 0.01° of longitude over 340 of the 400
    // points, or 85 %. The latitude span, stretched by 1/cos 45°, takes about 240 of 300, or 80 %,
    // so width decides. A zero span has no finite fit and ends at 18; a span of 359.8° would need
    // roughly 0.4 and ends at 2.
    const Case cases[] = {
        {"width-limited", bounds(45.0, 45.005, 0.0, 0.01), 400, 300, 15.545},
        {"one fix", bounds(45.0, 45.0, 4.0, 4.0, 1), 400, 300, 18.0},
        {"across the 180° meridian", bounds(-10.0, 10.0, -179.9, 179.9), 400, 300, 2.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(fit_zoom(c.track, c.w, c.h), c.zoom, 1e-3) << c.what;
}

TEST(MapFrame, FitWaitsForAUsableAreaThenFollowKeepsTheZoom) {
    MapView m;
    m.track = bounds(45.0, 45.005, 0.0, 0.01);
    fit_map(m, 1.0, 1.0);
    EXPECT_FALSE(m.fitted) << "a 1-point area: tried again later";
    fit_map(m, 400, 300);
    EXPECT_TRUE(m.fitted);
    ASSERT_TRUE(m.memory.centre);
    // The centre is longitude first and is the midpoint of the bounds in degrees, not of the
    // points.
    EXPECT_DOUBLE_EQ((*m.memory.centre)[0], 0.005);
    EXPECT_DOUBLE_EQ((*m.memory.centre)[1], 45.0025);
    EXPECT_NEAR(m.memory.zoom, 15.545, 1e-3);

    MapView empty;
    fit_map(empty, 400, 300);
    EXPECT_TRUE(empty.fitted);
    EXPECT_FALSE(empty.memory.centre) << "an empty track only counts as fitted";
}

TEST(MapFrame, HighlightRange) {
    std::vector<double> times;
    for (int i = 0; i <= 1000; ++i) times.push_back(double(i) * 0.1);  // 0 … 100 s
    const GpsTrack t = track_at(times);
    EXPECT_FALSE(highlight_range(t, std::nullopt));
    EXPECT_FALSE(highlight_range(t, Range2{0.4, 100.0})) << "0.4 % after the start: the whole track";
    // The result is a half-open index pair: the fix at exactly 1.0 s is included as index 10, and
    // 1001 is one past the last fix. A range end beyond the track is accepted.
    const auto one = highlight_range(t, Range2{1.0, 200.0});
    ASSERT_TRUE(one) << "1 % after the start";
    EXPECT_EQ(one->first, 10u);
    EXPECT_EQ(one->second, 1001u);
    EXPECT_FALSE(highlight_range(t, Range2{50.01, 50.15})) << "one fix in the range";
    // The fixes at 50.0 s and 50.1 s fall inside, indices 500 and 501, so the end is 502. Two
    // fixes are enough for a highlight.
    EXPECT_EQ(highlight_range(t, Range2{49.95, 50.15}), std::make_pair(std::size_t{500}, std::size_t{502}));
    EXPECT_FALSE(highlight_range(track_at({5.0}), Range2{0.0, 1.0})) << "one fix";
}

TEST(MapFrame, GatePlacementClicksAndEscape) {
    MapView m;
    take_gate_click(m, {45.0, 4.0});
    EXPECT_FALSE(m.gate_first) << "clicks count only during a placement";
    cancel_gate_placement(m);
    EXPECT_FALSE(m.placing_gate);

    // A placement begins with placing_gate. The first click is held in gate_first, and cancelling
    // discards it along with the flag.
    m.placing_gate = true;
    take_gate_click(m, {45.0, 4.0});
    EXPECT_EQ(m.gate_first, (LatLon{45.0, 4.0}));
    cancel_gate_placement(m);
    EXPECT_FALSE(m.placing_gate);
    EXPECT_FALSE(m.gate_first);

    m.placing_gate = true;
    take_gate_click(m, {45.0, 4.0});
    // The second click completes the pair in click order and ends the placement, leaving the
    // result in gate_captured.
    take_gate_click(m, {45.1, 4.1});
    ASSERT_TRUE(m.gate_captured);
    EXPECT_EQ(m.gate_captured->a, (LatLon{45.0, 4.0}));
    EXPECT_EQ(m.gate_captured->b, (LatLon{45.1, 4.1}));
    EXPECT_FALSE(m.placing_gate);
    EXPECT_FALSE(m.gate_first);
}

}  // namespace
}  // namespace lum
