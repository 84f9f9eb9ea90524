#pragma once
// The logic of the 3D environment window apart from drawing: installing imported models, the
// orbit camera, real-time playback, the car's smoothed pose, the track on screen, placement edits
// and the recorder's state. Plain functions on the state record; the window and the panel draw
// with them.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "environment/environment_state.h"
#include "environment/ground_grid.h"
#include "environment/ground_track.h"
#include "environment/replay_trajectory.h"
#include "model/data.h"
#include "scene3d/scene3d_camera.h"

namespace lum {

// ---- Models ----

// Puts the placed model where a new import goes and makes it the shown one.
void install_mesh_model(EnvironmentViewState& s, std::shared_ptr<const MeshModel> model);
void install_splat_model(EnvironmentViewState& s, std::shared_ptr<const SplatModel> model);
// The placement of a newly imported model: its sidecar, else metadata.xml, else the scene origin.
GeoRef initial_georef(const EnvironmentViewState& s, const std::filesystem::path& model, bool is_mesh,
                      const std::optional<std::filesystem::path>& metadata_xml);

// Takes in finished imports (the OBJ one first, so a splat scene arriving in the same frame stays).
// True while an import is still running.
bool poll_import_jobs(EnvironmentViewState& s);

// The worker bodies of the imports: load the file and send the model or the error text.
void obj_import_job(std::filesystem::path path, std::promise<Result<MeshModel>> tx);
void splat_import_job(std::filesystem::path path, std::promise<Result<SplatModel>> tx);
// OBJ by its extension (any ASCII case); everything else goes to the splat loader.
bool is_obj_path(const std::filesystem::path& path);
// Starts the import of `path` on a detached worker, dropping a previous import of the same kind.
void start_import(EnvironmentViewState& s, const std::filesystem::path& path);

// Writes the sidecar when an edit asked for it. A failed write shows its error in the georef row.
void save_pending_georef(EnvironmentViewState& s);

// Camera target on the centre of the placed model; unchanged without one.
void recentre_model(EnvironmentViewState& s);

// ---- Panel ----

// Budget choice: labels and values in list order; an unknown budget shows as "300 k".
struct BudgetChoice {
    const char* label;
    std::uint64_t budget;
};
const std::vector<BudgetChoice>& budget_choices();
std::string budget_label(std::uint64_t budget);
const std::vector<double>& speed_choices();
std::string speed_label(double speed);
// "{} k / {} k" of a splat scene under the budget, "{} k tris — {} tex" of a mesh.
std::string splat_count_label(const SplatModel& m, std::uint64_t budget);
std::string mesh_count_label(const MeshModel& m);
// The Play click: a replay at its end starts again from the beginning.
void start_playback(EnvironmentViewState& s, double& cursor, double t_start, double t_end);
void toggle_ground_3d(EnvironmentViewState& s);
// The status line of a recording that stopped.
std::string record_stopped_text(const Result<std::uint64_t>& r);
// The status line while a stopped take's file is being written.
std::string record_finishing_text();
// Stops the running take without waiting: it moves to `finishing`, whose encoder writes what is
// queued and the file while the frames go on; the status line says so until it is done.
void finish_recording(EnvironmentViewState& s, std::chrono::steady_clock::time_point clicked);
// Collects a take whose encoder has ended, after a stop or on its own (an error), and shows its
// result. True when it did.
bool stop_ended_recording(EnvironmentViewState& s);

// ---- View ----

inline constexpr float kMinViewSide = 40.0f;
inline constexpr double kCarLookAhead = 0.12;
inline constexpr Rgba kReplayTrackColour{60, 156, 255, 255};
inline constexpr Rgba kViewBackground{16, 18, 22, 255};
inline constexpr Rgba kHelpColour{140, 140, 140, 255};
inline constexpr Rgba kImportErrorColour{255, 128, 128, 255};

// First and last time of the shared axis; [0, 1] when it is empty or not increasing.
std::array<double, 2> recording_span(const Dataset& ds);
// Real-time playback step at `now`; the cursor stops on t_end. While another view leads
// (`led_rate`) the cursor is left to it, but for the stop at t_end. True when another frame is needed.
bool playback_tick(EnvironmentViewState& s, double& cursor, double t_end, std::chrono::steady_clock::time_point now);

// Drag (points) as orbit or, with `pan`, as a move of the target; wheel (points) as zoom.
void orbit_drag(EnvironmentViewState& s, double dx, double dy, bool pan);
void orbit_zoom(EnvironmentViewState& s, double wheel);
std::array<double, 3> orbit_eye(const EnvironmentViewState& s);
// The frame's camera over the view rectangle (min x, min y, max x, max y).
SceneCamera orbit_camera(const EnvironmentViewState& s, std::array<float, 4> rect);

// Smoothed car pose and follow towards `target` (the car's position of this frame at heading h)
// after `dt` seconds. True when another frame is needed.
bool car_pose_step(EnvironmentViewState& s, const std::array<double, 3>& target, double heading, double dt);
// Clamped frame time and the smoothed frame rate.
double view_frame_time(EnvironmentViewState& s, double raw_dt);

// Yaw, pitch, roll (radians) at the cursor; the yaw falls back to the smoothed heading.
std::array<double, 3> car_attitude(const EnvironmentViewState& s, const Dataset& ds, double cursor);

// The track on screen as its unbroken runs of two points or more: every step-th point lifted
// 0.15 m over `height(x, y, z)`; points behind the camera break the line. A point closer than
// kTrackMinStep to the one kept before it is dropped (each run keeps its ends): the line moves by
// less than that, and a software rasteriser spends most of the frame on such tiny triangles.
inline constexpr float kTrackMinStep = 0.5f;
template <class Height>
std::vector<std::vector<PaintPoint>> track_runs(const std::vector<std::array<double, 3>>& points,
                                                const SceneCamera& cam, Height height);

// The trajectory, the ground grid and the track laid on it on the state: replay_trajectory.h,
// ground_grid.h and ground_track.h.

// ---- Templates ----

template <class Height>
std::vector<std::vector<PaintPoint>> track_runs(const std::vector<std::array<double, 3>>& points,
                                                const SceneCamera& cam, Height height) {
    std::vector<std::vector<PaintPoint>> out;
    const std::size_t n = points.size();
    if (n < 2) return out;
    const std::size_t step = std::max<std::size_t>(1, n / 4000);
    std::vector<PaintPoint> run;
    auto close_run = [&] {
        if (run.size() >= 2) out.push_back(std::move(run));
        run.clear();
    };
    for (std::size_t i = 0; i < n; i += step) {
        const std::array<double, 3>& p = points[i];
        const Vec3 d = Vec3{p[0], p[1], height(p[0], p[1], p[2]) + 0.15} - cam.eye;
        const double depth = dot(cam.forward, d);
        if (!(depth > kNearLimit)) {
            close_run();
            continue;
        }
        const PaintPoint at{float(double(cam.center[0]) + cam.focal_px * dot(cam.right, d) / depth),
                            float(double(cam.center[1]) - cam.focal_px * dot(cam.up, d) / depth)};
        // The newest point always ends the run; it stays only when it is far enough from the one before.
        const std::size_t k = run.size();
        if (k >= 2 && std::hypot(run[k - 1][0] - run[k - 2][0], run[k - 1][1] - run[k - 2][1]) < kTrackMinStep)
            run.back() = at;
        else
            run.push_back(at);
    }
    close_run();
    return out;
}

}  // namespace lum
