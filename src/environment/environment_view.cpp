/*
 * Drives the environment window's state: model import, placement, recording, replay and the orbit
 * camera. start_import hands a path to a worker thread, which answers through a promise and wakes
 * the frame loop; poll_import_jobs then collects the answer and installs the model, replacing the
 * old one and aiming the camera at it. The functions keep nothing of their own: what lasts between
 * calls is in EnvironmentViewState, and the workers never touch it. A stopped take moves from
 * `recorder` to `finishing`, where stop_ended_recording picks it up once the file is written.
 */
#include "environment/environment_view.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/guarded.h"
#include "base/text.h"
#include "base/threads.h"
#include "environment/ground_grid.h"
#include "environment/replay_trajectory.h"
#include "environment/splat_gpu.h"
#include "scene3d/scene3d.h"
#include "platform/frame_loop.h"

namespace lum {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// The matrix is stored by columns: m[0], m[1], m[2] are where the x axis goes, so (1, 0, 0) gives
// exactly those three.
std::array<double, 3> apply_mat(const Mat3& m, double x, double y, double z) {
    return {m[0] * x + m[3] * y + m[6] * z, m[1] * x + m[4] * y + m[7] * z, m[2] * x + m[5] * y + m[8] * z};
}

double distance3(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Takes the receiver out of its slot and puts it back only while the job is pending, so an answer
// is handled once and the slot is already free when `install` runs. A load error or a failed
// install ends up in import_error; a job closed without an answer leaves no message.
template <class Model, class Install>
void poll_one(std::optional<JobReceiver<Model>>& slot, bool& pending, EnvironmentViewState& s, Install install) {
    if (!slot) return;
    JobReceiver<Model> rx = std::move(*slot);
    slot.reset();
    switch (poll_job(rx)) {
        case JobPoll::Pending:
            slot = std::move(rx);
            pending = true;
            return;
        case JobPoll::Closed:
            return;
        case JobPoll::Arrived:
            break;
    }
    std::optional<Result<Model>> got = take_job(rx);
    if (!got) return;  // the worker ended without a result
    if (!got->ok()) {
        s.import_error = got->error();
        return;
    }
    // Installing reads the sidecars and packs the model for the GPU: behind the same door as the job.
    const Status st = guarded([&]() -> Status {
        install(s, std::make_shared<const Model>(std::move(*got).value()));
        return {};
    });
    if (!st.ok()) s.import_error = st.error();
}

// Runs on the worker thread. guarded turns a failure of `load` into an error result, so the
// receiver gets an answer either way.
template <class Model, class Load>
void run_import(std::filesystem::path path, std::promise<Result<Model>> tx, Load load) {
    Result<Model> r = guarded([&] { return load(path); });
    try {
        tx.set_value(std::move(r));
    } catch (const std::future_error&) {
        // Nobody waits for it any more.
    }
    // Must come after set_value: the frame it wakes then finds the result ready instead of polling
    // too early.
    platform::wake_frame_loop();
}

}  // namespace

// ---- Models ----

GeoRef initial_georef(const EnvironmentViewState& s, const std::filesystem::path& model, bool is_mesh,
                      const std::optional<std::filesystem::path>& metadata_xml) {
    // A placement saved for this model wins over the metadata file, which wins over the defaults
    // below. Metadata that does not parse is passed over without a message, and the model starts
    // at the scene origin if there is one.
    if (std::optional<GeoRef> g = load_georef(model)) return *g;
    if (metadata_xml)
        if (Result<EnuOrigin> o = parse_metadata_xml(*metadata_xml); o.ok())
            return georef_from_enu_origin(o.value(), s.origin_alt);
    GeoRef g;
    if (s.scene_origin) {
        g.lat = s.scene_origin->first;
        g.lon = s.scene_origin->second;
    }
    g.axes = is_mesh ? kAxesYUp : kAxesUnset;
    g.z_up = false;
    return g;
}

namespace {

// The placement a new model takes, found before anything of the old one is replaced.
struct Placement {
    std::optional<std::filesystem::path> metadata_xml;
    GeoRef georef;
};

// Only reads the state, so a failure in here leaves the installed model and its placement as they
// were.
Placement placement_of(const EnvironmentViewState& s, const std::filesystem::path& path, bool is_mesh) {
    Placement p;
    p.metadata_xml = find_metadata_xml(path);
    p.georef = initial_georef(s, path, is_mesh, p.metadata_xml);
    return p;
}

void install_common(EnvironmentViewState& s, Placement placed) {
    s.georef_status.reset();
    s.metadata_xml = std::move(placed.metadata_xml);
    s.georef = placed.georef;
    // The revision is part of SplatSortKey, so a draw order made for the earlier placement no
    // longer matches.
    ++s.placement_revision;
    s.import_error.reset();
    s.import_warning.reset();
}

}  // namespace

// The order matters: install_common clears import_warning, so the model's own warnings are set
// after it, and they are read before `model` is moved away. recentre_model comes last because it
// needs both the new placement and the new mesh.
void install_mesh_model(EnvironmentViewState& s, std::shared_ptr<const MeshModel> model) {
    install_common(s, placement_of(s, model->path, true));
    s.splat_model.reset();
    if (!model->warnings.empty()) s.import_warning = fmt::format("{}", fmt::join(model->warnings, " "));
    s.mesh_model = std::move(model);
    ++s.mesh_revision;
    recentre_model(s);
}

void install_splat_model(EnvironmentViewState& s, std::shared_ptr<const SplatModel> model) {
    // What can fail comes first: a model that cannot be installed leaves the previous one.
    Placement placed = placement_of(s, model->path, false);
    auto packed = std::make_shared<const PackedSplats>(pack_splat_gpu_data(*model));
    install_common(s, std::move(placed));
    if (!model->warnings.empty()) s.import_warning = fmt::format("{}", fmt::join(model->warnings, " "));
    s.gpu_splats = std::move(packed);
    ++s.splat_revision;
    // Dropped before the splat model is set, which keeps the rule that the two are never set
    // together; recentre_model would otherwise aim at the old mesh.
    s.mesh_model.reset();
    s.splat_model = std::move(model);
    recentre_model(s);
}

// The two kinds have separate slots and may both be under way. If both arrive in one call, the
// splat model is installed second and is the one that stays. True means at least one job is still
// running.
bool poll_import_jobs(EnvironmentViewState& s) {
    bool pending = false;
    poll_one<MeshModel>(s.obj_rx, pending, s, install_mesh_model);
    poll_one<SplatModel>(s.splat_rx, pending, s, install_splat_model);
    return pending;
}

void obj_import_job(std::filesystem::path path, std::promise<Result<MeshModel>> tx) {
    run_import<MeshModel>(std::move(path), std::move(tx), [](const std::filesystem::path& p) { return load_obj_mesh(p); });
}

void splat_import_job(std::filesystem::path path, std::promise<Result<SplatModel>> tx) {
    run_import<SplatModel>(std::move(path), std::move(tx),
                           [](const std::filesystem::path& p) { return load_splat_scene(p, kImportSplatCap); });
}

// The size test counts the dot, so ".OBJ" passes with 4 characters and is lowered to "obj". Only
// ASCII letters are lowered, whatever the locale.
bool is_obj_path(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4 || ext[0] != '.') return false;
    std::string lower;
    for (char c : ext.substr(1)) lower.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return lower == "obj";
}

