// The replay trajectory, ground grid, calibration and placement-edit steps on the state record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/threads.h"
#include "environment/environment_state.h"
#include "environment/environment_view.h"
#include "environment/georef_controls.h"
#include "environment/ground_grid.h"
#include "environment/ground_job.h"
#include "environment/ground_track.h"
#include "environment/mesh.h"
#include "environment/replay_trajectory.h"
#include "environment/scale_calibration.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using Clock = EnvironmentViewState::Clock;

Dataset drive(double lat0) {
    Dataset ds;
    Channel lat, lon, alt;
    lat.name = "gps_lat";
    lon.name = "gps_lng";
    alt.name = "gps_alt";
    for (int i = 0; i < 20; ++i) {
        ds.time.push_back(i);
        const auto [la, lo] = local_to_latlon(5.0 * i, 0.0, lat0, 7.0);
        lat.values.push_back(la);
        lon.values.push_back(lo);
        alt.values.push_back(200.0 + i);
    }
    ds.channels = {lat, lon, alt};
    return ds;
}

TEST(EnvironmentReplayState, TrajectoryRebuildsOnItsKeysAndOnAnotherDataSet) {
    EnvironmentViewState s = default_environment_state();
    const Dataset ds = drive(45.0);
    refresh_replay_trajectory(s, ds);
    ASSERT_EQ(s.smooth_points.size(), 20u);
    EXPECT_EQ(s.lat_channel, "gps_lat");
    EXPECT_EQ(s.origin_alt, 200.0);
    EXPECT_EQ(s.traj_key_smoothing_ms, 500u);

    // A marker in the built lists shows whether the next call rebuilt them.
    s.raw_times[0] = -99;
    refresh_replay_trajectory(s, ds);
    EXPECT_EQ(s.raw_times[0], -99);
    s.smoothing = 0.5004f;  // under a millisecond
    refresh_replay_trajectory(s, ds);
    EXPECT_EQ(s.raw_times[0], -99);
    s.smoothing = 1.0f;
    refresh_replay_trajectory(s, ds);
    EXPECT_EQ(s.raw_times[0], 0);

    s.raw_times[0] = -99;
    const Dataset lap_view = ds;  // the same samples in another data set
    refresh_replay_trajectory(s, lap_view);
    EXPECT_EQ(s.raw_times[0], 0);

    // Without positions the trajectory, origin and vertical zero are cleared.
    Dataset none;
    none.time = {0, 1};
    none.channels.push_back(Channel{});
    refresh_replay_trajectory(s, none);
    EXPECT_TRUE(s.smooth_points.empty());
    EXPECT_FALSE(s.scene_origin);
    EXPECT_FALSE(s.origin_alt);
    EXPECT_FALSE(trajectory_position_at(s, 1.0));
    EXPECT_FALSE(g_forces_at(s, 1.0));
}

// Asks for the grid as a frame does, then waits for the build off the interface thread to come.
void settle_ground(EnvironmentViewState& s, Clock::time_point now) {
    refresh_ground_grid(s, now);
    for (int i = 0; i < 30000 && s.ground_job; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        refresh_ground_grid(s, now);
    }
}

std::shared_ptr<const MeshModel> flat_mesh(float z) {
    auto m = std::make_shared<MeshModel>();
    for (float x = -50; x <= 50; x += 0.5f)
        for (float y = -50; y <= 50; y += 0.5f) m->vertices.push_back({{x, y, z}, {0, 0, 1}, {0, 0}});
    return m;
}

