/*
 * Checks the state behind the 3D environment view without a window, by calling free functions on
 * an EnvironmentViewState and reading its fields back. Models enter either through a one-shot
 * receiver that poll_import_jobs drains or through a direct install call, and the install then
 * sets georeference, revisions and messages. The model steps depend on a frame order: subset,
 * sort, poll, bake, then the CPU mesh, with revisions and keys deciding what is stale. Other tests
 * cover playback, orbit, car pose, track drawing, placement edits and recording. Most use
 * hand-made models and fixed time points, while a few start real worker threads and wait for them
 * with a bounded loop.
 */
#include "environment/environment_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numbers>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "base/files.h"
#include "base/threads.h"
#include "environment/georef_controls.h"
#include "environment/model_render.h"
#include "environment/splat_gpu.h"
#include "scene3d/scene3d.h"
#include "support/lang_guard.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using Clock = std::chrono::steady_clock;
using test::LangGuard;

// The value is set before the promise goes out of scope, so the shared state holds a result rather
// than a broken promise. A single poll therefore finds the job finished, and no thread is
// involved.
template <class T>
JobReceiver<T> ready_job(Result<T> r) {
    std::promise<Result<T>> tx;
    JobReceiver<T> rx = tx.get_future();
    tx.set_value(std::move(r));
    return rx;
}

// A single triangle whose vertices keep their default values. The centre has three different
// coordinates so that swapped axes or a wrong scale show up in the recentre test. The path need
// not exist on disk; it names the model and decides where its sidecar is looked for.
MeshModel small_mesh(const std::filesystem::path& path) {
    MeshModel m;
    m.path = path;
    m.vertices.resize(3);
    m.indices = {0, 1, 2};
    m.submeshes = {{0, 3, 0}};
    m.textures.resize(1);
    m.centre = {1.0f, 2.0f, 3.0f};
    return m;
}

// Splat i sits at x = i, so a position read back later tells which splat it came from. Covariance
// and colour are the same for each one, and n = 0 gives a valid but empty model.
SplatModel small_splats(const std::filesystem::path& path, std::size_t n) {
    SplatModel m;
    m.path = path;
    for (std::size_t i = 0; i < n; ++i) {
        m.positions.push_back({float(i), 0.0f, 0.0f});
        m.covariances.push_back({1, 0, 0, 1, 0, 1});
        m.colours.push_back({255, 255, 255, 255});
    }
    m.source_count = n;
    return m;
}

// Four combinations: mesh or splats, with or without a scene origin. The kind decides only the
// axes, Y up for a mesh and unset for splats. The origin decides only latitude and longitude,
// which fall back to 0, 0 when there is none.
TEST(EnvironmentInstall, AModelWithoutSidecarIsPlacedAtTheSceneOriginWithItsKindsAxes) {
    test::TempDir dir;
    struct Case {
        bool mesh;
        std::optional<std::pair<double, double>> origin;
        std::uint8_t axes;
        double lat, lon;
    };
    const Case cases[] = {
        {true, std::pair{45.5, 4.25}, kAxesYUp, 45.5, 4.25},
        {false, std::pair{45.5, 4.25}, kAxesUnset, 45.5, 4.25},
        {true, std::nullopt, kAxesYUp, 0.0, 0.0},
        {false, std::nullopt, kAxesUnset, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        EnvironmentViewState s = default_environment_state();
        s.scene_origin = c.origin;
        // Leftovers of an earlier import, planted so the checks below can tell that a successful
        // install clears both messages.
        s.import_error = "old";
        s.georef_status = "old";
        if (c.mesh)
            s.obj_rx = ready_job<MeshModel>(small_mesh(dir.file("site.obj")));
        else
            s.splat_rx = ready_job<SplatModel>(small_splats(dir.file("site.ply"), 4));
        // False means no job is still pending, not that nothing happened: the model was installed
        // in this very call.
        EXPECT_FALSE(poll_import_jobs(s));
        EXPECT_FALSE(s.obj_rx || s.splat_rx);
        EXPECT_EQ(s.georef.axes, c.axes);
        EXPECT_FALSE(s.georef.z_up);
        EXPECT_EQ(s.georef.lat, c.lat);
        EXPECT_EQ(s.georef.lon, c.lon);
        EXPECT_EQ(s.georef.alt, 0.0);
        EXPECT_EQ(s.georef.scale, 1.0);
        EXPECT_EQ(s.placement_revision, 1u);
        EXPECT_FALSE(s.import_error || s.georef_status);
        // A default placement stays in memory. A sidecar is written only through
        // save_pending_georef, once an edit has asked for it.
        EXPECT_FALSE(std::filesystem::exists(georef_path(dir.file(c.mesh ? "site.obj" : "site.ply"))));
    }
}

// Both sources lie in one directory. a.ply has a sidecar and takes it unchanged, although
// metadata.xml is found and remembered too; b.ply has none, so its placement is computed from the
// XML.
TEST(EnvironmentInstall, TheSidecarWinsAndThenTheMetadataXml) {
    test::TempDir dir;
    GeoRef side;
    side.lat = 10.0;
    side.lon = 20.0;
    side.yaw_deg = 33.0;
    ASSERT_TRUE(save_georef(side, dir.file("a.ply")).ok());
    dir.write("metadata.xml",
              "<ModelMetadata><SRS>ENU:46.0,6.0</SRS><SRSOrigin>1,2,3</SRSOrigin></ModelMetadata>");
    EnvironmentViewState s = default_environment_state();
    // The altitude of the scene origin goes into the conversion from the XML, which is why the
    // expected value further down is built with the same 1.0.
    s.origin_alt = 1.0;
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats(dir.file("a.ply"), 2)));
    EXPECT_EQ(s.georef, side);
    ASSERT_TRUE(s.metadata_xml);
    EXPECT_EQ(*s.metadata_xml, dir.file("metadata.xml"));
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats(dir.file("b.ply"), 2)));
    Result<EnuOrigin> o = parse_metadata_xml(dir.file("metadata.xml"));
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(s.georef, georef_from_enu_origin(o.value(), 1.0));
    // Two installs, two steps: the revision counts each install, wherever the placement came from.
    EXPECT_EQ(s.placement_revision, 2u);
}