namespace {

template <class Model, class Job>
void start_job(std::optional<JobReceiver<Model>>& slot, const std::filesystem::path& path, Job job,
               EnvironmentViewState& s) {
    std::promise<Result<Model>> tx;
    JobReceiver<Model> rx = tx.get_future();
    // The job answers through its receiver; only a refused start is said here (a failure that
    // came later, from the worker, must not touch the state).
    auto refused = std::make_shared<std::string>();
    // The slot is untouched until the thread has started, so a refused start leaves an earlier
    // import of the same kind running. The lambda is mutable because the promise can only be moved
    // out to the job.
    if (!start_thread("lum-import", kJobStack,
                      [job, path, tx = std::move(tx)]() mutable { job(path, std::move(tx)); },
                      [refused](const std::string& why) { *refused = why; })) {
        s.import_error = *refused;
        return;
    }
    slot = std::move(rx);  // drops an earlier import of this kind
}

}  // namespace

void start_import(EnvironmentViewState& s, const std::filesystem::path& path) {
    s.import_error.reset();
    s.import_warning.reset();
    // The last take's line belongs to the model it was made with.
    if (!s.recorder && !s.finishing) s.record_status.reset();
    // Any path that does not end in .obj goes to the splat loader, which is left to report a
    // format it cannot read.
    if (is_obj_path(path))
        start_job<MeshModel>(s.obj_rx, path, obj_import_job, s);
    else
        start_job<SplatModel>(s.splat_rx, path, splat_import_job, s);
}