TEST(EnvironmentReplayState, GroundGridWaitsForEditsAndFollowsTheSceneOrigin) {
    EnvironmentViewState s = default_environment_state();
    const auto t0 = Clock::now();
    settle_ground(s, t0);
    EXPECT_FALSE(s.ground_grid);  // no model

    s.mesh_model = flat_mesh(3.0f);
    s.georef.axes = kAxesZUp;
    s.placement_revision = 1;
    s.ground_3d = false;
    settle_ground(s, t0);
    EXPECT_FALSE(s.ground_grid);
    EXPECT_EQ(ground_height_at(s, 0, 0, -7), -7);

    s.ground_3d = true;
    s.georef_changed_at = t0;
    settle_ground(s, t0 + std::chrono::milliseconds(300));
    EXPECT_FALSE(s.ground_grid);  // an edit younger than 0.4 s
    settle_ground(s, t0 + std::chrono::milliseconds(400));
    ASSERT_TRUE(s.ground_grid);
    EXPECT_EQ(s.ground_revision, 1u);
    EXPECT_NEAR(ground_height_at(s, 10, 10, -7), 3.0, 1e-6);
    EXPECT_EQ(ground_height_at(s, 400, 10, -7), -7);

    // A new first fix moves the scene: the grid is built again about it.
    refresh_replay_trajectory(s, drive(45.0));
    ASSERT_TRUE(s.scene_origin);
    s.georef.lat = s.scene_origin->first;
    s.georef.lon = s.scene_origin->second + 0.001;  // about 79 m east
    settle_ground(s, t0 + std::chrono::seconds(1));
    EXPECT_EQ(s.ground_origin, s.scene_origin);
    EXPECT_NEAR(ground_height_at(s, 79, 0, -7), 3.0, 1e-6);
    EXPECT_EQ(ground_height_at(s, -40, 0, -7), -7);
}

// The grid is built off the frame: the frame that asks returns at once and the grid in use stays
// until the new one comes, with the track laid on it. A newer placement drops the build under
// way (its worker is told to stop and its grid never lands); a build whose thread the system
// refuses is asked for again by the next frame. Before, the frame built the grid itself: a large
// model held the window for minutes.
TEST(EnvironmentReplayState, GroundGridIsBuiltOffTheFrameAndTheNewestRequestWins) {
    EnvironmentViewState s = default_environment_state();
    refresh_replay_trajectory(s, drive(45.0));
    ASSERT_TRUE(s.scene_origin);
    s.georef.axes = kAxesZUp;
    s.georef.lat = s.scene_origin->first;
    s.georef.lon = s.scene_origin->second;
    s.mesh_model = flat_mesh(3.0f);
    s.placement_revision = 1;
    const auto t0 = Clock::now();
    refresh_ground_grid(s, t0);
    ASSERT_TRUE(s.ground_job);
    EXPECT_FALSE(s.ground_grid);
    settle_ground(s, t0);
    ASSERT_TRUE(s.ground_grid);
    EXPECT_EQ(s.ground_builds, 1u);
    // The laid track came with it.
    EXPECT_EQ(s.laid_key, (std::array<std::uint64_t, 2>{s.trajectory_builds, 1}));
    ASSERT_EQ(s.laid_points.size(), s.smooth_points.size());
    EXPECT_NEAR(s.laid_points[0][2], 3.0, 1e-6);

    s.mesh_model = flat_mesh(5.0f);
    ++s.placement_revision;
    refresh_ground_grid(s, t0);
    ASSERT_TRUE(s.ground_job);
    EXPECT_NEAR(ground_height_at(s, 10, 0, -7), 3.0, 1e-6);  // the old grid meanwhile
    const std::shared_ptr<std::atomic<bool>> dropped = s.ground_job->cancel;
    // Asked for before the frame takes the one under way, as a placement edit between two frames.
    s.mesh_model = flat_mesh(8.0f);
    ++s.placement_revision;
    ASSERT_TRUE(start_ground_build(s, ground_build_request(s)));
    EXPECT_TRUE(dropped->load());
    settle_ground(s, t0);
    EXPECT_NEAR(ground_height_at(s, 10, 0, -7), 8.0, 1e-6);
    EXPECT_EQ(s.ground_revision, s.placement_revision);
    EXPECT_EQ(s.ground_builds, 2u);

    s.mesh_model = flat_mesh(1.0f);
    ++s.placement_revision;
    fail_next_thread_starts(1);
    refresh_ground_grid(s, t0);
    EXPECT_FALSE(s.ground_job);
    EXPECT_NEAR(ground_height_at(s, 10, 0, -7), 8.0, 1e-6);
    settle_ground(s, t0);
    EXPECT_NEAR(ground_height_at(s, 10, 0, -7), 1.0, 1e-6);

    // A build told to stop gives nothing.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(run_ground_build(ground_build_request(s), stop));
}

