/*
 * Runs the 3D view for one toolkit frame, from the window frame down to the painted scene. The
 * control row writes the user's choices into Scene3dState first; playback then moves the shared
 * cursor, and the track, pose, background jobs, camera and painting follow from that state and
 * time. A change of ground kind or zoom drops the ground held, and the job refresh later in the
 * frame sees the cleared state. The jobs' services sit in one static environment that lives as
 * long as the program and can be swapped from outside.
 */
#include "scene3d/scene3d_window.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "scene3d/scene3d_jobs.h"
#include "scene3d/scene3d_paint.h"
#include "scene3d/terrain.h"
#include "scene3d/scene_painter_draw.h"

namespace lum {

namespace {

constexpr float kSceneMinWidth = 300.0f;

// Built on the first call and returned by reference, so set_scene_job_env can exchange it for all
// later frames.
SceneJobEnv& job_env() {
    static SceneJobEnv env = [] {
        SceneJobEnv e = default_scene_job_env();
        e.upload = [](const GroundTexture& tex) {
            return platform::Texture::create("scene3d_ground", static_cast<int>(tex.width),
                                             static_cast<int>(tex.height), tex.rgba);
        };
        return e;
    }();
    return env;
}

// Clears picture, receiver, error and request time together, as before a first request. Were the
// receiver kept, a job still running for the old kind or zoom could deliver its image as the new
// ground. Dropping the ground also releases its texture. No job is started here; that is left to
// refresh_scene_jobs.
void reset_ground(Scene3dState& s) {
    s.ground.reset();
    s.ground_rx.reset();
    s.ground_error.reset();
    s.ground_requested_at.reset();
}

// A drag field on a double, clamped to its range also when typed.
// `name` is what the record of the headless harness calls it.
bool drag_field(const char* id, const char* name, double& value, float speed, double lo, double hi,
                const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    const bool changed =
        ImGui::DragScalar(id, ImGuiDataType_Double, &value, speed, &lo, &hi, format, ImGuiSliderFlags_AlwaysClamp);
    // Runs on every frame, touched or not, so a value set out of range elsewhere is pulled back
    // too; the return value tells only of the user's change.
    value = std::clamp(value, lo, hi);
    ui::record_last_item("drag", name, changed);
    return changed;
}

// Measures the text as converted for the toolkit, since the conversion may change its width.
float text_width(const std::string& text) { return ImGui::CalcTextSize(ui::to_toolkit(text).c_str()).x; }
float gap() { return ImGui::GetStyle().ItemSpacing.x; }

}  // namespace

void scene3d_controls(Scene3dState& s, double& cursor, double t_start, double t_end) {
    ImGui::AlignTextToFramePadding();  // labels and toggles centred on the buttons' line
    const std::string play = s.playing ? std::string("⏸ Pause") : tr("▶ Lecture", "▶ Play");
    if (ui::button(play)) toggle_playback(s, cursor, t_start, t_end);
    ui::next_in_row(70.0f);
    drag_field("##scene3d_speed", "scene3d speed", s.speed, 0.05f, 0.1, 20.0, "%.2f×", 70.0f);
    ui::hover_text(tr("Vitesse de lecture temps réel", "Real-time playback speed"));

    struct Kind {
        GroundKind kind;
        const char* en;
        const char* fr;
        const char* tip_en;
        const char* tip_fr;
    };
    static const Kind kinds[] = {
        {GroundKind::Satellite, "Satellite", "Satellite", "Esri imagery", "Imagerie Esri"},
        {GroundKind::Map, "Map", "Plan", "OpenStreetMap tiles", "Tuiles OpenStreetMap"},
        {GroundKind::Vector, "Vector", "Vecteur",
         "MapTiler vector tiles (key required) — crisp roads/water/buildings at any zoom",
         "Tuiles vectorielles MapTiler (clé requise) — routes/eau/bâtiments nets à tout zoom"},
    };
    // The row wraps between groups, and inside one when even the group is wider than the window.
    float kinds_width = 0.0f;
    // Adds a gap after the last label as well, so the group asks for slightly more room than it
    // fills.
    for (const Kind& k : kinds) kinds_width += text_width(tr(k.fr, k.en)) + gap();
    ui::next_group_in_row(kinds_width);
    for (const Kind& k : kinds) {
        // The first entry, found by its address, was already placed by next_group_in_row.
        if (&k != &kinds[0]) ui::next_in_row(text_width(tr(k.fr, k.en)));
        // The widget call stands first in the condition so that it is drawn for the chosen kind
        // too. Clicking that kind again changes nothing and keeps the ground already loaded.
        if (ui::selectable(tr(k.fr, k.en), s.ground_kind == k.kind) && s.ground_kind != k.kind) {
            s.ground_kind = k.kind;
            reset_ground(s);
        }
        ui::hover_text(tr(k.tip_fr, k.tip_en));
    }

    ui::next_group_in_row(text_width("zoom") + gap() + 90.0f);
    ImGui::AlignTextToFramePadding();  // also at the start of a wrapped line
    ui::label("zoom");
    ui::next_in_row(90.0f);
    ImGui::SetNextItemWidth(90.0f);
    const std::uint32_t zmin = 14, zmax = 19;
    // The slider edits a copy, so the old level is still there to compare with, and the ground is
    // dropped only when the level really differs.
    std::uint32_t zoom = s.zoom;
    const bool zoom_changed =
        ImGui::SliderScalar("##scene3d_zoom", ImGuiDataType_U32, &zoom, &zmin, &zmax, "%u", ImGuiSliderFlags_AlwaysClamp);
    ui::record_last_item("slider", "scene3d zoom", zoom_changed);
    if (zoom_changed && zoom != s.zoom) {
        s.zoom = zoom;
        reset_ground(s);
    }

    const std::string terrain = tr("Relief", "Terrain"), buildings = tr("Immeubles", "Buildings");
    ui::next_group_in_row(text_width(terrain) + gap() + text_width(buildings));
    if (ui::selectable(terrain, s.terrain_on)) {
        s.terrain_on = !s.terrain_on;
        // Switching on forgets the last anchor, request time and error, so an earlier failure does
        // not linger. The grid itself stays in the state either way.
        if (s.terrain_on) {
            s.terrain_anchor.reset();
            s.terrain_requested_at.reset();
            s.terrain_error.reset();
        }
    }
    ui::hover_text(tr("Sol en relief — MapTiler Terrain-RGB (~13 m) si une clé est renseignée (Outils ▸ Clé "
                      "MapTiler…), sinon Open-Meteo (~90 m)",
                      "Terrain relief — MapTiler Terrain-RGB (~13 m) when an API key is set (Tools ▸ MapTiler "
                      "key…), else Open-Meteo (~90 m)"));
    ui::next_in_row(text_width(buildings));
    if (ui::selectable(buildings, s.buildings_on)) {
        s.buildings_on = !s.buildings_on;
        // Same rule as for the terrain: the bookkeeping is cleared on switching on, the buildings
        // held are kept.
        if (s.buildings_on) {
            s.buildings_anchor.reset();
            s.buildings_requested_at.reset();
            s.buildings_error.reset();
        }
    }
    ui::hover_text(tr("Bâtiments OpenStreetMap extrudés (hauteur des tags OSM)",
                      "Extruded OpenStreetMap buildings (heights from OSM tags)"));

    const std::string height = tr("hauteur", "height");
    ui::next_group_in_row(text_width(height) + gap() + 70.0f);
    ImGui::AlignTextToFramePadding();
    ui::label(height);
    ui::next_in_row(70.0f);
    drag_field("##scene3d_height", "scene3d height", s.camera_height, 0.1f, 0.3, 80.0, "%.1f m", 70.0f);
    ui::hover_text(tr("Hauteur de la caméra au-dessus du sol", "Camera height above the ground"));

    const std::string smoothing = tr("lissage", "smoothing");
    ui::next_group_in_row(text_width(smoothing) + gap() + 120.0f);
    ImGui::AlignTextToFramePadding();
    ui::label(smoothing);
    ui::record_last_item("label", smoothing, false);  // the tooltip belongs to the label
    ui::hover_text(tr("Lissage de la trajectoire (moyenne mobile sur le GPS). 0 = GPS brut ; plus = plus lisse, mais "
                      "offset un peu plus grand en virage.",
                      "Trajectory smoothing (moving average over GPS). 0 = raw GPS; higher = smoother but slightly "
                      "more offset in corners."));
    ui::next_in_row(120.0f);
    ImGui::SetNextItemWidth(120.0f);
    const double smin = 0.0, smax = 2000.0;
    // Writes straight into the state with no reset; scene3d_frame passes the new value to
    // refresh_track in the same frame.
    const bool smoothing_changed = ImGui::SliderScalar("##scene3d_smoothing", ImGuiDataType_Double, &s.smoothing_ms,
                                                       &smin, &smax, "%.0f ms", ImGuiSliderFlags_AlwaysClamp);
    ui::record_last_item("slider", "scene3d smoothing", smoothing_changed);
}

// The order matters: controls before playback, so Play or a new speed is in the state when the
// step is worked out; playback before `t` is read; the track before the pose, and the pose before
// jobs, camera and painting, which all take it or its position.
void scene3d_frame(Scene3dState& s, const Dataset& ds, double& cursor) {
    const std::array<double, 2> range = scene_time_range(ds);
    scene3d_controls(s, cursor, range[0], range[1]);
    ui::separator();

    const double step = playback_step(s, ImGui::GetFrameCount(), ImGui::GetIO().DeltaTime);
    // A delay of 0 asks for the next frame at once; without it the replay would stand still until
    // some input came.
    if (advance_playback(s, cursor, step, range[1])) platform::request_repaint_after(0.0);
    // Only the local time is clamped. The cursor is shared and may lie outside this recording:
    // with a range of 0 to 60 s and a cursor at 75, the scene shows 60 and the cursor stays at 75.
    const double t = std::clamp(cursor, range[0], range[1]);

    refresh_track(s, ds);
    const ScenePose pose = scene_pose(s, ds, t);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Leaves before the clip is pushed, so push and pop stay paired. Playback has already advanced
    // by then, but no job is refreshed.
    if (avail.x < 10.0f || avail.y < 10.0f) return;
    const std::array<float, 4> rect{origin.x, origin.y, origin.x + avail.x, origin.y + avail.y};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Used for the clip alone; the scene painter below draws into the same list and is therefore
    // cut to the scene's rectangle too.
    Painter clip(dl);
    clip.push_clip({rect[0], rect[1]}, {rect[2], rect[3]});
    dl->AddRectFilled(origin, ImVec2(rect[2], rect[3]), ui::to_u32(kSceneBackground));
    DrawListScenePainter painter(dl);
    // Without a position there is no point to fetch around or to place the camera at, so jobs and
    // painting are both skipped.
    if (!pose.position) {
        painter.text({0.5f * (rect[0] + rect[2]), 0.5f * (rect[1] + rect[3])}, TextAnchor::Centre,
                     TextFont::Proportional, 14.0f, Rgba{160, 160, 160, 255},
                     tr("Pas de position GPS / fusion à cet instant.", "No GPS / fusion position at this time."));
    } else {
        // The second value is the replay's speed: 0 while paused, else the rate of the leading
        // view if there is one, else the user's. With speed 2.0 and led_rate 0.5 it is 0.5. The
        // call comes before painting, so what it changes in the state shows in this frame.
        refresh_scene_jobs(s, pose.position->lat, pose.position->lon, job_env(),
                           ScenePathAhead{t, s.playing ? s.led_rate.value_or(s.speed) : 0.0});
        // The runner sleeps until input: results and the "⏳" lines must not wait for the mouse.
        if (scene_jobs_running(s)) platform::request_repaint_after(0.15);
        const SceneCamera camera = chase_camera(s, pose, rect);
        paint_scene(painter, rect, camera, s, *pose.position, pose, terrain_elevation_at);
    }
    clip.pop_clip();
    // Drawing into the list takes no room in the layout; this item claims the area and catches the
    // mouse, so a drag on the scene does not move the window. The early return above keeps its
    // size from being zero.
    ImGui::InvisibleButton("##scene3d_view", avail, ImGuiButtonFlags_None);
}

void set_scene_job_env(SceneJobEnv env) {
    // Copies the upload in force before the assignment below overwrites it; after an earlier
    // replacement that is the replacement's own.
    if (!env.upload) env.upload = job_env().upload;
    job_env() = std::move(env);
}

void show_scene3d_window(Scene3dState& s, const Dataset& shown, double& cursor, ImVec4 area) {
    if (!s.open) return;
    // Size and position are set for the next Begin and must come before it. With FirstUseEver they
    // are only a start, and the user's later moves and resizes stand.
    ImGui::SetNextWindowSize(ImVec2(640, 480), ImGuiCond_FirstUseEver);
    // Never larger than the central area (a side panel may narrow it), never so small that the
    // control row's widest group has no room.
    ui::fit_next_window(area, ImVec2(kSceneMinWidth, 200.0f));
    ImGui::SetNextWindowPos(ImVec2(area.x + 40.0f, area.y + 40.0f), ImGuiCond_FirstUseEver);
    const std::string title = tr("🚗  Vue 3D", "🚗  3D view");
    // The toolkit takes the window's identity from "###" onwards, so a change of language alters
    // the title without losing place and size.
    const std::string label = ui::to_toolkit(title) + "###scene3d_window";
    bool open = s.open;
    // Begin returns false while the window is collapsed; the content is then skipped, and with it
    // playback and the job refresh.
    if (ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                               ImGuiWindowFlags_NoScrollWithMouse)) {
        ui::record_text(title);
        // Kept inside the area of the floating windows.
        ui::keep_window_inside(area);
        scene3d_frame(s, shown, cursor);
    }
    // Needed whatever Begin returned, so it stands outside the block.
    ImGui::End();
    if (!open) s.open = false;
}

}  // namespace lum
