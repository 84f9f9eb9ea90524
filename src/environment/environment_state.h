#pragma once
// The 3D environment window's state, held by the application for its whole run and never saved.
// A plain record: the window, the panel, the view, the placement panel and the renderers read and
// write its fields directly on the UI thread. Lists that workers or paints may hold are shared
// and immutable: they are replaced whole, never changed in place.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/job_receiver.h"
#include "environment/georef.h"
#include "environment/mesh.h"
#include "environment/recorder.h"
#include "environment/splat.h"
#include "platform/gpu_render_state.h"
#include "scene3d/scene3d_camera.h"

namespace lum {

namespace platform {
class Texture;
}

// Renderer records of the splat and mesh GPU paths; each lives behind its own mutex.
struct SplatGpuState;
struct MeshGpuState;

// Ground heights of the placed model over the replay's area, in scene metres.
struct GroundGrid {
    std::vector<float> cells;  // nx * ny, index ix + iy * nx; NaN = unknown
    // Every level the model has over each cell, lowest first (a bridge's deck and the road under
    // it, a canopy and its lane): cell c's are levels[level_start[c] .. level_start[c + 1]). A grid
    // without them (level_start empty) has one level a known cell, its height.
    std::vector<std::uint32_t> level_start;
    std::vector<float> levels;
    double x0 = 0.0, y0 = 0.0;
    double step = 2.0;
    std::uint64_t nx = 1, ny = 1;
};

// What a ground build sends back (environment/ground_job.h): the grid and the smoothed track of
// trajectory build `trajectory_builds` laid on it.
struct GroundBuildResult {
    GroundGrid grid;
    std::vector<Vec3> laid;
    std::uint64_t trajectory_builds = 0;
};

// A ground build under way, for placement `revision` about `origin`. Dropping it (a newer
// request, the window closed, the state gone) tells its worker to stop.
struct GroundJob {
    JobReceiver<GroundBuildResult> rx;
    std::uint64_t revision = 0;
    std::optional<std::pair<double, double>> origin;
    std::shared_ptr<std::atomic<bool>> cancel;
    GroundJob() = default;
    GroundJob(GroundJob&& o) noexcept;
    GroundJob& operator=(GroundJob&& o) noexcept;
    ~GroundJob();
};

using SplatIndexList = std::vector<std::uint32_t>;
using PackedSplats = std::vector<float>;

// What a draw order is made for: (placement revision, subset length).
struct SplatSortKey {
    std::uint64_t placement_revision = 0;
    std::uint64_t subset_length = 0;
    bool operator==(const SplatSortKey&) const = default;
};

// What the depth-sort job sends back; direction, eye and key echo the request.
struct SplatSortResult {
    SplatIndexList cpu_order;                          // positions into the subset, far to near
    std::shared_ptr<const SplatIndexList> draw_order;  // model indices, far to near
    Vec3 sort_dir{0, 1, 0};
    Vec3 sort_eye{0, 0, 0};
    SplatSortKey key;
};

// The last textured mesh the CPU splat path made (environment/splat_cpu.h).
struct SplatMesh;

struct EnvironmentViewState {
    using Clock = std::chrono::steady_clock;

    // Window and panel.
    bool open = false;
    bool follow = true;
    bool playing = false;
    double speed = 1.0;
    std::optional<Clock::time_point> play_clock;
    // When Play was last pressed; the toolkit frame whose tick last ran while playing; and the 3D
    // view's speed while it moves the shared cursor for both views (the application sets it each
    // frame; scene3d/replay_lead.h): the replay then follows.
    std::optional<Clock::time_point> play_started;
    std::optional<std::int64_t> played_frame;
    std::optional<double> led_rate;
    // A modal wait held the frame (platform/frame_loop.h; the frame's listener calls this): the
    // wait is no replay time.
    void resume_after_modal() {
        if (play_clock) play_clock = Clock::now();
    }
    bool hud = true;
    float smoothing = 0.5f;  // seconds
    bool ground_3d = true;
    float splat_size = 1.0f;
    std::uint64_t budget = 300000;  // splats shown; 0 = all
    float fps_estimate = 60.0f;
    // Dropping the state (at quit) stops the recording and finalises the file.
    std::optional<VideoRecorder> recorder;
    // A stopped take whose encoder is still writing the file; the record button waits for it.
    std::optional<VideoRecorder> finishing;
    std::optional<std::string> record_status;
    std::optional<std::string> import_error;
    std::optional<std::string> import_warning;  // what the last import skipped