// Only one kind of model is shown at a time, but the packed GPU floats of the splats outlive the
// switch to a mesh. The revisions count installs of each kind, so they also reveal a model that
// was replaced within the same call.
TEST(EnvironmentInstall, AMeshReplacesTheSplatsButKeepsTheirPackingAndTheSplatArrivingWithItStays) {
    test::TempDir dir;
    EnvironmentViewState s = default_environment_state();
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats(dir.file("a.ply"), 3)));
    const auto packed = s.gpu_splats;
    ASSERT_TRUE(packed);
    // 12 floats a splat, ready for the GPU; white reads as a NaN, so the bits are compared.
    const PackedSplats expected = pack_splat_gpu_data(*s.splat_model);
    ASSERT_EQ(packed->size(), 36u);
    ASSERT_EQ(expected.size(), 36u);
    EXPECT_EQ(std::memcmp(packed->data(), expected.data(), 36 * sizeof(float)), 0);
    EXPECT_EQ(s.splat_revision, 1u);
    install_mesh_model(s, std::make_shared<const MeshModel>(small_mesh(dir.file("m.obj"))));
    EXPECT_FALSE(s.splat_model);
    ASSERT_TRUE(s.mesh_model);
    // Compares the pointers, not the contents: the very same packing must still be held after the
    // mesh took over.
    EXPECT_EQ(s.gpu_splats, packed);
    EXPECT_EQ(s.mesh_revision, 1u);

    // Both jobs deliver in one frame: the OBJ is taken first, so the splat scene is what stays.
    s.obj_rx = ready_job<MeshModel>(small_mesh(dir.file("n.obj")));
    s.splat_rx = ready_job<SplatModel>(small_splats(dir.file("b.ply"), 5));
    poll_import_jobs(s);
    ASSERT_TRUE(s.splat_model);
    EXPECT_EQ(s.splat_model->path, dir.file("b.ply"));
    EXPECT_FALSE(s.mesh_model);
    // The mesh is no longer shown, yet its revision went from 1 to 2, which proves that it was
    // installed first and then displaced by the splats.
    EXPECT_EQ(s.mesh_revision, 2u);
    EXPECT_EQ(s.splat_revision, 2u);
    // New splats get a packing of their own, 5 × 12 = 60 floats.
    EXPECT_NE(s.gpu_splats, packed);
    EXPECT_EQ(s.gpu_splats->size(), 60u);
}

// Several warnings are joined by a space into one text. It disappears with the next install of
// either kind, and also as soon as another import starts, before that one has any result.
TEST(EnvironmentInstall, WhatAnImportSkippedStaysShownUntilTheNextImport) {
    test::TempDir dir;
    EnvironmentViewState s = default_environment_state();
    MeshModel m = small_mesh(dir.file("m.obj"));
    m.warnings = {"Texture “a.png” skipped: not a regular file.", "Texture “b.png” skipped: over 256 MB."};
    s.obj_rx = ready_job<MeshModel>(std::move(m));
    poll_import_jobs(s);
    ASSERT_TRUE(s.mesh_model);
    EXPECT_EQ(s.import_warning, "Texture “a.png” skipped: not a regular file. Texture “b.png” skipped: over 256 MB.");
    install_mesh_model(s, std::make_shared<const MeshModel>(small_mesh(dir.file("n.obj"))));
    EXPECT_FALSE(s.import_warning);
    SplatModel splats = small_splats(dir.file("s.ply"), 2);
    splats.warnings = {"PLY: 68 byte(s) after the 2 declared vertices, which no element declares, ignored."};
    s.splat_rx = ready_job<SplatModel>(std::move(splats));
    poll_import_jobs(s);
    ASSERT_TRUE(s.splat_model);
    EXPECT_EQ(s.import_warning, "PLY: 68 byte(s) after the 2 declared vertices, which no element declares, ignored.");
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats(dir.file("t.ply"), 2)));
    EXPECT_FALSE(s.import_warning);
    s.import_warning = "old";
    // No such file exists, but that does not matter here: the old warning has to be gone as soon
    // as start_import returns.
    start_import(s, dir.file("none.splat"));
    EXPECT_FALSE(s.import_warning);
}

// Three outcomes of a poll: an error is shown and the receiver dropped, an unfinished job keeps
// its receiver and makes the poll return true, and a job that ended without an answer is dropped
// quietly.
TEST(EnvironmentInstall, ErrorsPendingJobsAndJobsThatDiedAreToldApart) {
    EnvironmentViewState s = default_environment_state();
    s.obj_rx = ready_job<MeshModel>(Error{"OBJ : no triangle"});
    poll_import_jobs(s);
    EXPECT_EQ(s.import_error, "OBJ : no triangle");
    EXPECT_FALSE(s.obj_rx);

    std::promise<Result<SplatModel>> waiting;
    s.splat_rx = waiting.get_future();
    EXPECT_TRUE(poll_import_jobs(s));
    EXPECT_TRUE(s.splat_rx);
    {
        // Moving the promise into this inner scope destroys it at the closing brace. The future
        // then becomes ready with a broken_promise exception, which the poll has to absorb instead
        // of letting it escape into the frame.
        std::promise<Result<SplatModel>> dropped = std::move(waiting);
    }  // the worker ended without sending
    EXPECT_FALSE(poll_import_jobs(s));
    EXPECT_FALSE(s.splat_rx);
    // Still the text of the OBJ failure: a job that died adds no message of its own and does not
    // wipe the one before.
    EXPECT_EQ(s.import_error, "OBJ : no triangle");
    EXPECT_FALSE(s.splat_model);
}