void save_pending_georef(EnvironmentViewState& s) {
    if (!s.georef_save_pending) return;
    // Cleared before the write, so a failed save is reported once and not tried again until
    // another edit sets the flag. With no model installed, the request is simply dropped.
    s.georef_save_pending = false;
    const std::filesystem::path* path = s.splat_model ? &s.splat_model->path : s.mesh_model ? &s.mesh_model->path : nullptr;
    if (!path) return;
    if (Status st = save_georef(s.georef, *path); !st.ok()) s.georef_status = st.error();
}

// Aims the orbit target at the model in scene metres: model matrix first, then the offset of its
// georeference from the scene origin. Without a scene origin the east and north offsets stay 0.
// Yaw, pitch and distance are kept.
void recentre_model(EnvironmentViewState& s) {
    double e = 0.0, n = 0.0;
    if (s.scene_origin)
        std::tie(e, n) = latlon_to_local(s.georef.lat, s.georef.lon, s.scene_origin->first, s.scene_origin->second);
    const Mat3 m = georef_model_matrix(s.georef);
    const std::array<double, 3> offset{e, n, s.georef.alt};
    if (s.mesh_model) {
        const auto& c = s.mesh_model->centre;
        const std::array<double, 3> p = apply_mat(m, c[0], c[1], c[2]);
        s.target = {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]};
        return;
    }
    if (!s.splat_model || s.splat_model->positions.empty()) return;
    const auto& pos = s.splat_model->positions;
    // Averages a sample instead of all positions: 2,500 splats give a step of 2 and 1,250 samples,
    // and from 1,000 splats up the sample stays between 1,000 and 1,999. Position 0 is always
    // taken, so count is at least 1 in the division.
    const std::size_t step = std::max<std::size_t>(1, pos.size() / 1000);
    std::array<double, 3> sum{0, 0, 0};
    std::size_t count = 0;
    for (std::size_t i = 0; i < pos.size(); i += step, ++count) {
        const std::array<double, 3> p = apply_mat(m, pos[i][0], pos[i][1], pos[i][2]);
        for (int k = 0; k < 3; ++k) sum[std::size_t(k)] += p[std::size_t(k)] + offset[std::size_t(k)];
    }
    for (int k = 0; k < 3; ++k) s.target[std::size_t(k)] = sum[std::size_t(k)] / double(count);
}

// ---- Panel ----

const std::vector<BudgetChoice>& budget_choices() {
    static const std::vector<BudgetChoice> choices{
        {"100 k", 100000}, {"300 k", 300000}, {"600 k", 600000}, {"1 M", 1000000}, {"tout", 0}};
    return choices;
}

// A budget that is not in the list reads as the default one, 300 k.
std::string budget_label(std::uint64_t budget) {
    for (const BudgetChoice& c : budget_choices())
        if (c.budget == budget) return c.label;
    return "300 k";
}

const std::vector<double>& speed_choices() {
    static const std::vector<double> speeds{0.25, 0.5, 1.0, 2.0, 4.0};
    return speeds;
}

std::string speed_label(double speed) { return fmt::format("×{}", speed); }

// The first number is what is drawn, the second the model's source_count, not the number of splats
// loaded. Both are cut down to whole thousands, so 300,999 reads 300 k.
std::string splat_count_label(const SplatModel& m, std::uint64_t budget) {
    const std::uint64_t count = m.positions.size();
    const std::uint64_t shown = budget == 0 ? count : std::min(budget, count);
    return fmt::format("{} k / {} k", shown / 1000, m.source_count / 1000);
}

