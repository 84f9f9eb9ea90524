/*
 * Runs the 3D environment window for one frame: it picks up import results, lays out the control
 * rows, then draws the model, the replayed track and the car in the space left. The view state and
 * the replay cursor are passed through every step, so the order counts. Playback is advanced
 * before the rows and the car read the cursor, the camera is built after the car step, the drag
 * and the zoom, and the recorder captures the view once all drawing calls are made.
 */
#include "environment/splat_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <imgui.h>

#include "base/text.h"
#include "environment/environment_view.h"
#include "environment/georef_controls.h"
#include "environment/georef_panel.h"
#include "environment/model_render_draw.h"
#include "environment/replay_overlay_draw.h"
#include "environment/scale_calibration.h"
#include "platform/file_dialog.h"
#include "platform/painter.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_car.h"
#include "scene3d/scene_painter_draw.h"

namespace lum {

namespace {

using Clock = std::chrono::steady_clock;

// Measures the text in the form the toolkit will show, plus the padding on both sides: a text 40
// wide with a padding of 4 gives 48. The panel needs this width before the button itself exists.
float text_button_width(const std::string& label) {
    return ImGui::CalcTextSize(ui::to_toolkit(label).c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

void import_clicked(EnvironmentViewState& s) {
    const std::vector<platform::FileFilter> filters{{tr("Modèle 3D", "3D model"), {"ply", "splat", "obj"}}};
    std::optional<std::filesystem::path> path = platform::file_dialogs().open_file(filters);
    // No path means the dialog was cancelled; the state stays as it was.
    if (!path) return;
    start_import(s, *path);
}

// Serves both ends of a take: without a recorder it asks for a file and starts one, with a
// recorder it finishes the take.
void record_clicked(EnvironmentViewState& s) {
    if (s.finishing) return;  // the last take's file is still being written
    if (!s.recorder) {
        const std::vector<platform::FileFilter> filters{{"MP4", {"mp4"}}};
        // The take starts where the replay stood: the replay goes on from the dialog's close (the
        // frame's modal-wait listener), as the take's clock does.
        std::optional<std::filesystem::path> path = platform::file_dialogs().save_file(filters, "corvex.mp4");
        if (!path) return;
        s.recorder = recorder_start(*path, 30);
        // Cleared only once a new take has begun, so cancelling the dialog keeps the last take's
        // message on show.
        s.record_status.reset();
        return;
    }
    finish_recording(s, std::chrono::steady_clock::now());
}

}  // namespace

// Edits the view state directly, control by control. Before a control that may not fit,
// ui::next_in_row gets the width about to be used, so that width has to cover a label together
// with its slider or the two could be separated.
void environment_panel(EnvironmentViewState& s, double& cursor, double t_start, double t_end) {
    // Read once at the top, so the record button reflects the state in which the row began,
    // whatever the controls before it change.
    const bool was_recording = s.recorder.has_value();
    ImGui::AlignTextToFramePadding();

    if (ui::button(tr("📂 Importer…", "📂 Import…"))) import_clicked(s);
    ui::hover_text(tr("Environnement 3D : .ply (3DGS), .splat, ou .obj (maillage texturé + .mtl)",
                      "3D environment: .ply (3DGS), .splat, or .obj (textured mesh + .mtl)"));
    if (s.obj_rx || s.splat_rx) {
        const std::string loading = tr("Chargement…", "Loading…");
        // The 24 covers the 18-wide area of the dot and leaves 6 for the gap before the text.
        ui::next_in_row(ImGui::CalcTextSize(loading.c_str()).x + 24.0f);
        // A turning dot stands for the spinner.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float h = ImGui::GetFrameHeight();
        // Six radians a second, so a turn takes about 1.05 s. The dot's centre circles at 5 around
        // x = 8 with a radius of 2.5, which spans 0.5 to 15.5 and stays within the 18 reserved.
        const double a = ImGui::GetTime() * 6.0;
        ImGui::GetWindowDrawList()->AddCircleFilled(
            ImVec2(at.x + 8.0f + 5.0f * float(std::cos(a)), at.y + 0.5f * h + 5.0f * float(std::sin(a))), 2.5f,
            IM_COL32(200, 200, 200, 255));
        // Shapes put on the draw list take no room in the layout; this item reserves it, or the
        // text would land on the dot.
        ImGui::Dummy(ImVec2(18.0f, h));
        ImGui::SameLine();
        ui::label(loading);
    }
    if (s.splat_model) {
        ui::next_in_row(70.0f);
        if (ui::begin_combo_as("splat_budget", "##splat_budget", budget_label(s.budget), 70.0f)) {
            for (const BudgetChoice& c : budget_choices())
                if (ui::selectable(c.label, c.budget == s.budget)) s.budget = c.budget;
            ImGui::EndCombo();
        }
        ui::hover_text(tr("Gaussiennes affichées (appliqué en direct)", "Displayed gaussians (applied live)"));
        const std::string size = tr("taille", "size");
        // 100 for the slider and 10 for the gap after its label.
        ui::next_in_row(ImGui::CalcTextSize(size.c_str()).x + 110.0f);
        ui::label(size);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(100.0f);
        // The clamp flag matters for values typed into the slider, which could otherwise leave the
        // range 0.5 to 2.
        const bool changed =
            ImGui::SliderFloat("##splat_size", &s.splat_size, 0.5f, 2.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
        // Refers to the item just submitted, so no other widget may come between the slider and
        // this call.
        ui::record_last_item("slider", "splat_size", changed);
        ui::hover_text(tr("Multiplicateur de la taille des taches (1 = fidèle)", "Splat size multiplier (1 = faithful)"));
    }

    const std::string follow = tr("Suivre", "Follow");
    ui::next_in_row(text_button_width(follow));
    if (ui::selectable(follow, s.follow)) s.follow = !s.follow;
    ui::hover_text(tr("Garder la voiture au centre (rejeu au curseur)", "Keep the car centered (cursor replay)"));

    ui::next_in_row(text_button_width("▶"));
    // Play and pause take opposite flags from the same state.
    if (ui::button("▶", !s.playing)) start_playback(s, cursor, t_start, t_end);
    ui::hover_text(tr("Rejouer (temps réel)", "Play (real time)"));
    ImGui::SameLine();
    if (ui::button("⏸", s.playing)) s.playing = false;
    ui::hover_text("Pause");

    ui::next_in_row(56.0f);
    if (ui::begin_combo_as("splat_speed", "##splat_speed", speed_label(s.speed), 56.0f)) {
        // Exact comparison of doubles works here because a speed picked from this list is a copy
        // of one of its values.
        for (double v : speed_choices())
            if (ui::selectable(speed_label(v), v == s.speed)) s.speed = v;
        ImGui::EndCombo();
    }
    ui::hover_text(tr("Vitesse de lecture", "Playback speed"));

    ui::next_in_row(text_button_width("HUD"));
    if (ui::selectable("HUD", s.hud)) s.hud = !s.hud;
    ui::hover_text(tr("Surimpression : temps, compteur de vitesse, diagramme g-g",
                      "Overlay: time, speedometer, g-g diagram"));

    const std::string smoothing = tr("lissage", "smoothing");
    ui::next_in_row(ImGui::CalcTextSize(smoothing.c_str()).x + 110.0f);
    ui::label(smoothing);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100.0f);
    const bool smoothing_changed =
        ImGui::SliderFloat("##splat_smoothing", &s.smoothing, 0.0f, 2.0f, "%.1f s", ImGuiSliderFlags_AlwaysClamp);
    ui::record_last_item("slider", "splat_smoothing", smoothing_changed);
    ui::hover_text(tr("Fenêtre de lissage de la trajectoire de rejeu : plus large = plus fluide, mais arrondit les "
                      "épingles",
                      "Replay trajectory smoothing window: wider = smoother, but rounds off hairpins"));

    const std::string ground = tr("Sol 3D", "3D ground");
    ui::next_in_row(text_button_width(ground));
    if (ui::selectable(ground, s.ground_3d)) toggle_ground_3d(s);
    ui::hover_text(tr("Poser la voiture (et la trace) sur le sol du modèle 3D, au lieu de l'altitude GPS",
                      "Rest the car (and the track) on the 3D model's ground, instead of the GPS altitude"));

    ui::next_in_row(text_button_width("⏺"));
    // The button shows the take as running from was_recording, while the last flag follows
    // `finishing`; record_clicked makes the same test, so a click during the writing of a file
    // starts nothing.
    if (ui::selectable("⏺", was_recording, !s.finishing)) record_clicked(s);
    ui::hover_text(tr("Enregistrer la vue 3D en vidéo MP4 (H.264, 30 im/s)",
                      "Record the 3D view as an MP4 video (H.264, 30 fps)"));
    if (s.record_status) {
        ui::next_in_row(ImGui::CalcTextSize(ui::to_toolkit(*s.record_status).c_str()).x);
        ui::label(*s.record_status);
    }
    if (s.splat_model) {
        const std::string info = splat_count_label(*s.splat_model, s.budget);
        ui::next_in_row(ImGui::CalcTextSize(info.c_str()).x);
        ui::label_dimmed(info);
    }
    if (s.mesh_model) {
        const std::string info = mesh_count_label(*s.mesh_model);
        ui::next_in_row(ImGui::CalcTextSize(ui::to_toolkit(info).c_str()).x);
        ui::label_dimmed(info);
    }
}

// Lays the rows out first because the 3D view takes whatever height they leave. Input is handled
// before the camera is built and the camera before anything is drawn, so a drag shows in the same
// frame.
void environment_view(EnvironmentViewState& s, const Dataset& ds, double& cursor) {
    ImGuiIO& io = ImGui::GetIO();
    refresh_replay_trajectory(s, ds);
    const std::array<double, 2> span = recording_span(ds);
    // 3.
    s.played_frame = s.playing ? std::optional<std::int64_t>(ImGui::GetFrameCount()) : std::nullopt;
    // A true result asks for the next frame at once; without that request the replay could stand
    // still until some input arrives.
    if (playback_tick(s, cursor, span[1], Clock::now())) platform::request_repaint_after(0.0);
    // A recording whose encoder gave up is stopped now, with its error on the status line.
    stop_ended_recording(s);
    // 4.
    environment_panel(s, cursor, span[0], span[1]);
    replay_time_row(cursor, span[0], span[1]);
    // 5.
    if (!s.splat_model && !s.mesh_model) {
        // The hint is held back while an import runs, since the panel already shows that it is
        // loading.
        if (!s.splat_rx && !s.obj_rx) {
            ImGui::PushTextWrapPos(0.0f);
            ui::label(tr("Importez un environnement 3D — .ply (3DGS), .splat, ou .obj texturé — puis placez-le "
                         "géographiquement : la trace GPS et la voiture (curseur) se rejouent dedans.",
                         "Import a 3D environment — .ply (3DGS), .splat, or a textured .obj — then georeference "
                         "it: the GPS track and the car (cursor) replay inside."));
            ImGui::PopTextWrapPos();
        }
    } else {
        // Taken ahead of the panel and the measuring tool, so that note_placement_edit can compare
        // the placement before and after both.
        const PlacementSnapshot before = placement_snapshot(s.georef);
        bool applied = false;
        if (georef_panel(s, applied)) recentre_model(s);
        if (s.measuring) {
            measure_tool(s);
            // Tested again because measure_tool may itself have ended the measure; Escape then has
            // nothing left to end.
            if (s.measuring && ui::key_pressed(ui::Key::Escape)) end_measure(s);
        }
        if (s.georef_status) ui::label(*s.georef_status);
        note_placement_edit(s, before, applied, Clock::now());
    }
    // 6.
    if (s.import_error) ui::label_colored(kImportErrorColour, *s.import_error);
    if (s.import_warning) ui::label_wrapped(*s.import_warning);

    // 7.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Too little room ends the frame here: playback and the rows have already run, but the car is
    // not stepped, nothing is drawn and no video frame is captured.
    if (avail.x < kMinViewSide || avail.y < kMinViewSide) return;
    // Min x, min y, max x, max y: an origin of (100, 200) with 600 × 400 left gives 100, 200, 700,
    // 600.
    const std::array<float, 4> rect{origin.x, origin.y, origin.x + avail.x, origin.y + avail.y};
    // One item over the whole view takes both mouse buttons; without it a drag on the picture
    // could move the window instead of the camera.
    const bool pressed = ImGui::InvisibleButton("##splat_view", avail,
                                                ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    // A primary click, not the end of an orbit drag.
    const bool clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                         io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
    const bool hovered = ImGui::IsItemHovered();
    // A threshold of 0 counts a held button as a drag from the start. The item stays active until
    // release, so this remains true when the pointer leaves the view and `hovered` turns false.
    const bool dragging = ImGui::IsItemActive() && (ImGui::IsMouseDragging(0, 0.0f) || ImGui::IsMouseDragging(1, 0.0f));

    // Grid and laid track are brought up to date before the car's height and the track drawing
    // below use them.
    refresh_ground_grid(s, Clock::now());
    refresh_laid_track(s);
    const double dt = view_frame_time(s, double(io.DeltaTime));
    // While playing, the car is read ahead of the cursor by the look-ahead times the replay rate,
    // led_rate when it is known and the chosen speed otherwise: 0.1 at rate 2 would give cursor +
    // 0.2. Paused, the car stands exactly at the cursor.
    const double tc = cursor + (s.playing ? kCarLookAhead * s.led_rate.value_or(s.speed) : 0.0);
    // Empty when the trajectory gives no position for this time; the car is then neither moved nor
    // drawn.
    const std::optional<Vec3> car_here = trajectory_position_at(s, tc);
    if (car_here) {
        const Vec3& p = *car_here;
        // Keeps the trajectory's x and y and replaces the height by the laid one, with the
        // trajectory's own height handed over as input.
        const Vec3 goal{p[0], p[1], laid_height_at(s, tc, p[2])};
        if (car_pose_step(s, goal, trajectory_heading_at(s, tc), dt)) platform::request_repaint_after(0.0);
    }
    // 10.
    if (ImGui::IsItemActive()) {
        const ImVec2 d = io.MouseDelta;
        // Shift or the right button turns the drag from an orbit into a pan.
        if (d.x != 0.0f || d.y != 0.0f) orbit_drag(s, d.x, d.y, io.KeyShift || ImGui::IsMouseDown(1));
    }
    // The toolkit counts wheel notches; a notch is taken as 50 points of scrolling.
    if (hovered) orbit_zoom(s, double(io.MouseWheel) * 50.0);
    // 11.
    const SceneCamera camera = orbit_camera(s, rect);
    // 12.
    if (s.measuring && clicked) pick_measure_point(s, camera, {io.MousePos.x, io.MousePos.y});

    // 13.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Both painters and the direct calls share one draw list, so this clip holds for all of them
    // until pop_clip.
    Painter clip(dl);
    clip.push_clip({rect[0], rect[1]}, {rect[2], rect[3]});
    dl->AddRectFilled(origin, ImVec2(rect[2], rect[3]), ui::to_u32(kViewBackground));
    // In a draw list later calls lie over earlier ones: background, model, track, car, then
    // markers, HUD and help text. Moving a call changes what hides what.
    draw_environment_model(s, dl, camera, rect);
    DrawListScenePainter painter(dl);
    // The laid points already carry the height to draw at, so the height function hands z back
    // unchanged.
    for (const std::vector<PaintPoint>& run :
         track_runs(s.laid_points, camera, [](double, double, double z) { return z; }))
        painter.polyline(run, kReplayTrackColour, 2.0f);
    if (car_here && s.car_pos) {
        const std::array<double, 3> att = car_attitude(s, ds, cursor);
        // The mesh is turned about its own origin and then moved to car_pos; moved first, it would
        // swing around the scene's origin instead.
        std::vector<ScenePolygon> car = car_model_mesh(attitude_matrix(att[0], att[1], att[2]));
        for (ScenePolygon& p : car)
            for (Vec3& v : p.vertices) v = v + *s.car_pos;
        paint_polygons(painter, camera, car);
    }
    // Over the track and the car, which would hide it.
    if (s.mesh_model && !s.mesh_gpu && !s.render_state) paint_mesh_needs_gpu(dl, rect);
    if (s.measuring) clip.draw(measure_marker_shapes(camera, s.measure_points));
    // Without smoothed samples the HUD has no trajectory to read and is left out.
    if (s.hud && !s.smooth_times.empty())
        replay_hud(clip, {rect[0], rect[1]}, {rect[2], rect[3]}, ds, HudTrajectory{s.smooth_times, s.smooth_points},
                   s.fps_estimate, cursor);
    painter.text({rect[0] + 6.0f, rect[3] - 6.0f}, TextAnchor::BottomLeft, TextFont::Proportional, 11.0f, kHelpColour,
                 tr("glisser : orbite — Maj/droit : déplacer — molette : distance",
                    "drag: orbit — Shift/right: pan — wheel: distance"));
    record_badge_and_request(s.recorder, dl, rect);
    clip.pop_clip();
    // 14.
    capture_recorded_frame(s.recorder, rect, io.DisplayFramebufferScale.x);
    // 15.
    if (hovered || dragging) platform::request_repaint_after(0.0);
}

// Everything happens between two tests of `open`: a closed window returns at once, and the frame
// in which it is closed still runs its content and the steps after it.
void show_environment_window(EnvironmentViewState& s, const Dataset& shown, double& cursor, ImVec4 area) {
    if (!s.open) return;
    // Results are picked up even when nothing else moves.
    if (poll_import_jobs(s)) platform::request_repaint_after(0.15);

    // Applies on the window's first appearance only; as its settings are not saved, each run of
    // the program starts from this size and place again.
    ImGui::SetNextWindowSize(ImVec2(720, 540), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(area.x + 60.0f, area.y + 60.0f), ImGuiCond_FirstUseEver);
    ui::fit_next_window(area, ImVec2(320.0f, 240.0f));
    const std::string title = "✨  3D Render";
    // The toolkit takes the window's identity from the part after ###, so the title can change
    // without the window losing its place.
    const std::string label = ui::to_toolkit(title) + "###splat_window";
    // The close button writes to this copy, so s.open changes only after End, once the content has
    // run.
    bool open = s.open;
    // Scrolling by wheel is switched off because the view uses the wheel for its distance. A
    // collapsed window makes Begin return false, and the content, playback included, is skipped.
    if (ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                               ImGuiWindowFlags_NoScrollWithMouse)) {
        ui::record_text(title);
        ui::keep_window_inside(area);
        environment_view(s, shown, cursor);
    }
    // Due even when Begin returned false; the toolkit requires the two calls in pairs.
    ImGui::End();
    if (!open) {
        s.open = false;
        s.ground_job.reset();  // its worker stops; the grid is asked for again when the window opens
    }
    // Also reached on the frame that closes the window, the last chance before the early return
    // above takes over.
    save_pending_georef(s);
}

}  // namespace lum