// The extension is compared without regard to case and must belong to the last path component.
// “.obj” alone counts as a name without an extension, as std::filesystem treats a leading dot, and
// in “dir.obj/x” the match lies in the directory.
TEST(EnvironmentImport, TheKindFollowsTheExtensionAndOnlyTheLastImportOfAKindCounts) {
    const std::pair<const char*, bool> cases[] = {
        {"MODEL.OBJ", true}, {"m.Obj", true}, {"model.obj.bak", false}, {"model", false},
        {"scene.ply", false}, {"scene.splat", false}, {".obj", false}, {"dir.obj/x", false},
    };
    for (auto [name, obj] : cases) EXPECT_EQ(is_obj_path(name), obj) << name;

    test::TempDir dir;
    std::string a(32 * 3, '\0'), b(32 * 5, '\0');  // .splat records: 3 and 5 splats
    dir.write("a.splat", a);
    dir.write("b.splat", b);
    EnvironmentViewState s = default_environment_state();
    s.import_error = "old";
    s.record_status = "🎬 144 frames recorded";  // the last take's, made with the model before
    start_import(s, dir.file("a.splat"));
    EXPECT_FALSE(s.import_error);
    EXPECT_FALSE(s.record_status);
    // The second start replaces the receiver of the first, so whatever the job for a.splat
    // delivers has nowhere to go. The five splats checked below can only come from b.splat.
    start_import(s, dir.file("b.splat"));
    ASSERT_TRUE(s.splat_rx);
    // Polls as frames would, for about 4 s at least before giving up. The bound turns a hung
    // worker into a failed check instead of a test that never ends.
    for (int i = 0; i < 2000 && poll_import_jobs(s); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(s.splat_model) << s.import_error.value_or("");
    EXPECT_EQ(s.splat_model->path, dir.file("b.splat"));
    EXPECT_EQ(s.splat_model->positions.size(), 5u);

    start_import(s, dir.file("missing.obj"));
    EXPECT_TRUE(s.obj_rx);
    for (int i = 0; i < 2000 && poll_import_jobs(s); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(s.import_error);
    EXPECT_TRUE(s.splat_model);  // a failed import leaves the shown model

    // No thread for the job: said at once, and the shown model stays.
    test::LangGuard english(Lang::En);
    // Has to come right before the import: it makes the next thread start fail, whichever code
    // asks for it.
    fail_next_thread_starts(1);
    start_import(s, dir.file("a.splat"));
    EXPECT_EQ(s.import_error.value_or(""), "Could not start the job: the system grants no more threads.");
    EXPECT_FALSE(s.splat_rx);
    EXPECT_EQ(s.splat_model->path, dir.file("b.splat"));
}

// The pending flag is cleared in all three cases: no model, a good write and a failed one. A write
// that fails is thus reported once rather than tried again on each frame.
TEST(EnvironmentSidecar, AnEditWritesTheSidecarAndAFailedWriteIsShown) {
    test::TempDir dir;
    EnvironmentViewState s = default_environment_state();
    s.georef_save_pending = true;
    save_pending_georef(s);  // no model: cleared, nothing written
    EXPECT_FALSE(s.georef_save_pending);
    EXPECT_FALSE(s.georef_status);

    install_mesh_model(s, std::make_shared<const MeshModel>(small_mesh(dir.file("m.obj"))));
    s.georef.yaw_deg = 12.0;
    s.georef_save_pending = true;
    save_pending_georef(s);
    EXPECT_FALSE(s.georef_save_pending);
    EXPECT_EQ(load_georef(dir.file("m.obj")), s.georef);
    EXPECT_FALSE(s.georef_status);

    // The directory “gone” was never created, so the sidecar beside this model cannot be written.
    // The status must name the sidecar file, so that the user knows what was not saved.
    install_mesh_model(s, std::make_shared<const MeshModel>(small_mesh(dir.file("gone/m.obj"))));
    s.georef_save_pending = true;
    save_pending_georef(s);
    EXPECT_FALSE(s.georef_save_pending);
    ASSERT_TRUE(s.georef_status);
    EXPECT_NE(s.georef_status->find("m.obj.georef.json"), std::string::npos) << *s.georef_status;
}

// The target is the model's centre taken through the placement, so scale, altitude and axes all
// count. Without a model, or with an empty one, it stays where it was.
TEST(EnvironmentRecentre, TheTargetGoesToTheCentreOfThePlacedModel) {
    EnvironmentViewState s = default_environment_state();
    s.target = {7, 7, 7};
    recentre_model(s);  // no model
    EXPECT_EQ(s.target, (Vec3{7, 7, 7}));

    // Scene origin and model share the same latitude and longitude, which leaves no horizontal
    // offset. The centre (1, 2, 3) at scale 2 becomes (2, 4, 6), and the altitude of 2 lifts it to
    // (2, 4, 8).
    s.scene_origin = std::pair{45.0, 5.0};
    s.georef.lat = 45.0;
    s.georef.lon = 5.0;
    s.georef.alt = 2.0;
    s.georef.axes = kAxesZUp;
    s.georef.scale = 2.0;
    s.mesh_model = std::make_shared<const MeshModel>(small_mesh("m.obj"));
    recentre_model(s);
    EXPECT_NEAR(s.target[0], 2.0, 1e-9);
    EXPECT_NEAR(s.target[1], 4.0, 1e-9);
    EXPECT_NEAR(s.target[2], 8.0, 1e-9);

    // 2500 splats: every second one is sampled (x = 0, 2, …, 2498), mean x 1249.
    s.mesh_model.reset();
    s.georef.scale = 1.0;
    s.splat_model = std::make_shared<const SplatModel>(small_splats("a.ply", 2500));
    recentre_model(s);
    // Averaging all 2500 positions would give 1249.5, so this value also proves that the sampling
    // took place.
    EXPECT_NEAR(s.target[0], 1249.0, 1e-9);
    EXPECT_NEAR(s.target[2], 2.0, 1e-9);

    // An average over no splats has no value, so the target keeps the 1249 of the step before.
    s.splat_model = std::make_shared<const SplatModel>(small_splats("a.ply", 0));
    recentre_model(s);
    EXPECT_NEAR(s.target[0], 1249.0, 1e-9);
}

// Counts are cut down to whole thousands, not rounded: 1234567 reads as 1234 k. A budget of 0
// stands for all splats, in the splat label as well as in the budget's own text.
TEST(EnvironmentPanel, LabelsOfCountsBudgetsAndSpeeds) {
    SplatModel big;
    big.positions.resize(1234567);
    big.source_count = 1234567;
    EXPECT_EQ(splat_count_label(big, 0), "1234 k / 1234 k");
    EXPECT_EQ(splat_count_label(big, 300000), "300 k / 1234 k");
    MeshModel m;
    m.indices.resize(30000);
    m.textures.resize(2);
    EXPECT_EQ(mesh_count_label(m), "10 k tris — 2 tex");
    EXPECT_EQ(budget_label(0), "tout");
    EXPECT_EQ(budget_label(1000000), "1 M");
    // A value that is not among the offered budgets takes the label “300 k” instead of being
    // formatted.
    EXPECT_EQ(budget_label(12345), "300 k");
    std::vector<std::string> speeds;
    for (double v : speed_choices()) speeds.push_back(speed_label(v));
    EXPECT_EQ(speeds, (std::vector<std::string>{"×0.25", "×0.5", "×1", "×2", "×4"}));

    // choose_axes writes both fields, so they cannot contradict each other after a choice: axes 2
    // goes with z_up set, axes 1 and 3 with z_up cleared.
    GeoRef g;
    g.axes = 0;
    g.z_up = true;
    choose_axes(g, kAxesChoices[1]);
    EXPECT_TRUE(g.axes == 2 && g.z_up);
    choose_axes(g, kAxesChoices[2]);
    EXPECT_TRUE(g.axes == 3 && !g.z_up);
    choose_axes(g, kAxesChoices[0]);
    EXPECT_TRUE(g.axes == 1 && !g.z_up);
}

// The ticks receive their time points as arguments, so no real waiting is needed and the cursor
// values are exact. The cursor moves by elapsed time × speed and is held at the end of the range.
TEST(EnvironmentPlayback, PlayRestartsAtTheEndAndTicksStopExactlyOnIt) {
    EnvironmentViewState s = default_environment_state();
    double cursor = 10.0;
    start_playback(s, cursor, 2.0, 10.0);
    EXPECT_EQ(cursor, 2.0);
    EXPECT_TRUE(s.playing);
    // Paused in the middle of the range, the cursor resumes where it is; only at the end does it
    // go back to the start, here 2.0.
    cursor = 5.0;
    s.playing = false;
    start_playback(s, cursor, 2.0, 10.0);
    EXPECT_EQ(cursor, 5.0);

    cursor = 9.99;
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(playback_tick(s, cursor, 10.0, t0));  // the first tick only starts the clock
    EXPECT_EQ(cursor, 9.99);
    EXPECT_TRUE(playback_tick(s, cursor, 10.0, t0 + std::chrono::milliseconds(4)));
    EXPECT_NEAR(cursor, 9.994, 1e-9);
    EXPECT_TRUE(s.playing);
    // 16 ms after the last tick the cursor would reach 9.994 + 0.016 = 10.010. It is cut to
    // exactly 10.0 and playback stops.
    playback_tick(s, cursor, 10.0, t0 + std::chrono::milliseconds(20));
    EXPECT_EQ(cursor, 10.0);
    EXPECT_FALSE(s.playing);
    // A tick while stopped clears the clock. Without that, the next start would add the whole
    // pause to the cursor in one step.
    EXPECT_FALSE(playback_tick(s, cursor, 10.0, t0 + std::chrono::milliseconds(30)));
    EXPECT_FALSE(s.play_clock);

    // Half a second at speed 4 moves the cursor by 2 s. Going back to t0 is fine because the clock
    // was cleared above and the first tick only sets it again.
    s.speed = 4.0;
    cursor = 0.0;
    start_playback(s, cursor, 0.0, 10.0);
    playback_tick(s, cursor, 10.0, t0);
    playback_tick(s, cursor, 10.0, t0 + std::chrono::milliseconds(500));
    EXPECT_NEAR(cursor, 2.0, 1e-9);

    // Led by the other view: its clock runs on without adding to the cursor, and the end still stops it.
    s.led_rate = 1.0;
    playback_tick(s, cursor, 10.0, t0 + std::chrono::milliseconds(900));
    EXPECT_NEAR(cursor, 2.0, 1e-9);
    // The clock was last set at 900 ms, so this view adds 0.1 s × 4 = 0.4. Had the clock stood
    // still while being led, the step would count from 500 ms and add 2.0.
    s.led_rate.reset();
    playback_tick(s, cursor, 10.0, t0 + std::chrono::milliseconds(1000));
    EXPECT_NEAR(cursor, 2.4, 1e-9) << "taking the lead over adds only its own frame";
    s.led_rate = 1.0;
    cursor = 10.0;
    playback_tick(s, cursor, 10.0, t0 + std::chrono::milliseconds(1010));
    EXPECT_FALSE(s.playing);
}

// Drags turn by 0.008 rad a pixel in yaw and 0.006 in pitch, so the second vertical drag would
// reach 1.7 and is held at 1.45. Staying below π/2 keeps the camera from tipping over the
// vertical.
TEST(EnvironmentOrbit, DragsPansAndWheelStayInTheirLimits) {
    EnvironmentViewState s = default_environment_state();
    s.yaw = 0.0;
    s.pitch = 0.5;
    orbit_drag(s, 100, 0, false);
    EXPECT_NEAR(s.yaw, 0.8, 1e-12);
    orbit_drag(s, 0, 100, false);
    EXPECT_NEAR(s.pitch, 1.1, 1e-12);
    orbit_drag(s, 0, 100, false);
    EXPECT_EQ(s.pitch, 1.45);
    orbit_drag(s, 0, -1000, false);
    EXPECT_EQ(s.pitch, -1.45);

    // The pitch is still at its lower limit here, yet panning moves the target only in the
    // horizontal plane: 100 px make 18 m at distance 120, and the height stays exactly 0.
    s.yaw = 0.0;
    s.target = {0, 0, 0};
    orbit_drag(s, 100, 0, true);
    EXPECT_NEAR(s.target[0], -18.0, 1e-9);
    EXPECT_NEAR(s.target[1], 0.0, 1e-9);
    orbit_drag(s, 0, 100, true);
    EXPECT_NEAR(s.target[1], 18.0, 1e-9);
    EXPECT_EQ(s.target[2], 0.0);

    // The wheel scales the distance by exp(-0.002 × delta), so equal steps in and out cancel. The
    // result is kept between 2 and 5000.
    orbit_zoom(s, 50);
    EXPECT_NEAR(s.distance, 120.0 * std::exp(-0.1), 1e-9);
    orbit_zoom(s, -50);
    EXPECT_NEAR(s.distance, 120.0, 1e-9);
    orbit_zoom(s, 1e6);
    EXPECT_EQ(s.distance, 2.0);
    orbit_zoom(s, -1e6);
    EXPECT_EQ(s.distance, 5000.0);

    // The eye lies towards (sin yaw, cos yaw) from the target, raised by the pitch.
    s.target = {1, 2, 3};
    s.distance = 10.0;
    s.yaw = std::numbers::pi / 2;
    s.pitch = 0.0;
    const Vec3 eye = orbit_eye(s);
    EXPECT_NEAR(eye[0], 11.0, 1e-9);
    EXPECT_NEAR(eye[1], 2.0, 1e-9);
    const SceneCamera cam = orbit_camera(s, {0, 0, 200, 100});
    EXPECT_NEAR(cam.forward[0], -1.0, 1e-12);
    // 50 is half the height of the viewport and the divisor is tan(27.5°), which gives a vertical
    // field of view of 55°. The width of 200 plays no part.
    EXPECT_NEAR(cam.focal_px, 50.0 / 0.5205670505517462, 1e-6);
}

// The shown pose eases towards the measured one with a time constant of 0.12 s, except for the
// first pose and for jumps. The target follows more gently, and only while follow is set.
TEST(EnvironmentCar, ThePoseIsSmoothedJumpsAndTurnsTheShortWay) {
    EnvironmentViewState s = default_environment_state();
    s.follow = false;
    EXPECT_FALSE(car_pose_step(s, {0, 0, 0}, 3.0, 0.01));  // the first pose is taken as it is
    EXPECT_EQ(s.car_pos, (Vec3{0, 0, 0}));
    EXPECT_EQ(s.car_heading, 3.0);

    EXPECT_TRUE(car_pose_step(s, {19, 0, 0}, -3.0, 0.1));  // smoothed, and the heading goes through ±π
    // Share of the way covered in 0.1 s, about 0.565. The step of 19 m lies just below the jump
    // limit, so it has to be smoothed.
    const double g = 1.0 - std::exp(-0.1 / 0.12);
    EXPECT_NEAR((*s.car_pos)[0], 19.0 * g, 1e-9);
    // Going from 3.0 to -3.0 directly would be a turn of -6 rad; across ±π it is only about +0.28.
    // The heading ends near 3.16, above π: it is not wrapped back into range.
    const double d = -3.0 + 2.0 * std::numbers::pi - 3.0;
    EXPECT_NEAR(*s.car_heading, 3.0 + g * d, 1e-9);

    car_pose_step(s, {500, 0, 0}, 0.0, 0.01);  // 20 m or more: a jump
    EXPECT_EQ(s.car_pos, (Vec3{500, 0, 0}));

    // The car already stands at its measured position, so the true result here comes with a target
    // that is still on its way: about 7.7 m of the 100 m in this step.
    s.follow = true;
    s.target = {400, 0, 0};
    EXPECT_TRUE(car_pose_step(s, {500, 0, 0}, 0.0, 0.01));
    EXPECT_NEAR(s.target[0], 400.0 + 100.0 * (1.0 - std::exp(-0.08)), 1e-9);

    // The frame time is clamped before it smooths anything.
    EXPECT_EQ(view_frame_time(s, 5.0), 0.1);
    EXPECT_EQ(view_frame_time(s, 0.0), 0.001);
}

// Sources are tried from best to plainest: fused_yaw, then gps_course, then the smoothed heading
// of the state. Channels are in degrees and the result in radians, ordered yaw, pitch and a third
// angle that is 0 without a channel.
TEST(EnvironmentCar, TheYawComesFromTheAttitudeChannelsElseTheHeading) {
    Dataset ds;
    ds.time = {0.0, 1.0};
    // Both samples hold the same value, so the result does not depend on how the lookup treats
    // times between them.
    auto channel = [&](const char* name, double v) {
        Channel c;
        c.name = name;
        c.values = {v, v};
        ds.channels.push_back(c);
    };
    EnvironmentViewState s = default_environment_state();
    s.car_heading = 1.25;
    EXPECT_EQ(car_attitude(s, ds, 0.0), (std::array<double, 3>{1.25, 0.0, 0.0}));
    channel("gps_course", 90.0);
    EXPECT_NEAR(car_attitude(s, ds, 0.0)[0], std::numbers::pi / 2, 1e-12);
    channel("fused_yaw", 180.0);
    channel("fused_pitch", 10.0);
    const std::array<double, 3> a = car_attitude(s, ds, 0.0);
    EXPECT_NEAR(a[0], std::numbers::pi, 1e-12);
    EXPECT_NEAR(a[1], 10.0 * std::numbers::pi / 180.0, 1e-12);

    // Heading east: the body's x axis points east, z (down) points down.
    const std::array<double, 9> m = attitude_matrix(std::numbers::pi / 2, 0.0, 0.0);
    EXPECT_NEAR(m[0], 1.0, 1e-12);
    EXPECT_NEAR(m[1], 0.0, 1e-12);
    EXPECT_NEAR(m[8], -1.0, 1e-12);
}

TEST(EnvironmentTrack, PointsBehindTheCameraBreakTheLineAndLongTracksAreThinned) {
    // The camera sits at the origin and looks along +y, so the y of a point is its depth and a
    // negative one lies behind. Screen y grows downwards.
    const SceneCamera cam = look_at_camera({0, 0, 0}, {0, 10, 0}, 55.0, {0, 0, 100, 100});
    const auto flat = [](double, double, double z) { return z; };
    // A lone visible point between two hidden ones draws nothing.
    const std::vector<Vec3> pts{{0, 5, 0}, {1, 6, 0}, {0, -5, 0}, {1, 7, 0}, {2, 8, 0}, {3, 9, 0}, {0, -1, 0}, {4, 9, 0}};
    const std::vector<std::vector<PaintPoint>> runs = track_runs(pts, cam, flat);
    ASSERT_EQ(runs.size(), 2u);  // 0-1, then 3-4-5
    EXPECT_EQ(runs[0].size(), 2u);
    EXPECT_EQ(runs[1].size(), 3u);
    EXPECT_NEAR(runs[0][0][0], 50.0f, 1e-4);
    EXPECT_NEAR(runs[0][0][1], 50.0 - cam.focal_px * 0.15 / 5.0, 1e-3);  // lifted 0.15 m
    EXPECT_NEAR(runs[1][2][0], 50.0 + cam.focal_px * 3.0 / 9.0, 1e-3);

    std::vector<Vec3> many;
    // x jumps by 2 or 5 between the points kept, which even at the far end, 120 m away, is about
    // 1.6 px. No point is therefore lost to the merging of tiny steps, and the count shows the
    // thinning alone.
    for (int i = 0; i < 10000; ++i) many.push_back({double(i % 7), 20.0 + i * 0.01, 0});
    const std::vector<std::vector<PaintPoint>> long_run = track_runs(many, cam, flat);
    ASSERT_EQ(long_run.size(), 1u);
    EXPECT_EQ(long_run[0].size(), 5000u);  // every second point
    EXPECT_NEAR(long_run[0][1][0], 50.0 + cam.focal_px * 2.0 / 20.02, 1e-3);  // that second point is point 2
    // Heights come from the ground where it is known.
    const auto ground = [](double, double, double) { return -1.0; };
    // With the ground at -1 the same point is drawn lower on the screen, hence the larger y.
    EXPECT_GT(track_runs(pts, cam, ground)[0][0][1], runs[0][0][1]);
}

// Distance from `p` to the polyline through `line`.
double distance_to_line(PaintPoint p, const std::vector<PaintPoint>& line) {
    // Stays infinite for a line of fewer than two points, so comparing it with a limit fails
    // instead of passing by accident.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const double ax = line[i][0], ay = line[i][1], bx = line[i + 1][0] - ax, by = line[i + 1][1] - ay;
        const double len2 = bx * bx + by * by;
        // Position of the foot of the perpendicular along the segment, clamped so that points
        // beyond an end measure to that end: from (0, 0) to (10, 0), a point at (12, 0) gives t =
        // 1.2, clamped to 1, and a distance of 2. A segment of no length uses its start, which
        // avoids 0 / 0.
        const double t = len2 > 0 ? std::clamp(((p[0] - ax) * bx + (p[1] - ay) * by) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(p[0] - ax - t * bx, p[1] - ay - t * by));
    }
    return best;
}

// Two opposite tracks: one so far away that most of its steps are tiny on screen, and one whose
// steps lie just above the limit. The first must shrink to 200 points at most, the second must
// lose none.
TEST(EnvironmentTrack, StepsBelowHalfAPixelAreMergedWithoutMovingTheLine) {
    const SceneCamera cam = look_at_camera({0, 0, 0}, {0, 10, 0}, 55.0, {0, 0, 1000, 600});
    const auto flat = [](double, double, double z) { return z; };
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        std::size_t at_most;  // points drawn
    };
    std::vector<Vec3> far_circle, near_line;
    for (int i = 0; i < 4000; ++i) {
        const double a = 2.0 * std::numbers::pi * i / 4000.0;
        far_circle.push_back({30.0 * std::cos(a), 2000.0 + 30.0 * std::sin(a), 0});  // 4000 points on ~54 px
    }
    for (int i = 0; i < 1000; ++i) near_line.push_back({-2.0 + 0.004 * i, 3.0, 0});  // 0.77 px apart: all kept
    for (const Case& c : {Case{"far circle", far_circle, 200}, Case{"near line", near_line, 1000}}) {
        const std::vector<std::vector<PaintPoint>> runs = track_runs(c.points, cam, flat);
        ASSERT_EQ(runs.size(), 1u) << c.name;
        const std::vector<PaintPoint>& drawn = runs[0];
        EXPECT_LE(drawn.size(), c.at_most) << c.name;
        // A limit equal to the number of input points marks the case in which nothing may be
        // merged.
        if (c.at_most == c.points.size()) {
            EXPECT_EQ(drawn.size(), c.points.size()) << c.name;
        }
        // Each input point, dropped or not, must lie within one minimum step of the drawn line.
        // This catches merging that lets small steps add up to a visible shift.
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            // Same lift of 0.15 m that track_runs applies over flat ground; without it the
            // projected points would not match. The projection can be dereferenced because all
            // these points lie in front of the camera.
            const Vec3 lifted{c.points[i][0], c.points[i][1], c.points[i][2] + 0.15};
            const PaintPoint on_screen = camera_project(cam, lifted)->pos;
            const auto same = [&](PaintPoint a) { return std::hypot(a[0] - on_screen[0], a[1] - on_screen[1]) < 1e-3; };
            if (i == 0) {
                EXPECT_TRUE(same(drawn.front())) << c.name;  // both ends are kept as they are
            }
            if (i + 1 == c.points.size()) {
                EXPECT_TRUE(same(drawn.back())) << c.name;
            }
            ASSERT_LT(distance_to_line(on_screen, drawn), kTrackMinStep) << c.name << " point " << i;
        }
        // The last point is left out because the end of the track is kept even when it falls
        // closer than a step to the one before.
        for (std::size_t i = 1; i + 1 < drawn.size(); ++i)  // what is kept is a step apart
            EXPECT_GE(std::hypot(drawn[i][0] - drawn[i - 1][0], drawn[i][1] - drawn[i - 1][1]), kTrackMinStep);
    }
}