// The model covers the first half of a climbing drive, its ground 3 m over the recorded start: the
// track and the car rest on it there, and past its edge (where the recorded altitude is 8 m higher)
// come back to their recorded heights within 10 m, by a point between the two. Before, the model's
// offset was carried to the end of the drive, 8 m under its recorded altitude.
TEST(EnvironmentReplayState, TrackAndCarLeaveTheModelsGroundForTheirRecordedHeights) {
    EnvironmentViewState s = default_environment_state();
    refresh_replay_trajectory(s, drive(45.0));
    ASSERT_TRUE(s.scene_origin);
    s.mesh_model = flat_mesh(3.0f);
    s.georef.axes = kAxesZUp;
    s.georef.lat = s.scene_origin->first;
    s.georef.lon = s.scene_origin->second;
    s.placement_revision = 1;
    s.ground_3d = true;
    settle_ground(s, Clock::now());
    ASSERT_TRUE(s.ground_grid);
    refresh_laid_track(s);
    ASSERT_EQ(s.laid_points.size(), s.smooth_points.size());
    std::size_t last_on = 0;  // the last point the grid knows
    for (std::size_t i = 0; i < s.smooth_points.size(); ++i) {
        const Vec3& p = s.smooth_points[i];
        if (std::isfinite(ground_grid_height(&*s.ground_grid, p[0], p[1], std::nan("")))) {
            EXPECT_NEAR(s.laid_points[i][2], 3.0, 1e-6) << i;
            last_on = i;
        }
    }
    ASSERT_GT(last_on, 5u);
    ASSERT_LT(last_on + 3, s.smooth_points.size());
    const std::size_t ramp = last_on + 1;  // 5 m past the edge
    EXPECT_GT(s.laid_points[ramp][2], 3.0 + 1.0);
    EXPECT_LT(s.laid_points[ramp][2], s.smooth_points[ramp][2] - 1.0);
    for (std::size_t i = ramp + 1; i < s.smooth_points.size(); ++i) {
        EXPECT_EQ(s.laid_points[i][2], s.smooth_points[i][2]) << i;
    }
    EXPECT_NEAR(laid_height_at(s, 2.5, 99.0), 3.0, 1e-6) << "on the model, on its ground";
    const std::optional<Vec3> end = trajectory_position_at(s, 18.0);
    ASSERT_TRUE(end);
    EXPECT_NEAR(laid_height_at(s, 18.0, 99.0), (*end)[2], 1e-9) << "off the model, its recorded height";

    // "3D ground" off: the recorded heights again.
    s.ground_3d = false;
    refresh_laid_track(s);
    for (std::size_t i = 0; i < s.laid_points.size(); ++i) EXPECT_EQ(s.laid_points[i][2], s.smooth_points[i][2]);
    EXPECT_EQ(laid_height_at(s, 12.0, 12.0), 12.0);
}

// The window's case: the real cow model at scale 30 where a new import goes (the start of the
// drive), and the track straight through it. Its cells hold its back beside its belly; the track
// and the car keep to one line under its surface that climbs and falls no steeper than a road. Its
// ground is 8 m under the recorded altitude: the line goes down to it and back up within 10 m of
// its edges and keeps its recorded height beyond (before, the whole drive was lowered by 8 m; and
// under its flanks the line rested on its back lowered to its feet, up to 0.7 m over the ground
// between its legs).
TEST(EnvironmentReplayState, TrackAndCarCrossAnObjectOnOneLine) {
    const std::filesystem::path path = test::realdata_path("obj/cow/cow.obj");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    Result<MeshModel> cow = load_obj_mesh(path);
    ASSERT_TRUE(cow.ok()) << cow.error();
    Dataset ds;
    Channel lat, lon, alt;
    lat.name = "gps_lat";
    lon.name = "gps_lng";
    alt.name = "gps_alt";
    for (int i = -60; i <= 60; ++i) {  // 1 m each 0.1 s
        ds.time.push_back(0.1 * (i + 60));
        const auto [la, lo] = local_to_latlon(double(i), 0.0, 45.0, 7.0);
        lat.values.push_back(la);
        lon.values.push_back(lo);
        alt.values.push_back(200.0);
    }
    ds.channels = {lat, lon, alt};
    EnvironmentViewState s = default_environment_state();
    s.smoothing = 0.0f;
    refresh_replay_trajectory(s, ds);
    ASSERT_EQ(s.smooth_points.size(), 121u);
    install_mesh_model(s, std::make_shared<const MeshModel>(std::move(cow).value()));
    s.georef = GeoRef{};  // whatever a sidecar beside the file says
    s.georef.lat = 45.0;  // the middle of the drive
    s.georef.lon = 7.0;
    s.georef.axes = kAxesYUp;
    s.georef.scale = 30.0;
    ++s.placement_revision;
    ASSERT_TRUE(s.ground_3d);
    settle_ground(s, Clock::now());
    ASSERT_TRUE(s.ground_grid);
    refresh_laid_track(s);
    ASSERT_EQ(s.laid_points.size(), s.smooth_points.size());

    constexpr double kGrade = 0.35;
    std::vector<bool> on(s.laid_points.size());
    std::size_t first = s.laid_points.size(), last = 0;
    for (std::size_t i = 0; i < s.laid_points.size(); ++i) {
        const Vec3& p = s.smooth_points[i];
        const double ground = ground_grid_height(&*s.ground_grid, p[0], p[1], std::nan(""));
        on[i] = std::isfinite(ground);
        if (on[i]) {
            first = std::min(first, i);
            last = i;
            EXPECT_LE(s.laid_points[i][2], ground + 1e-6) << i;
        }
        if (i > 0 && on[i] && on[i - 1]) {
            EXPECT_LE(std::abs(s.laid_points[i][2] - s.laid_points[i - 1][2]), kGrade + 1e-6) << i;
        }
    }
    ASSERT_GT(last, first + 30);  // 1 m a point
    for (std::size_t i = 0; i < s.laid_points.size(); ++i) {
        if (i + 10 < first || i > last + 10) {
            EXPECT_EQ(s.laid_points[i][2], s.smooth_points[i][2]) << i;
        }
    }
    std::optional<double> before;
    for (double t = 0.1 * double(first); t <= 0.1 * double(last); t += 0.025) {  // 0.25 m a step
        const std::optional<Vec3> p = trajectory_position_at(s, t);
        ASSERT_TRUE(p);
        const double z = laid_height_at(s, t, (*p)[2]);
        if (before) {
            EXPECT_LE(std::abs(z - *before), 0.25 * kGrade + 1e-6) << t;
        }
        before = z;
    }
}

