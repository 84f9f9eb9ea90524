// The 3D view run headlessly in the whole program: opened from the Tools menu, playback of the
// shared cursor, the no-position message and the control row.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "app/app.h"
#include "scene3d/scene3d_window.h"
#include "shell/open_save.h"
#include "support/app_harness.h"

namespace lum {
namespace {

// Ten seconds at 10 Hz on a short straight heading east.
Dataset drive() {
    Dataset ds;
    ds.source = "/logs/drive.csv";
    Channel lat, lng, course, speed;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    course.name = "gps_course";
    speed.name = "speed";
    for (int i = 0; i <= 100; ++i) {
        ds.time.push_back(0.1 * i);
        lat.values.push_back(48.0);
        lng.values.push_back(2.0 + 0.00001 * i);
        course.values.push_back(90.0);
        speed.values.push_back(60.0);
    }
    ds.channels = {lat, lng, course, speed};
    return ds;
}

struct SceneApp : test::AppHarness {
    // The scene's jobs are started but never run: what the control row changes stays visible.
    explicit SceneApp(Lang lang = Lang::En) : AppHarness(lang) {
        SceneJobEnv env = default_scene_job_env();
        env.spawn = [held = std::make_shared<std::vector<std::function<void()>>>()](std::function<void()> work, const ThreadFailure&) {
            held->push_back(std::move(work));
            return true;
        };
        set_scene_job_env(std::move(env));
        frame();
    }
    ~SceneApp() { set_scene_job_env(default_scene_job_env()); }
    void load(Dataset ds) {
        install_recording(*app, std::move(ds), std::nullopt);
        frame();
    }
    void open_view() {
        ASSERT_TRUE(click(current_lang() == Lang::En ? "Tools" : "Outils"));
        ASSERT_TRUE(click(current_lang() == Lang::En ? "🚗  3D view…" : "🚗  Vue 3D…"));
        frame();
    }
};

TEST(Scene3dWindowGui, OpensFromToolsAndPlaybackMovesTheSharedCursor) {
    SceneApp t;
    t.load(drive());
    t.open_view();
    ASSERT_TRUE(t.app->scene3d.open);
    EXPECT_TRUE(t.h.has_text("🚗  3D view"));
    EXPECT_TRUE(t.h.has_text_containing("yaw 90°  pitch 0.0°  roll 0.0°"));  // then the "⏳" of the jobs
    ASSERT_NE(t.h.find("▶ Play"), nullptr);

    t.app->cursor = 2.0;
    ASSERT_TRUE(t.click("▶ Play"));
    EXPECT_TRUE(t.app->scene3d.playing);
    const double before = t.app->cursor;
    t.h.frames(6, t.body);
    EXPECT_NEAR(t.app->cursor - before, 6.0 / 60.0, 1e-4);  // the harness's frames are 1/60 s
    ASSERT_NE(t.h.find("⏸ Pause"), nullptr);
    ASSERT_TRUE(t.click("⏸ Pause"));
    EXPECT_FALSE(t.app->scene3d.playing);
    const double paused = t.app->cursor;
    t.h.frames(3, t.body);
    EXPECT_EQ(t.app->cursor, paused);

    // Playing at the end stops there; Play again replays from the start.
    t.app->cursor = 10.0;
    ASSERT_TRUE(t.click("▶ Play"));
    EXPECT_TRUE(t.app->scene3d.playing);
    EXPECT_LT(t.app->cursor, 1.0);
    t.app->cursor = 9.99;
    t.h.frames(2, t.body);
    EXPECT_EQ(t.app->cursor, 10.0);
    EXPECT_FALSE(t.app->scene3d.playing);

    // The close button clears `open`; the cursor outside the range is left as it is.
    t.app->cursor = 50.0;
    t.frame();
    EXPECT_EQ(t.app->cursor, 50.0);
    t.app->scene3d.open = false;
    t.frame();
    EXPECT_FALSE(t.h.has_text("🚗  3D view"));
}

// The program waits for input while nothing moves, so the frame after a pause carries the whole
// wait as its frame time: neither Play nor the view's return may replay that wait.
TEST(Scene3dWindowGui, PlaybackSkipsNoTimeAfterAnIdleWait) {
    SceneApp t;
    t.load(drive());
    t.open_view();
    auto after_wait = [&] {
        ImGui::GetIO().DeltaTime = 8.0f;
        t.body();
    };
    t.app->cursor = 2.0;
    ASSERT_TRUE(t.h.click("▶ Play", after_wait));
    ASSERT_TRUE(t.app->scene3d.playing);
    EXPECT_EQ(t.app->cursor, 2.0);
    t.h.frames(3, t.body);
    EXPECT_NEAR(t.app->cursor, 2.0 + 3.0 / 60.0, 1e-4);

    // Closed while playing, shown again after a wait.
    t.app->scene3d.open = false;
    t.h.frames(2, after_wait);
    const double hidden = t.app->cursor;
    t.app->scene3d.open = true;
    t.h.frame(after_wait);
    EXPECT_EQ(t.app->cursor, hidden);
    t.h.frame(t.body);
    EXPECT_NEAR(t.app->cursor, hidden + 1.0 / 60.0, 1e-4);
}

TEST(Scene3dWindowGui, WithoutPositionSaysSoInTheUsersLanguage) {
    for (Lang lang : {Lang::En, Lang::Fr}) {
        SceneApp t(lang);
        t.load(test::recording_with({"speed"}));
        t.open_view();
        EXPECT_TRUE(t.h.has_text(lang == Lang::En ? "No GPS / fusion position at this time."
                                                  : "Pas de position GPS / fusion à cet instant."));
        EXPECT_TRUE(t.h.has_text(lang == Lang::En ? "🚗  3D view" : "🚗  Vue 3D"));
        EXPECT_FALSE(t.h.has_text_containing("yaw "));
    }
}

TEST(Scene3dWindowGui, ControlRowSwitchesAndGroundReset) {
    SceneApp t;
    t.load(drive());
    t.open_view();
    Scene3dState& s = t.app->scene3d;
    const ui::ItemRecord* sat = t.h.find("Satellite");
    ASSERT_NE(sat, nullptr);
    EXPECT_TRUE(sat->selected);
    EXPECT_EQ(sat->hover, "Esri imagery");
    EXPECT_EQ(t.h.find("scene3d speed")->hover, "Real-time playback speed");

    s.ground = SceneGround{};
    s.ground_error = "x";
    ASSERT_TRUE(t.click("Satellite"));  // the highlighted kind changes nothing
    EXPECT_TRUE(s.ground);
    EXPECT_TRUE(s.ground_error);
    const auto old = Scene3dState::Clock::now() - std::chrono::hours(1);
    s.ground_requested_at = old;
    ASSERT_TRUE(t.click("Map"));
    EXPECT_EQ(s.ground_kind, GroundKind::Map);
    EXPECT_FALSE(s.ground);
    EXPECT_FALSE(s.ground_error);
    // The request time was cleared, so a job of the new kind started in the same frame.
    ASSERT_TRUE(s.ground_requested_at);
    EXPECT_GT(*s.ground_requested_at, old);

    // Vector alone brings no credit: only vector ground drawn from the tiles does.
    ASSERT_TRUE(t.click("Vector"));
    t.frame();
    EXPECT_FALSE(t.h.has_text("© MapTiler © OpenStreetMap contributors"));
    s.ground = SceneGround{};
    s.ground->kind = GroundKind::Vector;
    t.frame();
    EXPECT_TRUE(t.h.has_text("© MapTiler © OpenStreetMap contributors"));

    s.terrain_anchor = GeoPoint{1, 2};
    s.terrain_error = "e";
    ASSERT_TRUE(t.click("Terrain"));  // off: nothing cleared
    EXPECT_FALSE(s.terrain_on);
    EXPECT_TRUE(s.terrain_anchor);
    ASSERT_TRUE(t.click("Terrain"));  // on: the bookkeeping cleared
    EXPECT_TRUE(s.terrain_on);
    EXPECT_FALSE(s.terrain_anchor);
    EXPECT_FALSE(s.terrain_error);

    s.buildings_requested_at = Scene3dState::Clock::now();
    ASSERT_TRUE(t.click("Buildings"));
    EXPECT_FALSE(s.buildings_on);
    EXPECT_TRUE(s.buildings_requested_at);
    ASSERT_TRUE(t.click("Buildings"));
    EXPECT_FALSE(s.buildings_requested_at);
}

// The row wraps: every control stays inside the window, at the default width and down to the
// smallest the window takes, in both languages.
TEST(Scene3dWindowGui, EveryControlOfTheRowIsInsideTheWindow) {
    for (Lang lang : {Lang::En, Lang::Fr})
        for (float width : {640.0f, 420.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << (lang == Lang::En ? "en " : "fr ") << width);
            SceneApp t(lang);
            t.load(drive());
            t.open_view();
            ImVec2 pos, size;
            const test::GuiHarness::Body sized = [&] {
                ImGui::SetWindowSize("###scene3d_window", ImVec2(width, 480.0f));
                t.body();
            };
            t.h.frames(3, sized);
            ImGuiWindow* w = ImGui::FindWindowByName("###scene3d_window");
            ASSERT_NE(w, nullptr);
            pos = w->Pos;
            size = w->Size;
            EXPECT_GE(size.x, std::min(width, 300.0f) - 0.5f);
            const bool en = lang == Lang::En;
            for (const char* label : {en ? "▶ Play" : "▶ Lecture", "scene3d speed", "Satellite", en ? "Map" : "Plan",
                                      en ? "Vector" : "Vecteur", "scene3d zoom", en ? "Terrain" : "Relief",
                                      en ? "Buildings" : "Immeubles", "scene3d height", "scene3d smoothing"}) {
                const ui::ItemRecord* item = t.h.find(label);
                ASSERT_NE(item, nullptr) << label;
                EXPECT_LE(item->max.x, pos.x + size.x) << label;
                EXPECT_GE(item->min.x, pos.x) << label;
                EXPECT_LT(item->max.y, pos.y + size.y) << label;
            }
        }
}

TEST(Scene3dWindowGui, FrenchRow) {
    SceneApp t(Lang::Fr);
    t.load(drive());
    t.open_view();
    for (const char* label : {"▶ Lecture", "Satellite", "Plan", "Vecteur", "Relief", "Immeubles"})
        EXPECT_NE(t.h.find(label), nullptr) << label;
    EXPECT_EQ(t.h.find("scene3d speed")->hover, "Vitesse de lecture temps réel");
    EXPECT_EQ(t.h.find("scene3d height")->hover, "Hauteur de la caméra au-dessus du sol");
    EXPECT_TRUE(t.h.has_text("hauteur"));
    EXPECT_TRUE(t.h.has_text("lissage"));
    ASSERT_TRUE(t.click("▶ Lecture"));
    t.frame();
    EXPECT_NE(t.h.find("⏸ Pause"), nullptr);
}

// The view's jobs refused a thread say why on the view, in the interface's language.
TEST(Scene3dWindowGui, RefusedJobsSayWhyInTheInterfaceLanguage) {
    struct Case {
        Lang lang;
        const char* lines[3];
    } cases[] = {
        {Lang::En,
         {"⚠ terrain : Could not start the job: the system grants no more threads.",
          "⚠ buildings : Could not start the job: the system grants no more threads.",
          "⚠ ground texture : Could not start the job: the system grants no more threads."}},
        // Long lines are cut at 89 characters.
        {Lang::Fr,
         {"⚠ relief : Impossible de démarrer la tâche : le système n'accorde plus de fil",
          "⚠ immeubles : Impossible de démarrer la tâche : le système n'accorde plus de fil",
          "⚠ texture sol : Impossible de démarrer la tâche : le système n'accorde plus de fil"}},
    };
    for (const Case& c : cases) {
        SceneApp t(c.lang);
        SceneJobEnv env = default_scene_job_env();
        env.client.fetch = [](const platform::HttpRequest&) { return platform::HttpResponse{}; };
        set_scene_job_env(std::move(env));
        t.load(drive());
        fail_next_thread_starts(1000);
        t.open_view();
        t.h.frames(3, t.body);
        fail_next_thread_starts(0);
        for (const char* line : c.lines) EXPECT_TRUE(t.h.has_text_containing(line)) << line;
    }
}

}  // namespace
}  // namespace lum