TEST(EnvironmentPlacement, AnEditBumpsTheRevisionAsksForTheSidecarAndClearsTheStatus) {
    EnvironmentViewState s = default_environment_state();
    // The edit is found by comparing the georeference with a snapshot taken before it, so
    // whichever control changed a value needs no flag of its own.
    const PlacementSnapshot before = placement_snapshot(s.georef);
    const Clock::time_point now = Clock::now();
    EXPECT_FALSE(note_placement_edit(s, before, false, now));
    s.georef_status = "metadata.xml applied";
    s.georef.yaw_deg = 5.0;
    // The third argument tells that the status text was set in this same frame. It is then kept;
    // otherwise an edit removes it, because it describes a placement that no longer holds.
    EXPECT_TRUE(note_placement_edit(s, before, true, now));
    EXPECT_EQ(s.placement_revision, 1u);
    EXPECT_TRUE(s.georef_save_pending);
    EXPECT_EQ(s.georef_changed_at, now);
    EXPECT_TRUE(s.georef_status);  // applied in this frame: kept
    const PlacementSnapshot edited = placement_snapshot(s.georef);
    s.georef.scale = 2.0;
    EXPECT_TRUE(note_placement_edit(s, edited, false, now));
    EXPECT_FALSE(s.georef_status);
    EXPECT_EQ(s.placement_revision, 2u);

    // Switching the 3D ground on drops its revision, while switching it off leaves the revision
    // alone.
    s.ground_3d = false;
    s.ground_revision = 4;
    toggle_ground_3d(s);
    EXPECT_TRUE(s.ground_3d);
    EXPECT_FALSE(s.ground_revision);
    s.ground_revision = 4;
    toggle_ground_3d(s);
    EXPECT_EQ(s.ground_revision, 4u);
}