TEST(EnvironmentReplayState, CalibrationPicksAppliesAndEnds) {
    EnvironmentViewState s = default_environment_state();
    const SceneCamera cam = look_at_camera({0, -50, 30}, {0, 0, 0}, 45.0, {0, 0, 640, 480});
    pick_measure_point(s, cam, {320, 240});
    EXPECT_TRUE(s.measure_points.empty());  // not measuring
    s.measuring = true;
    pick_measure_point(s, cam, {320, 240});
    pick_measure_point(s, cam, {420, 240});
    pick_measure_point(s, cam, {500, 240});  // a third click picks nothing
    ASSERT_EQ(s.measure_points.size(), 2u);
    EXPECT_NEAR(s.measure_points[0][2], 0.0, 1e-9);  // no trajectory: the plane z = 0

    const double d = measured_distance(s.measure_points[0], s.measure_points[1]);
    s.measure_distance = 2 * d;
    ASSERT_TRUE(apply_measure(s));
    EXPECT_DOUBLE_EQ(s.georef.scale, 2.0);
    EXPECT_EQ(s.placement_revision, 1u);
    EXPECT_TRUE(s.georef_save_pending);
    EXPECT_FALSE(s.measuring);
    EXPECT_TRUE(s.measure_points.empty());

    s.measuring = true;
    s.measure_points = {{1, 1, 1}, {1, 1, 1}};
    EXPECT_FALSE(apply_measure(s));  // coincident picks
    EXPECT_TRUE(s.measuring);
    end_measure(s);
    EXPECT_TRUE(s.measure_points.empty());
}

TEST(EnvironmentReplayState, PlacementEditBumpsTheRevisionAndDropsTheStatusLine) {
    EnvironmentViewState s = default_environment_state();
    s.georef_status = "📐 ENU origin";
    const auto now = Clock::now();
    PlacementSnapshot before = placement_snapshot(s.georef);
    EXPECT_FALSE(note_placement_edit(s, before, false, now));
    s.georef.yaw_deg = 1.0;
    EXPECT_TRUE(note_placement_edit(s, before, true, now));  // a metadata.xml applied this frame
    EXPECT_TRUE(s.georef_status);
    EXPECT_EQ(s.placement_revision, 1u);
    EXPECT_EQ(s.georef_changed_at, now);
    before = placement_snapshot(s.georef);
    s.georef.alt = 2.0;
    EXPECT_TRUE(note_placement_edit(s, before, false, now));
    EXPECT_FALSE(s.georef_status);
    EXPECT_TRUE(s.georef_save_pending);
}

}  // namespace
}  // namespace lum