    // Orbit camera, scene metres (east, north, up) and radians.
    Vec3 target{0.0, 0.0, 0.0};
    double yaw = 0.6;
    double pitch = 0.5;
    double distance = 120.0;

    // Imported model and its placement.
    std::optional<JobReceiver<MeshModel>> obj_rx;
    std::optional<JobReceiver<SplatModel>> splat_rx;
    std::shared_ptr<const SplatModel> splat_model;  // never set together with mesh_model
    std::shared_ptr<const MeshModel> mesh_model;
    std::uint64_t mesh_revision = 0;
    GeoRef georef;
    std::optional<std::filesystem::path> metadata_xml;
    std::uint64_t placement_revision = 0;  // +1 at every model installed and placement edit
    std::optional<Clock::time_point> georef_changed_at;
    std::optional<std::string> georef_status;
    bool georef_save_pending = false;
    bool measuring = false;
    std::vector<Vec3> measure_points;
    double measure_distance = 10.0;

    // Replay trajectory, car pose and ground grid.
    std::string lat_channel;
    std::string lon_channel;
    std::string alt_channel;
    std::string traj_key_channel;
    std::uint64_t traj_key_len = 0;
    std::uint32_t traj_key_smoothing_ms = 0;
    std::uint64_t traj_key_data = 0;  // which data set it was built from (trajectory_fingerprint)
    std::vector<double> raw_times;
    std::vector<double> smooth_times;
    std::vector<Vec3> raw_points;
    std::vector<Vec3> smooth_points;
    std::optional<std::pair<double, double>> scene_origin;  // (lat, lon) degrees
    std::optional<double> origin_alt;
    std::optional<Vec3> car_pos;
    std::optional<double> car_heading;
    std::optional<GroundGrid> ground_grid;
    std::optional<std::uint64_t> ground_revision;
    std::optional<std::pair<double, double>> ground_origin;  // scene_origin the grid was built about
    std::optional<GroundJob> ground_job;
    std::uint64_t trajectory_builds = 0;  // +1 at every rebuild of the trajectory
    std::uint64_t ground_builds = 0;      // +1 at every build of the grid
    // The smoothed track laid on the ground (lay_track_on_grid), and the (trajectory, grid) builds it
    // was made from; the grid's build is 0 while "3D ground" is off.
    std::vector<Vec3> laid_points;
    std::optional<std::array<std::uint64_t, 2>> laid_key;

    // Splat rendering.
    std::shared_ptr<const SplatIndexList> subset;
    std::optional<std::array<std::uint64_t, 2>> subset_key;  // budget and splat count it was made for
    std::shared_ptr<const PackedSplats> gpu_splats;  // 12 floats a splat
    std::uint64_t splat_revision = 0;
    std::shared_ptr<const SplatIndexList> draw_order;
    std::uint64_t order_revision = 0;
    std::optional<JobReceiver<SplatSortResult>> sort_rx;
    std::optional<SplatSortKey> sort_key;  // none before the first order
    Vec3 sort_dir{0, 0, 0};
    Vec3 sort_eye{0, 0, 0};
    std::vector<std::array<float, 3>> world_positions;
    std::vector<std::array<float, 6>> world_covariances;
    std::optional<SplatSortKey> bake_key;  // none before the first bake
    // scene_origin the world data was baked about: a recording with another first fix moves it.
    std::optional<std::pair<double, double>> bake_origin;
    SplatIndexList cpu_order;
    std::shared_ptr<const SplatMesh> cpu_mesh;
    std::uint64_t cpu_mesh_key = 0;
    std::shared_ptr<platform::Texture> gauss_texture;  // the "splat_gauss" sprite
    // Replaced by the application at the start of every frame; none without a GPU renderer.
    std::optional<platform::GpuRenderState> render_state;
    std::shared_ptr<SplatGpuState> splat_gpu;
    bool no_gpu = false;

    // Mesh rendering.
    std::shared_ptr<MeshGpuState> mesh_gpu;
    // Why the mesh renderer could not be built; shown in place of the mesh.
    std::optional<std::string> mesh_gpu_error;
};

EnvironmentViewState default_environment_state();

}  // namespace lum