// A recorder can end by itself when writing fails. stop_ended_recording returns false without a
// recorder and while one is running; once it has ended, the recorder is released and its error
// becomes the status.
TEST(EnvironmentRecording, AnEncoderThatGaveUpIsStoppedWithItsErrorShown) {
    LangGuard lang(Lang::En);
    EXPECT_EQ(record_stopped_text(Result<std::uint64_t>(std::uint64_t(412))), "🎬 412 frames recorded");
    EXPECT_EQ(record_stopped_text(Result<std::uint64_t>(Error{"disk full"})), "disk full");

    test::TempDir dir;
    EnvironmentViewState s = default_environment_state();
    EXPECT_FALSE(stop_ended_recording(s));
    RecorderHooks hooks;
    hooks.fail_writes_after_samples = 1;  // a full disk after the first frame
    s.recorder = recorder_start(dir.file("v.mp4"), 30, hooks);
    EXPECT_FALSE(stop_ended_recording(s));  // still running
    // Feeds frames until the failure takes effect. The result of each submit is ignored because
    // frames may be refused once the encoder gives up, and the short pauses leave its thread time
    // to run.
    for (int k = 0; k < 3000 && !recorder_finished(*s.recorder); ++k) {
        (void)recorder_submit(*s.recorder, test::synthetic_frame(64, 48, k));
        if (k % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 2000 && !recorder_finished(*s.recorder); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(stop_ended_recording(s));
    EXPECT_FALSE(s.recorder);
    ASSERT_TRUE(s.record_status);
    // rfind with position 0 tests for a prefix, so the rest of the message is free to vary.
    EXPECT_EQ(s.record_status->rfind("MP4 sample: ", 0), 0u) << *s.record_status;
}

// ---- The model steps of a view frame ----

SceneCamera camera_at(const Vec3& eye, const Vec3& target) { return look_at_camera(eye, target, 55.0, {0, 0, 640, 400}); }

// A sort result as the job sends it, for a subset of `length`.
JobReceiver<SplatSortResult> finished_sort(std::size_t length, std::uint64_t placement_revision) {
    SplatSortResult r;
    // Counts down from length - 1 to 0. The test comes before the decrement, so the unsigned index
    // does not wrap and a length of 0 gives an empty order.
    for (std::size_t i = length; i-- > 0;) r.cpu_order.push_back(std::uint32_t(i));
    r.draw_order = std::make_shared<const SplatIndexList>(r.cpu_order);
    r.sort_dir = {0, 1, 0};
    r.sort_eye = {1, 2, 3};
    // The key says which placement and subset length the order was made for; the poll compares the
    // length with the subset shown.
    r.key = {placement_revision, length};
    return ready_job<SplatSortResult>(std::move(r));
}

// The stride is the smallest that stays within the budget: every third of 1 M would be 333334,
// over 300 k, so every fourth is taken. An unchanged subset keeps its pointer, and with it the
// bake and the mesh made from it.
TEST(EnvironmentModelSteps, ASubsetFollowsTheBudgetAndDropsTheBakeAndTheCpuMesh) {
    EnvironmentViewState s = default_environment_state();
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats("/x/a.ply", 1000000)));
    refresh_splat_subset(s);
    ASSERT_TRUE(s.subset);
    EXPECT_EQ(s.subset->size(), 250000u);  // 300 k of 1 M: every fourth
    EXPECT_EQ((*s.subset)[1], 4u);
    const auto subset = s.subset;
    s.bake_key = SplatSortKey{1, 250000};
    s.cpu_mesh = std::make_shared<const SplatMesh>();
    refresh_splat_subset(s);  // nothing changed: kept
    EXPECT_EQ(s.subset, subset);
    EXPECT_TRUE(s.bake_key && s.cpu_mesh);

    s.budget = 0;
    refresh_splat_subset(s);
    EXPECT_EQ(s.subset->size(), 1000000u);
    EXPECT_FALSE(s.bake_key);
    EXPECT_FALSE(s.cpu_mesh);
    // The shown set changed, so a sort is due.
    EXPECT_TRUE(start_splat_sort_if_due(s, camera_at({0, -50, 10}, {0, 0, 0}), model_placement(s.georef, s.scene_origin)));
    EXPECT_TRUE(s.sort_rx);
    s.sort_rx->wait();
}

