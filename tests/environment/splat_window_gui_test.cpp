// The 3D environment window run headlessly: the window and its jobs, the import and playback row,
// the recorder's button, the texts of both languages and the orbit by mouse.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <future>
#include <thread>

#include "app/app.h"
#include "environment/environment_view.h"
#include "environment/splat_window.h"
#include "platform/file_dialog.h"
#include "platform/frame_loop.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "support/lang_guard.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::GuiHarness;
using test::LangGuard;

// Eleven samples, 0 to 10 inclusive, so 10.0 is the last time and a cursor there stands at the end
// of the replay. There are no channels, so a test that needs a GPS track adds its own.
Dataset ten_seconds() {
    Dataset ds;
    for (int i = 0; i <= 10; ++i) ds.time.push_back(double(i));
    return ds;
}

// The window's state, data and cursor live here between frames, as they would in the program, and
// each frame passes them to the window by reference. The drawing function captures `this`, so a
// Window must stay where it was built and not be copied or moved.
struct Window {
    GuiHarness h;
    EnvironmentViewState s = default_environment_state();
    Dataset ds = ten_seconds();
    double cursor = 0.0;
    GuiHarness::Body body;

    Window() {
        s.open = true;
        body = [this] {
            // As the program's frame does: the end of a modal wait resumes the replay.
            const platform::ModalWaitListener modal_waits([this] { s.resume_after_modal(); });
            // A dialog opened by a click runs inside this call. The listener above is a local
            // declared before it, so it is still registered when the wait ends.
            show_environment_window(s, ds, cursor, ImVec4(0, 0, 1200, 800));
        };
    }
    void frame() { h.frame(body); }
    // True does not mean that the button acted: the test of the finishing take gets true from a
    // click on a disabled button. Tests therefore check the state afterwards.
    bool click(std::string_view label) { return h.click(label, body); }
};

// Gives a receiver whose result is there before the first frame, so a test needs no worker thread
// or polling loop. The promise dies on return, but its value is already set and stays with the
// future.
template <class T>
JobReceiver<T> ready_job(T value) {
    std::promise<Result<T>> tx;
    JobReceiver<T> rx = tx.get_future();
    tx.set_value(std::move(value));
    return rx;
}

// The arrays run in parallel, one entry per splat, and must have the same length as
// `source_count`. Three splats are far below a thousand, which is why the budget text reads "0 k /
// 0 k".
SplatModel three_splats(const std::filesystem::path& path) {
    SplatModel m;
    m.path = path;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    m.covariances.assign(3, {1, 0, 0, 1, 0, 1});
    m.colours.assign(3, {200, 100, 50, 255});
    m.source_count = 3;
    return m;
}

TEST(EnvironmentWindowGui, AClosedWindowLeavesAFinishedImportForItsFirstOpenFrame) {
    LangGuard lang(Lang::En);
    Window w;
    w.s.open = false;
    // The result is ready already, so a closed window that polled its jobs would take it in the
    // very next frame. The receiver still being there shows that it did not.
    w.s.splat_rx = ready_job(three_splats("/x/site.ply"));
    w.frame();
    EXPECT_TRUE(w.s.splat_rx);
    EXPECT_FALSE(w.s.splat_model);
    EXPECT_FALSE(w.h.has_text("✨  3D Render"));
    w.s.georef_save_pending = true;
    w.frame();
    EXPECT_TRUE(w.s.georef_save_pending);  // nothing is written while closed

    w.s.open = true;
    // One frame must do it all: draw the window, empty the receiver and install the model.
    w.frame();
    EXPECT_TRUE(w.h.has_text("✨  3D Render"));
    EXPECT_FALSE(w.s.splat_rx);
    ASSERT_TRUE(w.s.splat_model);
    EXPECT_FALSE(w.s.georef_save_pending);  // the import never writes; the old request was cleared
    EXPECT_FALSE(std::filesystem::exists("/x/site.ply.georef.json"));
    EXPECT_NE(w.h.find("splat_budget"), nullptr);
    EXPECT_TRUE(w.h.has_text("0 k / 0 k"));
}

