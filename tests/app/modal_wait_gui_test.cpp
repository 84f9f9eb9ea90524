// A native dialog holds the frame loop until it is answered, and the toolkit's next frame time
// carries that wait. Both replays (the 3D view and the 3D Render) must go on where they stood,
// whichever dialog of the program it was; a recording opened through one starts at its cursor.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "model/cvx.h"
#include "scene3d/scene3d_window.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using Clock = std::chrono::steady_clock;

// Ten seconds at 10 Hz from `t0` on a short straight heading east.
Dataset drive(double t0 = 0.0) {
    Dataset ds;
    ds.source = "/logs/drive.csv";
    Channel lat, lng, course;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    course.name = "gps_course";
    for (int i = 0; i <= 100; ++i) {
        ds.time.push_back(t0 + 0.1 * i);
        lat.values.push_back(48.0);
        lng.values.push_back(2.0 + 0.00001 * i);
        course.values.push_back(90.0);
    }
    ds.channels = {lat, lng, course};
    return ds;
}

// Every question takes a second of real time before the scripted answer.
struct SlowDialogs : platform::ScriptedFileDialogs {
    static constexpr double kWait = 1.0;
    static void wait() { std::this_thread::sleep_for(std::chrono::duration<double>(kWait)); }
    std::optional<std::filesystem::path> open_file(const std::vector<platform::FileFilter>& filters) override {
        wait();
        return ScriptedFileDialogs::open_file(filters);
    }
    std::optional<std::filesystem::path> save_file(const std::vector<platform::FileFilter>& filters,
                                                   const std::string& default_name) override {
        wait();
        return ScriptedFileDialogs::save_file(filters, default_name);
    }
};

struct App : test::AppHarness {
    SlowDialogs dialogs;
    // The frame time the window runner measures for the frame after the dialog: the wait itself.
    std::optional<float> next_frame_time;

    App() : AppHarness(Lang::En) {
        SceneJobEnv env = default_scene_job_env();
        env.spawn = [held = std::make_shared<std::vector<std::function<void()>>>()](std::function<void()> work, const ThreadFailure&) {
            held->push_back(std::move(work));
            return true;
        };
        set_scene_job_env(std::move(env));
        body = [this] {
            if (next_frame_time) ImGui::GetIO().DeltaTime = *next_frame_time;
            next_frame_time.reset();
            update_frame(*app);
        };
        platform::set_file_dialogs(&dialogs);
    }
    ~App() {
        platform::set_file_dialogs(&h.dialogs());
        set_scene_job_env(default_scene_job_env());
    }
    // Both replays open and playing from `cursor`.
    void play_both(double cursor) {
        app->scene3d.open = true;
        app->environment.open = true;
        frame();
        app->cursor = cursor;
        app->scene3d.playing = true;
        app->environment.playing = true;
        h.frames(2, body);
    }
};

TEST(ModalWaitGui, EveryDialogResumesBothReplaysWhereTheyStood) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("later.cvx"), drive(100.0), LapConfig{}, {}).ok());
    struct Case {
        const char* menu;
        const char* item;
        std::optional<std::filesystem::path> answer;
        std::optional<double> opened_start;  // a recording opened through the dialog starts there
    };
    const Case cases[] = {
        {"File", "📂  Open file…", std::nullopt, std::nullopt},
        {"File", "💾  Save CVX file…", dir.file("saved.cvx"), std::nullopt},
        {"Layout", "Save as…", dir.file("layout.json"), std::nullopt},
        {"Layout", "Load…", std::nullopt, std::nullopt},
        {"File", "📂  Open file…", dir.file("later.cvx"), 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + (c.answer ? " answered" : " cancelled"));
        App t;
        install_recording(*t.app, drive(), std::nullopt);
        t.play_both(2.0);
        t.dialogs.answers = {c.answer};
        const double before = t.app->cursor;
        const auto t0 = Clock::now();
        ASSERT_TRUE(t.click(c.menu));
        ASSERT_TRUE(t.click(c.item));
        ASSERT_EQ(t.dialogs.open_calls + t.dialogs.save_calls, 1);
        t.next_frame_time = float(std::chrono::duration<double>(Clock::now() - t0).count());
        t.frame();
        t.frame();
        const double waited = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_TRUE(t.app->scene3d.playing);
        EXPECT_TRUE(t.app->environment.playing);
        const double start = c.opened_start.value_or(before);
        EXPECT_GT(t.app->cursor, start);
        // The frames' own time goes by (the 3D view's 1/60 s each and the 3D Render's clock), not the dialog's.
        EXPECT_LT(t.app->cursor - start, waited - 0.8 * SlowDialogs::kWait);
    }
}

}  // namespace
}  // namespace lum