// An order for another length may hold indices outside the lists of the current subset, so it is
// refused. One from an older placement has valid indices and merely sorts by outdated depths,
// which is better than drawing nothing.
TEST(EnvironmentModelSteps, ASortResultIsTakenOnlyForTheSubsetLengthShownNow) {
    struct Case {
        const char* what;
        std::size_t result_length;
        std::uint64_t result_revision;
        bool taken;
    };
    // The subset shown has 100 entries at placement revision 1 (the install).
    const Case cases[] = {
        {"made for this subset and placement", 100, 1, true},
        {"made for an older placement of the same subset", 100, 0, true},
        {"made before the budget was lowered", 1000, 1, false},
        {"made before the budget was raised", 10, 1, false},
    };
    for (const Case& c : cases) {
        EnvironmentViewState s = default_environment_state();
        install_splat_model(s, std::make_shared<const SplatModel>(small_splats("/x/a.ply", 100)));
        refresh_splat_subset(s);
        s.sort_rx = finished_sort(c.result_length, c.result_revision);
        EXPECT_FALSE(poll_splat_sort(s)) << c.what;
        // The receiver is dropped even when its result is refused; otherwise no new sort could
        // start.
        EXPECT_FALSE(s.sort_rx) << c.what;
        EXPECT_EQ(s.cpu_order.size(), c.taken ? 100u : 0u) << c.what;
        EXPECT_EQ(s.order_revision, c.taken ? 1u : 0u) << c.what;
        EXPECT_EQ(bool(s.draw_order), c.taken) << c.what;
        if (c.taken) {
            EXPECT_EQ(s.sort_eye, (Vec3{1, 2, 3})) << c.what;
            // The key stored is that of the result, not of the current state. An outdated
            // placement therefore stays visible in it, and the next check starts a fresh sort.
            EXPECT_EQ(s.sort_key, (SplatSortKey{c.result_revision, 100})) << c.what;
        }
    }
}