std::string mesh_count_label(const MeshModel& m) {
    // Three indices a triangle, then thousands: 450,000 indices read 150 k.
    return fmt::format("{} k tris — {} tex", m.indices.size() / 3000, m.textures.size());
}

void start_playback(EnvironmentViewState& s, double& cursor, double t_start, double t_end) {
    if (cursor >= t_end - 1e-9) cursor = t_start;
    s.playing = true;
    // With no clock, the first playback_tick only notes the time; a clock left from before would
    // make the cursor jump by the whole pause.
    s.play_clock.reset();
    s.play_started = EnvironmentViewState::Clock::now();
}

void toggle_ground_3d(EnvironmentViewState& s) {
    s.ground_3d = !s.ground_3d;
    if (s.ground_3d) s.ground_revision.reset();
}

std::string record_stopped_text(const Result<std::uint64_t>& r) {
    if (!r.ok()) return r.error();
    return fmt::format("🎬 {} {}", r.value(), tr("images enregistrées", "frames recorded"));
}

std::string record_finishing_text() { return tr("Finalisation de l'enregistrement…", "Finishing the recording…"); }

// Ends the take at the moment of the click, not when this runs, and does not wait for the encoder:
// the recorder goes to `finishing` for stop_ended_recording to collect.
void finish_recording(EnvironmentViewState& s, std::chrono::steady_clock::time_point clicked) {
    if (!s.recorder) return;
    VideoRecorder rec = std::move(*s.recorder);
    s.recorder.reset();
    recorder_close(rec, take_end(rec, clicked));
    s.finishing.emplace(std::move(rec));
    s.record_status = record_finishing_text();
}

// Collects at most one take a call, the stopped one first. The second part handles a recorder that
// ended without finish_recording. True means record_status has a new final text.
bool stop_ended_recording(EnvironmentViewState& s) {
    if (s.finishing && recorder_finished(*s.finishing)) {
        VideoRecorder rec = std::move(*s.finishing);
        s.finishing.reset();
        s.record_status = record_stopped_text(recorder_stop(rec));
        return true;
    }
    if (!s.recorder || !recorder_finished(*s.recorder)) return false;
    VideoRecorder rec = std::move(*s.recorder);
    s.recorder.reset();
    s.record_status = record_stopped_text(recorder_stop(rec));
    return true;
}

// ---- View ----

std::array<double, 2> recording_span(const Dataset& ds) { return scene_time_range(ds); }

// Moves the cursor by the real time since the last tick times the speed: 0.016 s at speed 2 adds
// 0.032 s. While led_rate is set another view moves the cursor, and only the stop at the end
// applies here. The tick that reaches the end still returns true; the next one clears the clock
// and returns false.
bool playback_tick(EnvironmentViewState& s, double& cursor, double t_end, std::chrono::steady_clock::time_point now) {
    if (!s.playing) {
        s.play_clock.reset();
        return false;
    }
    if (s.play_clock) {
        if (!s.led_rate) cursor += std::chrono::duration<double>(now - *s.play_clock).count() * s.speed;
        if (cursor >= t_end) {
            cursor = t_end;
            s.playing = false;
        }
    }
    s.play_clock = now;
    return true;
}

void orbit_drag(EnvironmentViewState& s, double dx, double dy, bool pan) {
    if (pan) {
        // Pan grows with distance, so a drag covers a similar share of the view at any zoom: at
        // 120 m, 10 units move the target 1.8 m. Its height does not change.
        const double k = s.distance * 0.0015;
        const double a = -dx * k, b = dy * k;
        s.target[0] += std::cos(s.yaw) * a + std::sin(s.yaw) * b;
        s.target[1] += std::cos(s.yaw) * b - std::sin(s.yaw) * a;
        return;
    }
    s.yaw += 0.008 * dx;
    // The limit stays short of a quarter turn (about 1.571), where the eye would be straight above
    // or below the target and yaw would no longer place it.
    s.pitch = std::clamp(s.pitch + 0.006 * dy, -1.45, 1.45);
}

