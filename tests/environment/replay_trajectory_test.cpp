#include "environment/replay_trajectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "environment/georef.h"
#include "support/channel_builder.h"

namespace lum {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test::channel;

// Positions heading east along the equator-free latitude 45°, one sample a second.
Dataset eastward(std::size_t n, double metres_per_s) {
    Dataset ds;
    std::vector<double> lat, lon;
    for (std::size_t i = 0; i < n; ++i) {
        ds.time.push_back(double(i));
        const auto [la, lo] = local_to_latlon(metres_per_s * double(i), 0.0, 45.0, 7.0);
        lat.push_back(la);
        lon.push_back(lo);
    }
    ds.channels = {channel("gps_lat", lat), channel("gps_lng", lon)};
    return ds;
}

TEST(ReplayTrajectory, ChannelChoiceFollowsTheCandidateOrderAndExactNames) {
    Dataset ds;
    ds.channels = {channel("fused_lat", {}), channel("GPS_Lat", {}), channel("rtk:gps_rtk_lat", {}),
                   channel("gps_alt ", {})};
    EXPECT_EQ(first_present_channel(ds, kLatCandidates), "GPS_Lat");
    EXPECT_EQ(first_present_channel(ds, kLonCandidates), "");
    EXPECT_EQ(first_present_channel(ds, kAltCandidates), "");
}

TEST(ReplayTrajectory, KeysSaturateAndFollowTheLongestChannel) {
    struct Case { float smoothing; std::uint32_t ms; };
    const Case cases[] = {{0.5f, 500}, {0.0f, 0}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
                          {1e10f, 4294967295u}, {0.0019f, 1}};
    for (const Case& c : cases) EXPECT_EQ(smoothing_key_ms(c.smoothing), c.ms) << c.smoothing;

    Dataset ds;
    ds.time = {0, 1, 2};
    EXPECT_EQ(trajectory_size_signature(ds), 3u);
    ds.channels = {channel("a", {1, 2}), channel("b", {1, 2, 3, 4, 5}, std::vector<double>{0, 1, 2, 3, 4})};
    EXPECT_EQ(trajectory_size_signature(ds), 5u);
}

TEST(ReplayTrajectory, LongitudesOnTheirOwnAxisAreResampledAndSamplesOutsideSkipped) {
    Dataset ds = eastward(5, 10.0);
    // Same positions, but the longitude stands on an axis covering only t = 1 … 3.
    Channel& lon = ds.channels[1];
    lon.time = std::vector<double>{1, 2, 3};
    lon.values = {lon.values[1], lon.values[2], lon.values[3]};
    const TrajectoryBuild b = build_replay_trajectory(ds, "gps_lat", "gps_lng", "", 0.0f);
    ASSERT_EQ(b.raw_times, (std::vector<double>{1, 2, 3}));
    ASSERT_TRUE(b.scene_origin);
    EXPECT_NEAR(b.raw_points[0][0], 0.0, 1e-9);  // origin at the first accepted fix
    EXPECT_NEAR(b.raw_points[2][0], 20.0, 1e-6);
    EXPECT_NEAR(b.raw_points[2][1], 0.0, 1e-6);

    const TrajectoryBuild shared = build_replay_trajectory(eastward(5, 10.0), "gps_lat", "gps_lng", "", 0.0f);
    EXPECT_EQ(shared.raw_times.size(), 5u);
    EXPECT_NEAR(shared.raw_points[4][0], 40.0, 1e-6);
}

TEST(ReplayTrajectory, NullAndNonFiniteFixesAreSkipped) {
    Dataset ds;
    ds.time = {0, 1, 2, 3, 4};
    ds.channels = {channel("gps_lat", {0.0, kNaN, 0.0, 1.0, 1e-4}), channel("gps_lng", {0.0, 7.0, 1e-4, 7.0})};
    const TrajectoryBuild b = build_replay_trajectory(ds, "gps_lat", "gps_lng", "", 0.0f);
    EXPECT_EQ(b.raw_times, (std::vector<double>{2, 3}));  // (0, 0) dropped, lat 0 with a longitude kept
    ASSERT_TRUE(b.scene_origin);
    EXPECT_EQ(*b.scene_origin, (std::pair<double, double>{0.0, 1e-4}));
    EXPECT_FALSE(b.origin_alt);
}

TEST(ReplayTrajectory, VerticalZeroIsTheFirstFixThatHasAnAltitude) {
    struct Case {
        const char* name;
        std::vector<double> alt;
        std::optional<std::vector<double>> alt_time;
        std::optional<double> origin_alt;
        std::vector<double> z;
    };
    const Case cases[] = {
        {"same axis, first value missing", {kNaN, 250.0, 252.0, kNaN}, {}, 250.0, {0.0, 0.0, 2.0, 0.0}},
        // An altitude logged on its own axis starting later resamples to NaN on the first fixes.
        {"later-starting axis", {300.0, 301.0, 303.0}, std::vector<double>{1.0, 2.0, 3.0}, 300.0,
         {0.0, 0.0, 1.0, 3.0}},
        {"no altitude at all", {kNaN, kNaN}, {}, std::nullopt, {0.0, 0.0, 0.0, 0.0}},
        {"first fix has one", {100.0, 90.0, 80.0, 70.0}, {}, 100.0, {0.0, -10.0, -20.0, -30.0}},
    };
    for (const Case& c : cases) {
        Dataset ds = eastward(4, 10.0);
        ds.channels.push_back(channel("gps_alt", c.alt, c.alt_time));
        const TrajectoryBuild b = build_replay_trajectory(ds, "gps_lat", "gps_lng", "gps_alt", 0.0f);
        EXPECT_EQ(b.origin_alt, c.origin_alt) << c.name;
        ASSERT_EQ(b.raw_points.size(), c.z.size()) << c.name;
        for (std::size_t i = 0; i < c.z.size(); ++i) EXPECT_DOUBLE_EQ(b.raw_points[i][2], c.z[i]) << c.name << " " << i;
    }
}

TEST(ReplayTrajectory, NearDuplicatesAreDroppedBeforeAMovingAverage) {
    Dataset ds;
    ds.time = {0, 1, 1.5, 2, 3};
    std::vector<double> lat, lon;
    for (double east : {0.0, 10.0, 10.0005, 20.0, 30.0}) {
        const auto [la, lo] = local_to_latlon(east, 0.0, 45.0, 7.0);
        lat.push_back(la);
        lon.push_back(lo);
    }
    ds.channels = {channel("gps_lat", lat), channel("gps_lng", lon)};
    const TrajectoryBuild sharp = build_replay_trajectory(ds, "gps_lat", "gps_lng", "", 0.0f);
    EXPECT_EQ(sharp.raw_times.size(), 5u);
    EXPECT_EQ(sharp.smooth_times, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_NEAR(sharp.smooth_points[1][0], 10.0, 1e-6);

    // A 2 s window holds the neighbours at ±1 s (both ends included).
    const TrajectoryBuild smooth = build_replay_trajectory(ds, "gps_lat", "gps_lng", "", 2.0f);
    ASSERT_EQ(smooth.smooth_points.size(), 4u);
    EXPECT_NEAR(smooth.smooth_points[0][0], 5.0, 1e-6);
    EXPECT_NEAR(smooth.smooth_points[1][0], 10.0, 1e-6);
    EXPECT_NEAR(smooth.smooth_points[3][0], 25.0, 1e-6);
}

TEST(ReplayTrajectory, PositionWaitsAtTheEndsAndTakesTheEarlierPointOnEqualTimes) {
    const std::vector<double> times{0, 1, 1, 2};
    const std::vector<Vec3> points{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 2}};
    struct Case { double t; Vec3 p; };
    const Case cases[] = {{-5, {0, 0, 0}}, {0.25, {2.5, 0, 0}}, {1, {10, 0, 0}}, {1.5, {25, 0, 1}}, {9, {30, 0, 2}}};
    for (const Case& c : cases) {
        const auto p = trajectory_position_at(times, points, c.t);
        ASSERT_TRUE(p) << c.t;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR((*p)[k], c.p[k], 1e-12) << c.t;
    }
    EXPECT_FALSE(trajectory_position_at({}, {}, 0.0));
    EXPECT_FALSE(g_forces_at({}, {}, 0.0));

    const std::vector<double> one_t{4.0};
    const std::vector<Vec3> one_p{{1, 2, 3}};
    for (double t : {0.0, 4.0, 9.0}) {
        EXPECT_EQ(trajectory_position_at(one_t, one_p, t), (Vec3{1, 2, 3}));
        EXPECT_EQ(trajectory_heading_at(one_t, one_p, t), 0.0);
        const auto g = g_forces_at(one_t, one_p, t);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->speed, 0.0);
    }
}