// Plays through the frame steps with a budget change between the start of a sort and its arrival.
// The long order has entries up to 1999 while the new baked lists hold 100, so using it would read
// past their end.
TEST(EnvironmentModelSteps, LoweringTheBudgetDuringASortNeverLetsTheOldOrderPastTheBakedLists) {
    EnvironmentViewState s = default_environment_state();
    s.budget = 0;
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats("/x/a.ply", 2000)));
    const SceneCamera cam = camera_at({1000, -60, 5}, {1000, 0, 0});
    const ModelPlacement place = model_placement(s.georef, s.scene_origin);
    refresh_splat_subset(s);
    ASSERT_TRUE(start_splat_sort_if_due(s, cam, place));
    bake_splats_if_due(s, place);
    s.sort_rx->wait();  // the long order is ready, the frame has not seen it yet

    s.budget = 100;
    refresh_splat_subset(s);
    EXPECT_FALSE(poll_splat_sort(s));  // the 2000-entry order is refused
    EXPECT_TRUE(s.cpu_order.empty());
    bake_splats_if_due(s, place);
    EXPECT_EQ(s.world_positions.size(), 100u);
    // With no order yet the mesh exists but is empty, so for one frame nothing is drawn from the
    // CPU path.
    EXPECT_TRUE(cpu_splat_mesh(s, cam, {0, 0, 640, 400})->vertices.empty());
    // The next frame sorts the short subset and draws it.
    ASSERT_TRUE(start_splat_sort_if_due(s, cam, place));
    s.sort_rx->wait();
    poll_splat_sort(s);
    EXPECT_EQ(s.cpu_order.size(), 100u);
    EXPECT_EQ(s.draw_order->size(), 100u);
    // Checked against the 2000 splats of the model, not against the 100 of the subset.
    for (std::uint32_t m : *s.draw_order) EXPECT_LT(m, 2000u);
    EXPECT_FALSE(cpu_splat_mesh(s, cam, {0, 0, 640, 400})->vertices.empty());
}

