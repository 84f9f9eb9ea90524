// The 3D view and the 3D Render replay on one cursor. Played in both, the replay runs at the speed
// of the one whose Play was pressed last, never at the sum of both.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/app.h"
#include "environment/environment_view.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_window.h"
#include "shell/open_save.h"
#include "support/app_harness.h"

namespace lum {
namespace {

using Clock = std::chrono::steady_clock;

// A minute at 10 Hz heading east.
Dataset drive() {
    Dataset ds;
    ds.source = "/logs/drive.csv";
    Channel lat, lng, course;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    course.name = "gps_course";
    for (int i = 0; i <= 600; ++i) {
        ds.time.push_back(0.1 * i);
        lat.values.push_back(48.0);
        lng.values.push_back(2.0 + 0.00001 * i);
        course.values.push_back(90.0);
    }
    ds.channels = {lat, lng, course};
    return ds;
}

struct App : test::AppHarness {
    App() : AppHarness(Lang::En) {
        SceneJobEnv env = default_scene_job_env();
        env.spawn = [held = std::make_shared<std::vector<std::function<void()>>>()](std::function<void()> work, const ThreadFailure&) {
            held->push_back(std::move(work));  // never run: no job touches the network
            return true;
        };
        set_scene_job_env(std::move(env));
        install_recording(*app, drive(), std::nullopt);
        app->scene3d.open = true;
        app->environment.open = true;
        app->scene3d.speed = 1.5;
        app->environment.speed = 2.0;
        frame();
    }
    ~App() { set_scene_job_env(default_scene_job_env()); }
    // What the two Play buttons do.
    void play_view() { toggle_playback(app->scene3d, app->cursor, 0.0, 60.0); }
    void play_render() { start_playback(app->environment, app->cursor, 0.0, 60.0); }
    // The cursor's advance over `n` frames of about 5 ms, and the real time they took from just
    // before the frame ahead of them.
    struct Run {
        double advance, wall;
    };
    Run frames(int n) {
        const auto t0 = Clock::now();
        frame();
        const double before = app->cursor;
        for (int k = 0; k < n; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            frame();
        }
        return {app->cursor - before, std::chrono::duration<double>(Clock::now() - t0).count()};
    }
};

TEST(SharedReplayGui, BothPlayingTheLastStartedSetsThePace) {
    App t;
    t.app->cursor = 5.0;
    t.play_render();
    t.frame();
    t.play_view();
    t.frame();
    ASSERT_TRUE(t.app->scene3d.playing && t.app->environment.playing);

    // The 3D view, started last, moves the cursor by its frame time at ×1.5: the 3D Render adds nothing.
    const App::Run view = t.frames(30);
    EXPECT_NEAR(view.advance, 30 * (1.0 / 60.0) * 1.5, 1e-6);

    // Paused there, the 3D Render goes on at its own ×2 in real time.
    t.play_view();
    ASSERT_FALSE(t.app->scene3d.playing);
    const App::Run alone = t.frames(30);
    EXPECT_LE(alone.advance, 2.0 * alone.wall);
    EXPECT_GT(alone.advance, 0.5 * 2.0 * alone.wall);

    // Started again it leads again; then the 3D Render, started anew, leads in real time.
    t.play_view();
    t.frame();
    EXPECT_NEAR(t.frames(30).advance, 30 * (1.0 / 60.0) * 1.5, 1e-6);
    t.app->environment.playing = false;
    t.play_render();
    t.frame();
    ASSERT_TRUE(t.app->scene3d.playing && t.app->environment.playing);
    const App::Run render = t.frames(30);
    EXPECT_LE(render.advance, 2.0 * render.wall) << "the 3D view adds nothing";
    EXPECT_GT(render.advance, 0.5 * 2.0 * render.wall);

    // The 3D Render's window closed: the 3D view takes the cursor over at once.
    t.app->environment.open = false;
    t.frame();
    EXPECT_NEAR(t.frames(30).advance, 30 * (1.0 / 60.0) * 1.5, 1e-6);
}

}  // namespace
}  // namespace lum