TEST(ReplayTrajectory, HeadingIsACompassBearingAndNorthWhenStill) {
    std::vector<double> times;
    std::vector<Vec3> east, still;
    for (int i = 0; i < 10; ++i) {
        times.push_back(i);
        east.push_back({5.0 * i, 0, 0});
        still.push_back({0.001 * i, 0.0, 0});
    }
    EXPECT_NEAR(trajectory_heading_at(times, east, 0.0), std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(trajectory_heading_at(times, east, 6.5), std::numbers::pi / 2, 1e-12);
    EXPECT_EQ(trajectory_heading_at(times, still, 5.0), 0.0);
    std::vector<Vec3> south_west{{0, 0, 0}, {-1, -1, 0}};
    EXPECT_NEAR(trajectory_heading_at({times.data(), 2}, south_west, 0.5), -3 * std::numbers::pi / 4, 1e-12);
}

TEST(ReplayTrajectory, GForcesOfAStraightRunAndARightHandCircle) {
    std::vector<double> times;
    std::vector<Vec3> straight, circle;
    const double r = 50.0, v = 20.0;  // 8 m/s² centripetal
    for (int i = 0; i <= 600; ++i) {
        const double t = i * 0.01;
        times.push_back(t);
        straight.push_back({0, v * t, 0});
        const double a = v * t / r;  // clockwise seen from above: turning right
        circle.push_back({r * std::sin(a), r * std::cos(a), 0});
    }
    const auto s = g_forces_at(times, straight, 3.0);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->speed, v, 1e-9);
    EXPECT_NEAR(s->longitudinal, 0.0, 1e-9);
    EXPECT_NEAR(s->lateral, 0.0, 1e-9);

    const auto c = g_forces_at(times, circle, 3.0);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->lateral, v * v / r / 9.81, 0.02);
    EXPECT_NEAR(c->longitudinal, 0.0, 1e-6);

    // At the first sample t − 0.3 clamps to the first point: a shorter v1 reads as speeding up.
    const auto start = g_forces_at(times, straight, 0.0);
    ASSERT_TRUE(start);
    EXPECT_NEAR(start->speed, v / 2, 1e-9);
    EXPECT_GT(start->longitudinal, 0.0);
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

TEST(ReplayTrajectory, FingerprintTellsDataSetsApartButNotAnAddedChannel) {
    Dataset ds = eastward(5, 10.0);
    const std::uint64_t key = trajectory_fingerprint(ds, "gps_lat");
    EXPECT_EQ(trajectory_fingerprint(ds, "gps_lat"), key);
    ds.channels.push_back(channel("altitude", {1, 2, 3, 4, 5}));  // the elevation job's result
    EXPECT_EQ(trajectory_fingerprint(ds, "gps_lat"), key);
    const Dataset other = ds;  // same values, another data set (the lap view)
    EXPECT_NE(trajectory_fingerprint(other, "gps_lat"), key);
    EXPECT_NE(trajectory_fingerprint(ds, "GPS_Lat"), key);
}

}  // namespace
}  // namespace lum