// A sort is due when the view has turned or moved far enough since the last order taken, or when
// that order's key no longer fits. A job in flight blocks another start.
TEST(EnvironmentModelSteps, SortsStartOnlyWhenTheViewTurnsOrMovesFarEnough) {
    EnvironmentViewState s = default_environment_state();
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats("/x/a.ply", 10)));
    refresh_splat_subset(s);
    const ModelPlacement place = model_placement(s.georef, s.scene_origin);
    s.distance = 120.0;
    const Vec3 target{0, 0, 0};
    const SceneCamera first = camera_at({0, -120, 0}, target);
    ASSERT_TRUE(start_splat_sort_if_due(s, first, place));
    EXPECT_FALSE(start_splat_sort_if_due(s, first, place));  // one in flight at most
    s.sort_rx->wait();
    poll_splat_sort(s);
    ASSERT_EQ(s.cpu_order.size(), 10u);
    struct Case {
        const char* what;
        Vec3 eye, target;
        bool sorts;
    };
    // The angle whose cosine is 0.999, about 2.56°. The two turned cases aim at 97 % and 105 % of
    // it, so they land close on either side of the limit.
    const double a = std::acos(0.999);
    const Case cases[] = {
        {"still", {0, -120, 0}, target, false},
        {"turned by 2.5 degrees", {0, -120, 0}, {120 * std::tan(a * 0.97), 0, 0}, false},
        {"turned by 2.7 degrees", {0, -120, 0}, {120 * std::tan(a * 1.05), 0, 0}, true},
        {"panned 29 m", {29, -120, 0}, {29, 0, 0}, false},
        {"panned 31 m", {31, -120, 0}, {31, 0, 0}, true},
    };
    for (const Case& c : cases) {
        const bool started = start_splat_sort_if_due(s, camera_at(c.eye, c.target), place);
        EXPECT_EQ(started, c.sorts) << c.what;
        if (started) {
            s.sort_rx->wait();
            // The result is thrown away unread. Direction and eye are replaced only when a poll
            // takes an order, so each case is measured against the first camera.
            s.sort_rx.reset();  // keep the order of the first camera for the next case
        }
    }
    // A placement edit makes the order stale.
    ++s.placement_revision;
    // The camera is the one of the order held, so only the raised revision can be the cause.
    EXPECT_TRUE(start_splat_sort_if_due(s, first, place));
    s.sort_rx->wait();
}

// Three things call for a new bake: another subset, a new placement revision and a moved scene
// origin. With none of them changed, the call returns false and leaves the positions alone.
TEST(EnvironmentModelSteps, TheBakeFollowsThePlacementTheSubsetAndTheSceneOrigin) {
    EnvironmentViewState s = default_environment_state();
    s.scene_origin = std::pair{45.0, 6.0};
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats("/x/a.ply", 3)));
    s.georef.axes = kAxesZUp;  // model axes are the scene's
    refresh_splat_subset(s);
    s.cpu_order = {2, 1, 0};
    ASSERT_TRUE(bake_splats_if_due(s, model_placement(s.georef, s.scene_origin)));
    EXPECT_TRUE(s.cpu_order.empty());  // positions of the old bake: sorted again
    ASSERT_EQ(s.world_positions.size(), 3u);
    EXPECT_NEAR(s.world_positions[2][0], 2.0f, 1e-4);
    EXPECT_FALSE(bake_splats_if_due(s, model_placement(s.georef, s.scene_origin)));

    // Another recording with a first fix 0.001° further north: the model lies 111 m south of it.
    s.scene_origin = std::pair{45.001, 6.0};
    // The placement revision was not raised here, so the bake has to notice the new origin by
    // itself. One degree of latitude is about 111 km, hence 0.001° for 111 m.
    ASSERT_TRUE(bake_splats_if_due(s, model_placement(s.georef, s.scene_origin)));
    EXPECT_NEAR(s.world_positions[0][1], -111.1f, 0.5f);
    EXPECT_NEAR(s.world_positions[2][0], 2.0f, 1e-3);

    ++s.placement_revision;
    // The placement has the same numbers as before; the raised revision alone is enough.
    EXPECT_TRUE(bake_splats_if_due(s, model_placement(s.georef, s.scene_origin)));
}

// Building the quads is repeated only when order, view or size ask for it. Equal pointers mean the
// mesh was reused, so the camera may drift by a millimetre without a rebuild, but not by half a
// metre.
TEST(EnvironmentModelSteps, TheCpuMeshIsReusedWhileTheViewKeyHolds) {
    EnvironmentViewState s = default_environment_state();
    install_splat_model(s, std::make_shared<const SplatModel>(small_splats("/x/a.ply", 5)));
    s.georef.axes = kAxesZUp;
    refresh_splat_subset(s);
    const ModelPlacement place = model_placement(s.georef, s.scene_origin);
    bake_splats_if_due(s, place);
    s.cpu_order = {0, 1, 2, 3, 4};
    const SceneCamera cam = camera_at({2, -30, 3}, {2, 0, 0});
    const auto mesh = cpu_splat_mesh(s, cam, {0, 0, 640, 400});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertices.size(), 20u);  // one quad a splat
    EXPECT_EQ(cpu_splat_mesh(s, cam, {0, 0, 640, 400}), mesh);
    EXPECT_EQ(cpu_splat_mesh(s, camera_at({2.001, -30, 3}, {2.001, 0, 0}), {0, 0, 640, 400}), mesh);  // under 1 cm
    EXPECT_NE(cpu_splat_mesh(s, camera_at({2.5, -30, 3}, {2.5, 0, 0}), {0, 0, 640, 400}), mesh);
    // Holding this pointer keeps the mesh alive, so a rebuilt one cannot land at the same address
    // and pass for it.
    const auto moved = s.cpu_mesh;
    s.splat_size = 1.5f;
    EXPECT_NE(cpu_splat_mesh(s, camera_at({2.5, -30, 3}, {2.5, 0, 0}), {0, 0, 640, 400}), moved);
}

// A toolkit that blends with straight alpha multiplies colour by alpha itself. Premultiplied
// colours would be darkened twice, so both the vertex colours and the sprite have to be converted
// first.
TEST(EnvironmentModelSteps, CpuQuadsReachTheStraightAlphaToolkitWithTheirAlphaAppliedOnce) {
    struct Case {
        Rgba premultiplied, straight;
    };
    // Each channel becomes value × 255 / alpha, rounded: 50 at alpha 128 is 99.6, so 100, and 1 at
    // alpha 2 is 127.5, so 128. Alpha 0 gives all zeros, as there is nothing to divide by.
    const Case cases[] = {
        {{200, 120, 40, 255}, {200, 120, 40, 255}},  // opaque: unchanged
        {{50, 25, 13, 128}, {100, 50, 26, 128}},     // (100, 50, 25) at alpha 128, rounded on the way in
        {{1, 1, 0, 2}, {128, 128, 0, 2}},
        {{9, 9, 9, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(unpremultiplied(c.premultiplied), c.straight);
    const std::vector<std::uint8_t> premul = gauss_sprite_rgba(), straight = gauss_sprite_straight_rgba();
    ASSERT_EQ(straight.size(), premul.size());
    // Steps over whole RGBA pixels and looks at red and alpha: full colour everywhere, with the
    // falloff of the sprite left to alpha.
    for (std::size_t i = 0; i < premul.size(); i += 4) {
        ASSERT_EQ(straight[i + 3], premul[i + 3]);  // the Gaussian stays in alpha
        ASSERT_EQ(straight[i], 255);
    }
}

}  // namespace
}  // namespace lum
