#include "scene3d/scene3d_jobs.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/lang_guard.h"

namespace lum {
namespace {

using Clock = Scene3dState::Clock;
using test::LangGuard;
using namespace std::chrono_literals;

constexpr double kLat0 = 0.0, kLon0 = 0.0;
// Degrees of latitude for a distance northwards (the sphere of the scene, at the equator).
double north(double m) { return m / 6378137.0 * 180.0 / M_PI; }

// Jobs are recorded, never run: each test hands the results in through the receivers itself.
struct Harness {
    Scene3dState s;
    SceneJobEnv env;
    Clock::time_point t{};
    std::vector<std::function<void()>> started;
    bool spawn_ok = true;
    Harness() {
        env.now = [this] { return t; };
        env.spawn = [this](std::function<void()> work, const ThreadFailure&) {
            if (!spawn_ok) return false;
            started.push_back(std::move(work));
            return true;
        };
        env.client.fetch = [](const platform::HttpRequest&) { return platform::HttpResponse{}; };
        s.terrain_on = false;
        s.buildings_on = false;
    }
    void frame(double lat, double lon = kLon0) { refresh_scene_jobs(s, lat, lon, env); }
    template <class T>
    static std::promise<Result<T>> replace(std::optional<JobReceiver<T>>& rx) {
        std::promise<Result<T>> p;
        rx = p.get_future();
        return p;
    }
};

GroundTexture texture_at(double lat, double mpp, std::uint32_t zoom = 18, GroundKind kind = GroundKind::Satellite) {
    GroundTexture t;
    t.center_lat = lat;
    t.center_lon = kLon0;
    t.meters_per_px = mpp;
    t.zoom = zoom;
    t.kind = kind;
    t.center_px = {300, 400};
    t.width = t.height = 768;
    return t;
}

TEST(SceneJobs, FirstFrameStartsEveryKindOnce) {
    Harness h;
    h.s.terrain_on = h.s.buildings_on = true;
    h.frame(kLat0);
    EXPECT_EQ(h.started.size(), 3u);
    EXPECT_TRUE(h.s.ground_rx && h.s.terrain_rx && h.s.buildings_rx);
    EXPECT_EQ(h.s.ground_requested_at, h.t);
    ASSERT_TRUE(h.s.terrain_anchor);
    EXPECT_EQ(h.s.terrain_anchor->lat, kLat0);
    EXPECT_TRUE(scene_jobs_running(h.s));
    h.t += 60s;
    h.frame(north(500));
    EXPECT_EQ(h.started.size(), 3u);  // running jobs are not doubled
}

TEST(SceneJobs, GroundRetriesAndRefetchDistance) {
    Harness h;
    h.frame(kLat0);
    ASSERT_EQ(h.started.size(), 1u);
    Harness::replace(h.s.ground_rx).set_value(fail("tuile : HTTP 503"));
    h.t += 4900ms;
    h.frame(kLat0);
    EXPECT_EQ(h.s.ground_error, "tuile : HTTP 503");
    EXPECT_FALSE(h.s.ground_rx);
    EXPECT_EQ(h.started.size(), 1u);  // not before 5 s
    h.t += 100ms;
    h.frame(kLat0);
    EXPECT_EQ(h.started.size(), 2u);

    // A texture of 1.2 m per pixel is taken in wherever the car is, and kept while the grid
    // around the car (±72 m, 60 px) lies inside it: 308 px = 369.6 m south of its centre pixel.
    h.t += 10s;
    Harness::replace(h.s.ground_rx).set_value(texture_at(north(5000), 1.2));
    h.frame(north(5000 - 369.0));
    ASSERT_TRUE(h.s.ground);
    EXPECT_FALSE(h.s.ground_error);
    EXPECT_EQ(h.s.ground->center_px[0], 300.0);
    EXPECT_EQ(h.s.ground->meters_per_px, 1.2);
    EXPECT_EQ(h.started.size(), 2u);
    h.t += 10s;
    h.frame(north(5000 - 370.0));
    EXPECT_EQ(h.started.size(), 3u);
    // A texture of another zoom is wanted again at once (the control row drops it first).
    Harness::replace(h.s.ground_rx).set_value(texture_at(kLat0, 0.3, 17));
    h.t += 10s;
    h.frame(kLat0);
    EXPECT_EQ(h.started.size(), 4u);
    // A job that ends without a message.
    {
        LangGuard g(Lang::En);
        { auto p = Harness::replace(h.s.ground_rx); }
        h.frame(kLat0);
        EXPECT_EQ(h.s.ground_error, "The job stopped without a result.");
    }
    EXPECT_EQ(h.s.ground->zoom, 17u);  // the held texture stays
}

// Every job kind the system refuses a thread says why, in the interface's language, as the
// program's other jobs do.
TEST(SceneJobs, AJobRefusedAThreadSaysWhyInTheInterfaceLanguage) {
    struct Case {
        Lang lang;
        const char* text;
    } cases[] = {
        {Lang::En, "Could not start the job: the system grants no more threads."},
        {Lang::Fr, "Impossible de démarrer la tâche : le système n'accorde plus de fil d'exécution."},
    };
    for (const Case& c : cases) {
        LangGuard g(c.lang);
        Harness h;
        h.env.spawn = default_scene_job_env().spawn;
        h.s.terrain_on = h.s.buildings_on = true;
        fail_next_thread_starts(3);
        h.frame(kLat0);
        fail_next_thread_starts(0);
        h.frame(kLat0);
        EXPECT_EQ(h.s.ground_error, c.text);
        EXPECT_EQ(h.s.terrain_error, c.text);
        EXPECT_EQ(h.s.buildings_error, c.text);
    }
    // A spawn that gives no reason: the job stopped without a result.
    LangGuard g(Lang::En);
    Harness h;
    h.spawn_ok = false;
    h.frame(kLat0);
    h.frame(kLat0);
    EXPECT_EQ(h.s.ground_error, "The job stopped without a result.");
}

TEST(SceneJobs, TerrainSourceKeyAndRetries) {
    Harness h;
    h.s.terrain_on = true;
    h.s.ground_requested_at = h.t;  // keep the ground out of the counts
    std::promise<Result<GroundTexture>> ground_running;  // never answers
    h.s.ground_rx = ground_running.get_future();
    h.frame(kLat0);
    ASSERT_EQ(h.started.size(), 1u);
    // A failing job is retried every 20 s while the car stays; at once after 90 m.
    Harness::replace(h.s.terrain_rx).set_value(fail("network: down"));
    h.t += 19s;
    h.frame(north(50));
    EXPECT_EQ(h.s.terrain_error, "network: down");
    EXPECT_EQ(h.started.size(), 1u);
    h.t += 1s;
    h.frame(north(50));
    EXPECT_EQ(h.started.size(), 2u);
    Harness::replace(h.s.terrain_rx).set_value(fail("again"));
    h.t += 1s;
    h.frame(north(50 + 90));
    EXPECT_EQ(h.started.size(), 3u);

    // A local grid is kept within 0.55 × 220 = 121 m of its centre.
    Harness::replace(h.s.terrain_rx).set_value(TerrainGrid(TerrainLocal{std::vector<double>(17 * 17, 1.0), kLat0, kLon0, 220.0, 17}));
    h.t += 1s;
    h.frame(north(120));
    EXPECT_TRUE(h.s.terrain);
    EXPECT_FALSE(h.s.terrain_error);
    EXPECT_EQ(h.started.size(), 3u);
    h.frame(north(122));  // wanted; the car is 122 − 140 = 18 m from the anchor and 1 s after the last start
    EXPECT_EQ(h.started.size(), 3u);
    h.t += 20s;
    h.frame(north(122));
    EXPECT_EQ(h.started.size(), 4u);

    // Entering a key (even a few spaces) clears the bookkeeping; spaces still count as no key.
    Harness::replace(h.s.terrain_rx).set_value(TerrainGrid(TerrainLocal{std::vector<double>(17 * 17, 1.0), north(122), kLon0, 220.0, 17}));
    h.t += 1s;
    h.s.maptiler_key = "   ";
    h.frame(north(122));
    EXPECT_EQ(h.s.terrain_key, "   ");
    EXPECT_EQ(h.started.size(), 4u);  // a local grid near the car, and no key once trimmed
    h.s.maptiler_key = "abc";
    h.frame(north(122));
    EXPECT_EQ(h.started.size(), 5u);  // to Terrain-RGB at once: the key change cleared anchor and time
    // A Terrain-RGB grid is kept while its 2 × 2 origin holds; clearing the key asks the service again.
    TerrainMercator m;
    m.zoom = 12;
    const double w = 512.0 * 4096.0;
    const double x = (kLon0 + 180.0) / 360.0 * w;
    m.tile_x0 = std::llround(x / 512.0) - 1;
    m.tile_y0 = std::llround(w / 2.0 / 512.0) - 1;
    Harness::replace(h.s.terrain_rx).set_value(TerrainGrid(m));
    h.t += 1s;
    h.frame(north(122));
    EXPECT_EQ(h.started.size(), 5u);
    h.s.maptiler_key.clear();
    h.frame(north(122));
    EXPECT_EQ(h.started.size(), 6u);

    // Switched off: the receiver is not polled and nothing starts.
    auto p = Harness::replace(h.s.terrain_rx);
    p.set_value(fail("late"));
    h.s.terrain_on = false;
    h.t += 60s;
    h.frame(north(2000));
    EXPECT_TRUE(h.s.terrain_rx);
    h.s.terrain_on = true;
    h.frame(north(2000));
    EXPECT_EQ(h.s.terrain_error, "late");
}

TEST(SceneJobs, BuildingsStartRules) {
    Harness h;
    h.s.buildings_on = true;
    h.s.ground_requested_at = h.t;
    std::promise<Result<GroundTexture>> ground_running;  // never answers
    h.s.ground_rx = ground_running.get_future();
    h.frame(kLat0);
    ASSERT_EQ(h.started.size(), 1u);
    Harness::replace(h.s.buildings_rx).set_value(SceneBuildings{{}, kLat0, kLon0});
    h.t += 1s;
    h.frame(north(150));  // within 200 m: kept
    EXPECT_EQ(h.started.size(), 1u);
    h.frame(north(201));  // 201 m from the query and from the last start (> 140 m): at once
    EXPECT_EQ(h.started.size(), 2u);
    Harness::replace(h.s.buildings_rx).set_value(fail("Overpass : HTTP 504"));
    h.t += 1s;
    h.frame(north(201 + 100));  // still wanted, 100 m from the last start: waits for 20 s
    EXPECT_EQ(h.started.size(), 2u);
    EXPECT_EQ(h.s.buildings_error, "Overpass : HTTP 504");
    h.t += 19s;
    h.frame(north(201 + 100));
    EXPECT_EQ(h.started.size(), 3u);
    // An answer cut to its bounds is drawn, and what was left out stays on the error line.
    SceneBuildings cut{{Building{{{0, 0}, {10, 0}, {0, 10}}, 5.0}}, north(301), kLon0, "left out: 1 outline(s) > 2000 points"};
    Harness::replace(h.s.buildings_rx).set_value(std::move(cut));
    h.frame(north(301));
    ASSERT_TRUE(h.s.buildings);
    EXPECT_EQ(h.s.buildings->buildings.size(), 1u);
    EXPECT_EQ(h.s.buildings_error, "left out: 1 outline(s) > 2000 points");
}

}  // namespace
}  // namespace lum
