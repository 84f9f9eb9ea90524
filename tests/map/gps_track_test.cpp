/*
 * Small in-memory datasets are turned into GPS tracks and map views, and the results are checked
 * without any window or file. A dataset goes through build_gps_track, which filters and resamples
 * the channels; new_gps_map_state and refresh_map_track wrap the same kind of track in a view.
 * Positions appear in two orders, longitude first in points and home, latitude first in lat_lon,
 * so several checks use unequal values that would expose a swap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "map/map_state.h"

namespace lum {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Leaving time out puts the values on the dataset's shared axis; passing a vector gives the
// channel its own axis.
Channel channel(std::string name, std::vector<double> values, std::optional<std::vector<double>> time = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.time = std::move(time);
    return c;
}

Dataset shared_axis(std::vector<double> time, std::vector<Channel> channels) {
    Dataset ds;
    ds.time = std::move(time);
    ds.channels = std::move(channels);
    return ds;
}

TEST(GpsTrack, DropsInvalidFixesAndKeepsBothOrders) {
    struct Case {
        const char* what;
        double lat, lon;
        bool kept;
    };
    // The limits are inclusive: 90 and ±180 stay, 91 and -180.5 go. Only the exact pair (0, 0) is
    // rejected, so a zero latitude with longitude 12.5 stays.
    const Case cases[] = {
        {"an ordinary fix", 45.0, 4.0, true},
        {"exactly (0, 0)", 0.0, 0.0, false},
        {"on the equator", 0.0, 12.5, true},
        {"latitude 91", 91.0, 4.0, false},
        {"latitude 90", 90.0, 4.0, true},
        {"latitude -90", -90.0, 4.0, true},
        {"longitude -180.5", 45.0, -180.5, false},
        {"longitude -180", 45.0, -180.0, true},
        {"longitude 180", 45.0, 180.0, true},
        {"NaN latitude", kNaN, 4.0, false},
        {"infinite longitude", 45.0, INFINITY, false},
    };
    for (const Case& c : cases) {
        const Dataset ds = shared_axis({2.0}, {channel("gps_lat", {c.lat}), channel("gps_lng", {c.lon})});
        const GpsTrack t = build_gps_track(ds, "gps_lat", "gps_lng");
        // points, lat_lon and times run in parallel, one entry per kept fix. The size checks are
        // fatal because index 0 is read below.
        ASSERT_EQ(t.points.size(), c.kept ? 1u : 0u) << c.what;
        ASSERT_EQ(t.lat_lon.size(), t.points.size()) << c.what;
        ASSERT_EQ(t.times.size(), t.points.size()) << c.what;
        if (!c.kept) {
            // With no fix kept the bounds stay inverted, minimum at +infinity and maximum at
            // -infinity, so they cannot pass for a real area.
            EXPECT_EQ(t.lat_min, INFINITY) << c.what;
            EXPECT_EQ(t.lon_max, -INFINITY) << c.what;
            continue;
        }
        EXPECT_EQ(t.points[0], (LonLat{c.lon, c.lat})) << c.what;
        EXPECT_EQ(t.lat_lon[0], (LatLon{c.lat, c.lon})) << c.what;
        EXPECT_EQ(t.times[0], 2.0) << c.what;
        // Mercator y grows without limit towards latitude ±90, so a kept pole needs a bounded
        // world position.
        EXPECT_TRUE(std::isfinite(t.world[0][0]) && std::isfinite(t.world[0][1])) << c.what << ": a pole draws at the edge";
    }
}

TEST(GpsTrack, ResamplesLongitudeAndValidityOntoTheLatitudeAxis) {
    // Latitude at 4 Hz on its own axis, longitude at 2 Hz from 0.5 s, validity at 1 Hz.
    Dataset ds = shared_axis({0, 1, 2}, {});
    ds.channels.push_back(channel("gps_lat", {45.0, 45.1, 45.2, 45.3, 45.4}, std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));
    ds.channels.push_back(channel("gps_lng", {4.0, 4.2}, std::vector<double>{0.5, 1.0}));
    ds.channels.push_back(channel("gps_valid", {1.0, 0.0, 0.0}));  // shared axis: 1 at 0 s, 0 at 1 s
    // At 1.0 s the longitude is a usable 4.2, but validity has reached 0, so that fix drops too
    // and only the one at 0.5 s remains.
    const GpsTrack t = build_gps_track(ds, "gps_lat", "gps_lng");
    // Before 0.5 s the longitude is NaN; validity falls from 1 to 0 over the second: 0.75 at 0.25 s,
    // 0.5 at 0.5 s (valid), 0.25 at 0.75 s (dropped).
    ASSERT_EQ(t.points.size(), 1u);
    EXPECT_DOUBLE_EQ(t.times[0], 0.5);
    EXPECT_DOUBLE_EQ(t.points[0][0], 4.0);
    EXPECT_DOUBLE_EQ(t.points[0][1], 45.2);
}

TEST(GpsTrack, ValidityNaNDropsAndCalibrationApplies) {
    Dataset ds = shared_axis({0, 1, 2}, {channel("gps_lat", {450, 451, 452}), channel("gps_lng", {4, 4, 4}),
                                         channel("B:gps_valid", {1, kNaN, 1})});
    // Raw latitudes are ten times too large: 450 becomes 45.0. The range check must see calibrated
    // values, otherwise all three would be dropped as beyond 90.
    ds.channels[0].cal = ChannelCal{0.1, 0.0, "deg"};
    const GpsTrack t = build_gps_track(ds, "gps_lat", "gps_lng");
    ASSERT_EQ(t.points.size(), 2u) << "the merged source's validity channel is found by its suffix";
    // Index 1 is the third sample, 452 scaled to 45.2, because the NaN validity removed the middle
    // one.
    EXPECT_DOUBLE_EQ(t.lat_lon[1][0], 45.2);
    EXPECT_DOUBLE_EQ(t.lat_min, 45.0);
    EXPECT_DOUBLE_EQ(t.lat_max, 45.2);
}

TEST(GpsMapState, ConstructorsRefreshAndMergedNames) {
    const Dataset merged = shared_axis({0, 1}, {channel("A:gps_lat", {45.0, 45.2}), channel("A:gps_lng", {4.0, 4.4})});
    MapView m = new_gps_map_state(merged, 7);
    EXPECT_EQ(m.lat_channel, "A:gps_lat");
    EXPECT_EQ(m.lon_channel, "A:gps_lng");
    EXPECT_EQ(m.id, 7u);
    ASSERT_EQ(m.track.points.size(), 2u);
    // Home is longitude first and lies midway between the two fixes: 4.2 between 4.0 and 4.4, 45.1
    // between 45.0 and 45.2.
    EXPECT_DOUBLE_EQ(m.home[0], 4.2);
    EXPECT_DOUBLE_EQ(m.home[1], 45.1);
    EXPECT_TRUE(m.open);
    EXPECT_FALSE(m.fitted || m.follow || m.satellite || m.placing_gate || m.maximize_requested);
    EXPECT_EQ(m.memory.zoom, 16.0);
    EXPECT_FALSE(m.memory.centre);

    // Without a matching channel the view falls back to the unprefixed name and a home of (0, 0).
    const MapView none = new_gps_map_state(shared_axis({0}, {channel("speed", {1})}), 1);
    EXPECT_EQ(none.lat_channel, "gps_lat");
    EXPECT_TRUE(none.track.points.empty());
    EXPECT_EQ(none.home, (LonLat{0.0, 0.0}));

    // Names that now find nothing: an empty track, home kept, a fit asked for.
    m.fitted = true;
    m.follow = true;
    refresh_map_track(m, shared_axis({0}, {channel("speed", {1})}));
    EXPECT_TRUE(m.track.points.empty());
    EXPECT_DOUBLE_EQ(m.home[0], 4.2);
    EXPECT_FALSE(m.fitted);
    EXPECT_TRUE(m.follow) << "flags stay";
}

TEST(GpsMapState, MiniTrackDecimation) {
    struct Case {
        std::size_t fixes, drawn;
    };
    // The counts match a whole-number stride of fixes / 400, at least 1. 1000 fixes give a stride
    // of 2 and 500 drawn, so 400 is no hard cap; 399 are all drawn.
    for (const Case c : {Case{1000, 500}, Case{399, 399}, Case{800, 400}, Case{1, 1}}) {
        GpsTrack t;
        t.lat_lon.assign(c.fixes, LatLon{45.0, 4.0});
        EXPECT_EQ(mini_track_fixes(t).size(), c.drawn) << c.fixes;
    }
}

}  // namespace
}  // namespace lum