void orbit_zoom(EnvironmentViewState& s, double wheel) {
    // The exponential makes equal wheel steps scale the distance by equal factors: 100 units take
    // 120 m to about 98 m, and -100 bring it back.
    if (wheel != 0.0) s.distance = std::clamp(s.distance * std::exp(-0.002 * wheel), 2.0, 5000.0);
}

// At yaw 0 and pitch 0 the eye is due north of the target; yaw turns it towards east and pitch
// raises it.
std::array<double, 3> orbit_eye(const EnvironmentViewState& s) {
    const double c = std::cos(s.pitch);
    return {s.target[0] + s.distance * c * std::sin(s.yaw), s.target[1] + s.distance * c * std::cos(s.yaw),
            s.target[2] + s.distance * std::sin(s.pitch)};
}

SceneCamera orbit_camera(const EnvironmentViewState& s, std::array<float, 4> rect) {
    return look_at_camera(orbit_eye(s), s.target, 55.0, rect);
}

double view_frame_time(EnvironmentViewState& s, double raw_dt) {
    // The bounds keep a stall from throwing the smoothing steps: a 2 s frame counts as 0.1 s, and
    // an estimate of 60 fps drops only to 56.
    const double dt = std::clamp(raw_dt, 0.001, 0.1);
    s.fps_estimate = 0.92f * s.fps_estimate + 0.08f * float(1.0 / dt);
    return dt;
}

bool car_pose_step(EnvironmentViewState& s, const std::array<double, 3>& target, double heading, double dt) {
    bool again = false;
    // Share of the gap closed this frame, about 12% at 0.016 s. Taking it from dt makes the car
    // settle equally fast at any frame rate.
    const double g = 1.0 - std::exp(-dt / 0.12);
    // A gap of 20 m or more is a jump in the replay, not motion, so the car is put there at once.
    if (s.car_pos && distance3(*s.car_pos, target) < 20.0) {
        std::array<double, 3>& c = *s.car_pos;
        for (std::size_t k = 0; k < 3; ++k) c[k] += g * (target[k] - c[k]);
    } else {
        s.car_pos = target;
    }
    if (s.car_heading) {
        // Brought into half a turn either way so the car takes the short way round: from 3.0 to
        // -3.0 the difference is -6.0, which becomes about +0.28. The stored heading itself is not
        // wrapped and may pass pi.
        double d = heading - *s.car_heading;
        while (d > std::numbers::pi) d -= 2.0 * std::numbers::pi;
        while (d < -std::numbers::pi) d += 2.0 * std::numbers::pi;
        *s.car_heading += g * d;
    } else {
        s.car_heading = heading;
    }
    if (distance3(target, *s.car_pos) > 0.02) again = true;
    if (s.follow) {
        // Measured before the camera target moves, so a true return asks for another frame until a
        // step starts within 2 cm.
        const double before = distance3(*s.car_pos, s.target);
        const double k = 1.0 - std::exp(-8.0 * dt);
        for (std::size_t i = 0; i < 3; ++i) s.target[i] += k * ((*s.car_pos)[i] - s.target[i]);
        if (before > 0.02) again = true;
    }
    return again;
}

// Yaw comes from fused_yaw, then gps_course, then the smoothed heading, which is already in
// radians and is not converted. Missing pitch or roll counts as level.
std::array<double, 3> car_attitude(const EnvironmentViewState& s, const Dataset& ds, double cursor) {
    double yaw = s.car_heading.value_or(0.0);
    if (std::optional<double> v = channel_value_at(ds, "fused_yaw", cursor))
        yaw = *v * kDegToRad;
    else if (std::optional<double> c = channel_value_at(ds, "gps_course", cursor))
        yaw = *c * kDegToRad;
    const double pitch = channel_value_at(ds, "fused_pitch", cursor).value_or(0.0) * kDegToRad;
    const double roll = channel_value_at(ds, "fused_roll", cursor).value_or(0.0) * kDegToRad;
    return {yaw, pitch, roll};
}

}  // namespace lum