TEST(EnvironmentWindowGui, TheRowsTextsInBothLanguages) {
    struct Case {
        Lang lang;
        const char* import;
        const char* follow;
        const char* ground;
        const char* help;
        const char* drag_help;
    };
    const Case cases[] = {
        {Lang::En, "📂 Import…", "Follow", "3D ground",
         "Import a 3D environment — .ply (3DGS), .splat, or a textured .obj — then georeference it: the GPS track and "
         "the car (cursor) replay inside.",
         "drag: orbit — Shift/right: pan — wheel: distance"},
        {Lang::Fr, "📂 Importer…", "Suivre", "Sol 3D",
         "Importez un environnement 3D — .ply (3DGS), .splat, ou .obj texturé — puis placez-le géographiquement : la "
         "trace GPS et la voiture (curseur) se rejouent dedans.",
         "glisser : orbite — Maj/droit : déplacer — molette : distance"},
    };
    for (const Case& c : cases) {
        LangGuard lang(c.lang);
        // Built after the guard and anew for each language, so its first frame is drawn in that
        // language and from the default state.
        Window w;
        w.frame();
        for (const char* label : {c.import, c.follow, c.ground, "▶", "⏸", "HUD", "⏺"})
            EXPECT_NE(w.h.find(label), nullptr) << label;
        EXPECT_TRUE(w.h.has_text(c.help));
        EXPECT_TRUE(w.h.has_text(c.drag_help));
        EXPECT_EQ(w.h.find("splat_budget"), nullptr);  // no splat scene
        ASSERT_NE(w.h.find("splat_speed"), nullptr);
        // At rest with the cursor at 0, play can be clicked and pause cannot; the two swap once
        // the replay runs.
        EXPECT_TRUE(w.h.find("▶")->enabled);
        EXPECT_FALSE(w.h.find("⏸")->enabled);
        EXPECT_TRUE(w.h.find(c.follow)->selected);
    }
}

