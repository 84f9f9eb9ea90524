// The ground texture keeping up with a replay at racing speed: the scene's real job logic, the
// imagery fetched from a loopback tile server, simulated time, each job delivered a second after
// it started.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "map/tile_cache.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_jobs.h"
#include "scene3d/scene3d_paint.h"
#include "support/loopback_server.h"
#include "support/scene_fixtures.h"

namespace lum {
namespace {

using Clock = Scene3dState::Clock;

// A lap of a circuit at a constant speed: a 600 m straight north, a half circle, the straight
// back south and a half circle, the 10 Hz fix on the shared axis.
Dataset circuit(double speed_mps, double seconds) {
    const double lat0 = 46.86, lon0 = 3.16;  // where 768 px at zoom 18 span about ±157 m
    const double k = 6378137.0 * M_PI / 180.0, ke = k * std::cos(lat0 * M_PI / 180.0);
    const double straight = 600.0, r = 150.0, lap = 2 * straight + 2 * M_PI * r;
    Dataset ds;
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    for (double t = 0.0; t <= seconds; t += 0.1) {
        const double d = std::fmod(speed_mps * t, lap);
        double e = 0, n = 0;
        if (d < straight) {
            n = d;
        } else if (d < straight + M_PI * r) {
            const double a = (d - straight) / r;
            e = r - r * std::cos(a);
            n = straight + r * std::sin(a);
        } else if (d < 2 * straight + M_PI * r) {
            e = 2 * r;
            n = straight - (d - straight - M_PI * r);
        } else {
            const double a = (d - 2 * straight - M_PI * r) / r;
            e = r + r * std::cos(a);
            n = -r * std::sin(a);
        }
        ds.time.push_back(t);
        lat.values.push_back(lat0 + n / k);
        lng.values.push_back(lon0 + e / ke);
    }
    ds.channels = {lat, lng};
    return ds;
}

struct Replay {
    test::LoopbackServer server;
    Scene3dState s;
    SceneJobEnv env;
    Clock::time_point now{};
    struct Job {
        Clock::time_point due;
        std::function<void()> work;
    };
    std::deque<Job> jobs;
    std::vector<Clock::time_point> started;

    Replay() {
        server.set_handler([](const test::LoggedRequest& r) {
            if (r.target.rfind("/mt/", 0) == 0) {
                test::MvtLayerSpec l{"landcover", {"class"}, {"wood"}, {}, 4096, true};
                l.features.push_back(
                    test::MvtFeatureSpec{3, {0, 0}, test::mvt_polygon({{0, 0}, {4096, 0}, {4096, 4096}, {0, 4096}})});
                return test::CannedAnswer::ok(test::mvt_tile({l}));
            }
            return test::CannedAnswer::ok(test::solid_png(256, 256, {90, 120, 60, 255}), "image/png");
        });
        env.client.endpoints.world_imagery = server.url("/esri");
        env.client.endpoints.osm_tiles = server.url("/osm/");
        env.client.endpoints.maptiler = server.url("/mt/");
        env.client.endpoints.timeout_ms = 3000;
        env.now = [this] { return now; };
        env.spawn = [this](std::function<void()> work, const ThreadFailure&) {
            started.push_back(now);
            jobs.push_back({now + std::chrono::seconds(1), std::move(work)});
            return true;
        };
        s.terrain_on = s.buildings_on = false;
        s.playing = true;
    }

    // Plays `seconds` at 30 frames a second; per frame, whether the whole grid (or the cells
    // under the car) had ground texture, counted from the frame the first texture arrived.
    struct Tally {
        int frames = 0, grid_full = 0, under_car = 0;
    };
    Tally play(const Dataset& ds, double seconds) {
        refresh_track(s, ds);
        Tally tally;
        for (int f = 0; f <= int(seconds * 30); ++f) {
            now = Clock::time_point{} + std::chrono::microseconds(std::int64_t(f * 1e6 / 30.0));
            while (!jobs.empty() && jobs.front().due <= now) {
                jobs.front().work();  // fetches from the loopback server
                jobs.pop_front();
            }
            const double t = f / 30.0;
            const ScenePose pose = scene_pose(s, ds, t);
            refresh_scene_jobs(s, pose.position->lat, pose.position->lon, env, ScenePathAhead{t, 1.0});
            if (!s.ground) continue;
            ++tally.frames;
            tally.grid_full += ground_cells_textured(s, *pose.position) == ground_cells_within();
            tally.under_car += ground_cells_textured(s, *pose.position, 5.0) == ground_cells_within(5.0);
        }
        return tally;
    }
};

TEST(SceneGroundReplay, TheGroundKeepsUpWithTheCar) {
    struct Case {
        double speed;
        bool whole_grid;  // else only the cells under the car
    };
    for (const Case c : {Case{42.0, true}, Case{83.0, false}}) {
        SCOPED_TRACE(c.speed);
        Replay r;
        const Replay::Tally t = r.play(circuit(c.speed, 80.0), 70.0);
        ASSERT_GT(t.frames, 2000);
        if (c.whole_grid) {
            EXPECT_EQ(t.grid_full, t.frames);
        }
        EXPECT_EQ(t.under_car, t.frames);
        // The request rate stays bound: one ground request per 5 s at most.
        for (std::size_t k = 1; k < r.started.size(); ++k)
            EXPECT_GE(r.started[k] - r.started[k - 1], std::chrono::seconds(5));
        EXPECT_FALSE(r.s.ground_error);
    }
}

// Laps of the same circuit: with the run's tile cache every ground tile is asked once, however
// often the jobs' blocks cover it again: imagery tiles, and the vector tiles (fetched at zoom 14,
// so the few that hold the whole circuit are in every job's block).
TEST(SceneGroundReplay, EveryTileIsAskedOnce) {
    struct Case {
        GroundKind kind;
        std::size_t min_tiles;
    };
    for (const Case c : {Case{GroundKind::Satellite, 21}, Case{GroundKind::Vector, 1}}) {
        SCOPED_TRACE(int(c.kind));
        Replay r;
        r.s.ground_kind = c.kind;
        r.s.maptiler_key = "k3y";
        r.env.client.tiles = std::make_shared<TileCache>();
        const Replay::Tally t = r.play(circuit(42.0, 130.0), 120.0);  // two laps and more
        EXPECT_EQ(t.under_car, t.frames);
        std::set<std::string> distinct;
        const auto reqs = r.server.requests();
        for (const auto& q : reqs) distinct.insert(q.target);
        EXPECT_GE(distinct.size(), c.min_tiles);
        EXPECT_EQ(reqs.size(), distinct.size());
        EXPECT_GT(r.started.size(), 10u);
        EXPECT_FALSE(r.s.ground_error);
    }
}

}  // namespace
}  // namespace lum
