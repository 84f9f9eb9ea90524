// The scene's background jobs in the whole program, headless: the ground texture uploaded and
// released, the terrain and buildings taken in, the "⏳" lines repainted without input, every
// service on a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "platform/services.h"
#include "scene3d/scene3d_window.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "support/loopback_server.h"
#include "support/scene_fixtures.h"

namespace lum {
namespace {

using test::CannedAnswer;

Dataset parked() {
    Dataset ds;
    ds.source = "/logs/parked.csv";
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    for (int i = 0; i <= 20; ++i) {
        ds.time.push_back(0.1 * i);
        lat.values.push_back(48.0);
        lng.values.push_back(2.0);
    }
    ds.channels = {lat, lng};
    return ds;
}

struct JobsApp : test::AppHarness {
    JobsApp() : AppHarness(Lang::En) { frame(); }
};

// Frames until `done`, for a few seconds at most.
template <class Done>
bool frames_until(JobsApp& t, Done done) {
    for (int i = 0; i < 1500 && !done(); ++i) {
        t.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(SceneJobsGui, GroundTerrainAndBuildingsFromLoopbackServices) {
    test::LoopbackServer server;
    const std::string tile = test::solid_png(256, 256, {40, 90, 40, 255});
    server.set_handler([&](const test::LoggedRequest& r) {
        if (r.path().rfind("/osm/", 0) == 0) return CannedAnswer::ok(tile);
        if (r.path() == "/om/v1/elevation") {
            std::string heights;
            const std::size_t n = static_cast<std::size_t>(std::count(r.target.begin(), r.target.end(), ',')) / 2 + 1;
            for (std::size_t i = 0; i < n; ++i) heights += (i ? "," : "") + std::to_string(100 + i % 17);
            return CannedAnswer::ok("{\"elevation\":[" + heights + "]}", "application/json");
        }
        if (r.path() == "/op/api/interpreter")
            return CannedAnswer::ok(
                R"({"elements":[{"type":"way","geometry":[{"lat":48.0001,"lon":2.0001},{"lat":48.0002,"lon":2.0001},{"lat":48.0002,"lon":2.0002}]}]})",
                "application/json");
        return CannedAnswer::status_only(404);
    });
    SceneJobEnv env = default_scene_job_env();
    env.client.endpoints.osm_tiles = server.url("/osm");
    env.client.endpoints.overpass = server.url("/op");
    env.client.elevation.open_meteo = server.url("/om");
    set_scene_job_env(env);

    JobsApp t;
    install_recording(*t.app, parked(), std::nullopt);
    // The layout's first frames, which are asked for at once whatever runs.
    t.h.frames(4, t.body);
    t.app->scene3d.ground_kind = GroundKind::Map;
    t.app->scene3d.open = true;
    // While the jobs run the frame asks to be drawn again soon, input or not.
    double delay = -1.0;
    t.h.frame([&] {
        (void)platform::take_repaint_delay();
        t.body();
        delay = platform::take_repaint_delay();
    });
    EXPECT_TRUE(t.app->scene3d.ground_rx);
    EXPECT_EQ(delay, 0.15);
    Scene3dState& s = t.app->scene3d;
    ASSERT_TRUE(frames_until(t, [&] { return s.ground && s.terrain && s.buildings; }))
        << s.ground_error.value_or("") << s.terrain_error.value_or("") << s.buildings_error.value_or("");
    EXPECT_FALSE(s.ground_error || s.terrain_error || s.buildings_error);
    EXPECT_TRUE(std::holds_alternative<TerrainLocal>(*s.terrain));
    EXPECT_EQ(s.buildings->buildings.size(), 1u);
    EXPECT_TRUE(t.h.has_text_containing("Open-Meteo ~90 m"));

    // The texture as uploaded: 768², the tiles' pixels.
    const auto* tex = t.h.textures().find("scene3d_ground");
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->width, 768);
    EXPECT_EQ(tex->rgba[(300 * 768 + 300) * 4 + 1], 90);
    EXPECT_EQ(s.ground->texture, s.ground->image.id());
    EXPECT_EQ(t.h.textures().live(), 1u);

    // A new texture replaces the old one, which is released; dropping the ground releases it too.
    s.zoom = 17;
    ASSERT_TRUE(frames_until(t, [&] { return s.ground && s.ground->zoom == 17; }));
    EXPECT_EQ(t.h.textures().live(), 1u);
    EXPECT_EQ(t.h.textures().created(), 2);
    s.ground.reset();
    EXPECT_EQ(t.h.textures().live(), 0u);
    EXPECT_EQ(t.h.textures().stray_releases(), 0);
    set_scene_job_env(default_scene_job_env());
}

}  // namespace
}  // namespace lum