TEST(EnvironmentWindowGui, ImportAsksForAModelAndShowsLoadingUntilItArrives) {
    LangGuard lang(Lang::En);
    test::TempDir dir;
    // Two records of 32 bytes, the fixed record size of a .splat file, so the importer finds whole
    // splats to read.
    dir.write("site.splat", std::string(32 * 2, '\0'));
    Window w;
    w.frame();
    // A marker that tells the two outcomes apart: a cancelled dialog leaves the old error, an
    // accepted file clears it at once, before the model has arrived.
    w.s.import_error = "old";
    w.h.dialogs().answers = {std::nullopt};
    ASSERT_TRUE(w.click("📂 Import…"));
    EXPECT_EQ(w.s.import_error, "old");  // cancelled: nothing changes
    ASSERT_EQ(w.h.dialogs().asked_filters.size(), 1u);
    // The three extensions share one filter, so the dialog shows every kind of model together
    // without a change of file type.
    ASSERT_EQ(w.h.dialogs().asked_filters[0].size(), 1u);
    EXPECT_EQ(w.h.dialogs().asked_filters[0][0].name, "3D model");
    EXPECT_EQ(w.h.dialogs().asked_filters[0][0].extensions, (std::vector<std::string>{"ply", "splat", "obj"}));

    w.h.dialogs().answers = {dir.file("site.splat")};
    ASSERT_TRUE(w.click("📂 Import…"));
    EXPECT_FALSE(w.s.import_error);
    // The import runs as a job and its result is taken by a frame, so the loop has to draw as well
    // as sleep. It stops when the model arrives; after 500 tries the assertion below fails instead
    // of the test hanging.
    for (int i = 0; i < 500 && !w.s.splat_model; ++i) {
        w.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(w.s.splat_model);
    // The text checks read what the last frame drew, so one more frame is drawn with the model
    // surely in place.
    w.frame();
    EXPECT_FALSE(w.h.has_text("Loading…"));
    EXPECT_TRUE(w.h.has_text("0 k / 0 k"));
    EXPECT_EQ(w.s.placement_revision, 1u);

    // A running import shows the spinner's label and hides the help text.
    std::promise<Result<MeshModel>> never;
    // The promise gets no value and lives to the end of the test. Destroyed earlier, it would make
    // the future ready with a broken promise, and the import would no longer count as running.
    w.s.obj_rx = never.get_future();
    w.frame();
    EXPECT_TRUE(w.h.has_text("Loading…"));
}

TEST(EnvironmentWindowGui, AnImportNamesWhatItSkippedInBothLanguages) {
    const std::pair<Lang, const char*> cases[] = {
        {Lang::En, "Material library “../outside.mtl” skipped: outside the model's folder."},
        {Lang::Fr, "Bibliothèque de matériaux « ../outside.mtl » ignorée : hors du dossier du modèle."},
    };
    for (auto [lang, text] : cases) {
        LangGuard guard(lang);
        test::TempDir dir;
        // The library really exists, so the message must come from its place outside the model's
        // folder and not from a missing file.
        dir.write("outside.mtl", "newmtl x\n");
        std::filesystem::create_directory(dir.file("model"));
        // One valid triangle, so the mesh itself can load and the skipped library is the one thing
        // to report.
        dir.write("model/m.obj", "mtllib ../outside.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        Window w;
        w.frame();
        w.h.dialogs().answers = {dir.file("model/m.obj")};
        ASSERT_TRUE(w.click(lang == Lang::En ? "📂 Import…" : "📂 Importer…"));
        for (int i = 0; i < 500 && !w.s.mesh_model; ++i) {
            w.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Skipping a library is a notice and not a failure: the mesh must still arrive. If it does
        // not, the import's own error is printed.
        ASSERT_TRUE(w.s.mesh_model) << w.s.import_error.value_or("");
        w.frame();
        EXPECT_TRUE(w.h.has_text(text)) << text;
    }
}

TEST(EnvironmentWindowGui, PlayAtTheEndRestartsAndPauseIsUsableInTheSameFrame) {
    LangGuard lang(Lang::En);
    Window w;
    w.cursor = 10.0;
    w.frame();
    ASSERT_TRUE(w.click("▶"));
    EXPECT_TRUE(w.s.playing);
    // The restart goes back to the start of the recording; the margin of one second allows for the
    // time that the frames of the click take to play.
    EXPECT_LT(w.cursor, 1.0);
    EXPECT_TRUE(w.h.find("⏸")->enabled);  // in the frame of the click
    w.frame();
    EXPECT_FALSE(w.h.find("▶")->enabled);
    ASSERT_TRUE(w.click("⏸"));
    EXPECT_FALSE(w.s.playing);

    ASSERT_TRUE(w.click("HUD"));
    EXPECT_FALSE(w.s.hud);
    // A marker for the ground being up to date. After switching the ground off and on again it
    // must be empty, so that the ground is built anew and not taken as current.
    w.s.ground_revision = 3;
    ASSERT_TRUE(w.click("3D ground"));
    EXPECT_FALSE(w.s.ground_3d);
    ASSERT_TRUE(w.click("3D ground"));
    EXPECT_TRUE(w.s.ground_3d);
    EXPECT_FALSE(w.s.ground_revision);
}

TEST(EnvironmentWindowGui, RecordStartsAndStopsWithTheRecordersMessage) {
    LangGuard lang(Lang::En);
    test::TempDir dir;
    Window w;
    w.frame();
    w.h.dialogs().answers = {std::nullopt};
    ASSERT_TRUE(w.click("⏺"));
    EXPECT_FALSE(w.s.recorder);
    EXPECT_EQ(w.h.dialogs().asked_default_names, (std::vector<std::string>{"corvex.mp4"}));
    EXPECT_EQ(w.h.dialogs().asked_filters.back()[0].name, "MP4");

    w.h.dialogs().answers = {dir.file("take.mp4")};
    // A leftover message from an earlier take; starting a new one must remove it.
    w.s.record_status = "earlier";
    ASSERT_TRUE(w.click("⏺"));
    ASSERT_TRUE(w.s.recorder);
    EXPECT_FALSE(w.s.record_status);
    // The button is drawn as selected from the recorder's state, so a frame is needed after the
    // start before it can be checked.
    w.frame();
    EXPECT_TRUE(w.h.find("⏺")->selected);
    ASSERT_TRUE(w.click("⏺"));  // no frame was captured
    EXPECT_FALSE(w.s.recorder);
    // Stopping hands the take over to `finishing`, and a later frame collects the result. The
    // sleeps allow at least ten seconds before the test gives up.
    for (int i = 0; i < 2000 && w.s.finishing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.frame();
    }
    EXPECT_FALSE(w.s.finishing);
    ASSERT_TRUE(w.s.record_status);
    EXPECT_EQ(*w.s.record_status, "No frame recorded.");
    w.frame();
    EXPECT_TRUE(w.h.has_text(*w.s.record_status));
    EXPECT_FALSE(w.h.find("⏺")->selected);
}

// Stopping a take returns at once while the encoder writes the file: the frames go on, the row
// says so and the record button takes no click, neither then nor once the file is written.
TEST(EnvironmentWindowGui, RecordTakesNoClickWhileTheTakeIsFinished) {
    test::TempDir dir;
    for (const Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard guard(lang);
        Window w;
        w.frame();
        // The gate that holds the encoder. The hook's first call passes and lets the single frame
        // through; its second waits for this promise, so the finish lasts exactly as long as the
        // checks below need it to.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        RecorderHooks hooks;
        int waits = 0;
        hooks.before_frame = [released, &waits] {
            if (++waits == 2) released.wait();  // after the one frame, before the end
        };
        const auto path = dir.file(lang == Lang::En ? "en.mp4" : "fr.mp4");
        // Started directly and not by the button, because the hooks have to be passed in. No save
        // dialog is opened on this path, so the list of asked names stays empty unless a later
        // click opens one.
        w.s.recorder = recorder_start(path, 30, hooks);
        ASSERT_TRUE(recorder_submit(*w.s.recorder, test::synthetic_frame(64, 48, 0), w.s.recorder->started_at));
        w.frame();

        ASSERT_TRUE(w.click("⏺"));
        EXPECT_FALSE(w.s.recorder);
        ASSERT_TRUE(w.s.finishing);
        const std::string finishing = lang == Lang::En ? "Finishing the recording…" : "Finalisation de l'enregistrement…";
        EXPECT_EQ(w.s.record_status, finishing);
        // The encoder is held back: a stop that waited for it would never have returned.
        w.h.dialogs().answers = {dir.file("second.mp4")};
        ASSERT_TRUE(w.click("⏺"));
        EXPECT_TRUE(w.h.has_text(finishing));
        EXPECT_FALSE(w.h.find("⏺")->enabled);
        EXPECT_FALSE(w.s.recorder);
        EXPECT_TRUE(w.h.dialogs().asked_default_names.empty());

        // From here the encoder can write the end of the file, and the following frames may find
        // the take finished.
        release.set_value();
        for (int i = 0; i < 2000 && w.s.finishing; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            w.frame();
        }
        EXPECT_FALSE(w.s.finishing);
        w.frame();
        EXPECT_EQ(w.s.record_status, lang == Lang::En ? "🎬 1 frames recorded" : "🎬 1 images enregistrées");
        EXPECT_TRUE(w.h.find("⏺")->enabled);
        EXPECT_FALSE(w.s.recorder) << "the click during the finish is not taken afterwards";
        EXPECT_TRUE(w.h.dialogs().asked_default_names.empty());
        EXPECT_TRUE(std::filesystem::exists(path));
    }
}

// A native dialog holds the frame loop until it is answered; the replay must not jump by that wait.
struct SlowDialogs : platform::ScriptedFileDialogs {
    std::optional<std::filesystem::path> open_file(const std::vector<platform::FileFilter>& filters) override {
        // The wait is 0.8 s, a little more than the 0.7 s that the playback test subtracts, which
        // leaves about 0.1 s of slack for timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return ScriptedFileDialogs::open_file(filters);
    }
    std::optional<std::filesystem::path> save_file(const std::vector<platform::FileFilter>& filters,
                                                   const std::string& default_name) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return ScriptedFileDialogs::save_file(filters, default_name);
    }
};

TEST(EnvironmentWindowGui, PlaybackDoesNotReplayTheWaitInADialog) {
    LangGuard lang(Lang::En);
    test::TempDir dir;
    struct Case {
        const char* button;
        std::optional<std::filesystem::path> answer;
    };
    // An accepted save, a cancelled save and a cancelled import: the replay must resume without a
    // jump whichever way the dialog ends.
    for (const Case& c : {Case{"⏺", dir.file("take.mp4")}, Case{"⏺", std::nullopt}, Case{"📂 Import…", std::nullopt}}) {
        SCOPED_TRACE(std::string(c.button) + (c.answer ? " answered" : " cancelled"));
        Window w;
        SlowDialogs dialogs;
        // Replaces the harness's dialogs for this round. `dialogs` is a local of the loop body, so
        // the harness's own are put back before it goes out of scope.
        platform::set_file_dialogs(&dialogs);
        w.frame();
        // Nine seconds remain before the end, so the replay cannot run out during the test and
        // `playing` must still be true afterwards.
        w.cursor = 1.0;
        ASSERT_TRUE(w.click("▶"));
        ASSERT_TRUE(w.s.playing);
        dialogs.answers = {c.answer};
        const double before = w.cursor;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(w.click(c.button));
        // A jump would appear in the first step after the dialog, so a frame is drawn before the
        // cursor is read.
        w.frame();
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(w.s.playing);
        EXPECT_GT(w.cursor, before);
        // If the click and the frame took 0.85 s in all, the cursor may move by less than 0.15 s.
        // A replay that counted the dialog would move by about 0.85 s and fail.
        EXPECT_LT(w.cursor - before, waited - 0.7);  // the frames' own time, not the dialog's
        if (w.s.recorder) {
            // Taken out of the window's state first, so the window no longer holds a recorder when
            // the take is stopped. The temporary folder is declared outside the loop and outlives
            // the file.
            VideoRecorder rec = std::move(*w.s.recorder);
            w.s.recorder.reset();
            (void)recorder_stop(rec);
        }
        platform::set_file_dialogs(&w.h.dialogs());
    }
}

TEST(EnvironmentWindowGui, DraggingInTheViewOrbitsAndTheWheelZooms) {
    LangGuard lang(Lang::En);
    Window w;
    w.frame();
    const double yaw = w.s.yaw, pitch = w.s.pitch;
    const ImVec2 at(600, 500);
    w.h.move_mouse(at);
    // The pointer gets a frame of its own over the view before the button goes down, so that the
    // press and the drag begin there.
    w.frame();
    w.h.press_mouse(0);
    w.frame();
    w.h.move_mouse(ImVec2(at.x + 50, at.y + 20));
    w.frame();
    w.h.release_mouse(0);
    w.frame();
    // The move is 50 pixels across and 20 down: 50 × 0.008 = 0.4 of yaw and 20 × 0.006 = 0.12 of
    // pitch.
    EXPECT_NEAR(w.s.yaw, yaw + 0.4, 1e-6);
    EXPECT_NEAR(w.s.pitch, pitch + 0.12, 1e-6);
}

TEST(EnvironmentWindowGui, AViewTooSmallDrawsOnlyTheRows) {
    LangGuard lang(Lang::En);
    GuiHarness h;
    EnvironmentViewState s = default_environment_state();
    Dataset ds = ten_seconds();
    double cursor = 0.0;
    h.frame([&] {
        // 95 pixels of height hold the rows but leave too little for the view. The view's function
        // is called directly, since the full window would take its size from the rectangle it is
        // given.
        ImGui::SetNextWindowSize(ImVec2(900, 95));
        ImGui::Begin("small");
        environment_view(s, ds, cursor);
        ImGui::End();
    });
    EXPECT_NE(h.find("📂 Import…"), nullptr);
    // The drag hint stands for the view here: it is missing because the view was not drawn, while
    // the import button above it still was.
    EXPECT_FALSE(h.has_text("drag: orbit — Shift/right: pan — wheel: distance"));
}

TEST(EnvironmentWindowGui, ARecordingWithPositionsPutsTheCarOnItsTrackAndFollowsIt) {
    LangGuard lang(Lang::En);
    Window w;
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    for (std::size_t i = 0; i < w.ds.time.size(); ++i) {
        lat.values.push_back(45.0);
        lng.values.push_back(5.0 + 0.0001 * double(i));  // east, about 7.9 m a second
    }
    w.ds.channels = {lat, lng};
    // Falls exactly on sample 5, so the car can be compared with that point of the smoothed track
    // without interpolation.
    w.cursor = 5.0;
    w.s.target = {0, 0, 0};
    w.frame();
    ASSERT_TRUE(w.s.scene_origin);
    ASSERT_EQ(w.s.smooth_points.size(), 11u);
    ASSERT_TRUE(w.s.car_pos);
    EXPECT_NEAR((*w.s.car_pos)[0], w.s.smooth_points[5][0], 1e-6);  // the first pose is taken as it is
    // The track runs due east, and a heading counted clockwise from north is then 90°, or π/2.
    EXPECT_NEAR(*w.s.car_heading, std::numbers::pi / 2, 1e-3);
    EXPECT_GT(w.s.target[0], 0.0);  // follow pulls the orbit centre towards the car
    EXPECT_TRUE(w.h.has_text_containing("00:05.00"));  // the time row and HUD follow the cursor
    // The track is one 2-point line through all eleven fixes, in its own blue (not the map's).
    std::vector<PaintShape> track;
    for (const PaintShape& sh : w.h.last().shapes)
        if (sh.kind == PaintShape::Kind::Polyline && sh.color == (Rgba{60, 156, 255, 255})) track.push_back(sh);
    // Exactly one shape: a line drawn piece by piece between fixes would give ten.
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0].points.size(), 11u);
    EXPECT_EQ(track[0].width, 2.0f);

    // With follow off the centre must stay exactly where it was, so the comparison has no
    // tolerance.
    w.s.follow = false;
    const Vec3 target = w.s.target;
    w.frame();
    EXPECT_EQ(w.s.target, target);
}

TEST(EnvironmentWindowGui, ToolsOpensTheWindowInTheProgram) {
    test::AppHarness t(Lang::Fr);
    install_recording(*t.app, ten_seconds(), std::nullopt);
    t.frame();
    ASSERT_TRUE(t.click("Outils"));
    // The menu's name is translated but this entry reads the same in French, so the French import
    // label below is what shows that the language reached the window.
    ASSERT_TRUE(t.click("✨  3D Render…"));
    t.frame();
    EXPECT_TRUE(t.app->environment.open);
    EXPECT_TRUE(t.h.has_text("✨  3D Render"));
    EXPECT_NE(t.h.find("📂 Importer…"), nullptr);
}

}  // namespace
}  // namespace lum
