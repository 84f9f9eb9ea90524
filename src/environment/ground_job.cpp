/*
 * Builds the ground grid on a worker thread and brings it back into the view state with the track
 * laid on it. Each refresh first takes a finished build, then compares the placement and origin
 * keys to decide whether to copy the state into a request and start another. The worker reads that
 * request, never the state, and answers through a promise; a cancel flag shared with the job lets
 * the state drop it without waiting.
 */
#include "environment/ground_job.h"

#include <chrono>
#include <future>
#include <string>

#include "base/guarded.h"
#include "base/threads.h"
#include "environment/ground_track.h"
#include "platform/frame_loop.h"

namespace lum {

// Moving empties the source's flag pointer, so destroying the moved-from job does not cancel the
// build.
GroundJob::GroundJob(GroundJob&& o) noexcept
    : rx(std::move(o.rx)), revision(o.revision), origin(o.origin), cancel(std::move(o.cancel)) {}

GroundJob& GroundJob::operator=(GroundJob&& o) noexcept {
    if (this != &o) {
        // The build being replaced must be told to stop before its flag is let go.
        if (cancel) cancel->store(true);
        rx = std::move(o.rx);
        revision = o.revision;
        origin = o.origin;
        cancel = std::move(o.cancel);
    }
    return *this;
}

GroundJob::~GroundJob() {
    if (cancel) cancel->store(true);
}

GroundBuildRequest ground_build_request(const EnvironmentViewState& s) {
    GroundBuildRequest r;
    r.bounds = ground_grid_bounds(s.smooth_points, s.target);
    r.georef = s.georef;
    r.scene_origin = s.scene_origin;
    r.mesh = s.mesh_model;
    if (!r.mesh) r.splats = s.splat_model;
    r.points = s.smooth_points;
    r.times = s.smooth_times;
    r.trajectory_builds = s.trajectory_builds;
    return r;
}

std::optional<GroundBuildResult> run_ground_build(const GroundBuildRequest& r, const std::atomic<bool>& cancel) {
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    GroundBuildResult out;
    out.grid = build_ground_grid(r.bounds, r.georef, r.scene_origin, r.mesh ? nullptr : r.splats.get(), r.mesh.get(), &cancel);
    // A cancelled build returns a grid with no known cell, so it is dropped before the track is
    // laid on it.
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    out.laid = lay_track_on_grid(&out.grid, r.points, r.times);
    out.trajectory_builds = r.trajectory_builds;
    return out;
}

bool start_ground_build(EnvironmentViewState& s, GroundBuildRequest request) {
    s.ground_job.reset();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::promise<Result<GroundBuildResult>> tx;
    GroundJob job;
    job.rx = tx.get_future();
    job.revision = s.placement_revision;
    job.origin = s.scene_origin;
    job.cancel = cancel;
    auto body = [request = std::move(request), cancel, tx = std::move(tx)]() mutable {
        Result<GroundBuildResult> r = guarded([&]() -> Result<GroundBuildResult> {
            std::optional<GroundBuildResult> got = run_ground_build(request, *cancel);
            if (!got) return fail(std::string());
            return std::move(*got);
        });
        // A dropped build has nobody to tell; its promise goes unanswered.
        if (cancel->load(std::memory_order_relaxed)) return;
        try {
            tx.set_value(std::move(r));
        } catch (const std::future_error&) {
        }
        // Woken after the value is set, so that the next frame finds it.
        platform::wake_frame_loop();
    };
    // The job answers through its receiver; one that cannot start is asked for again next frame.
    if (!start_thread("lum-ground", kJobStack, std::move(body), {})) return false;
    s.ground_job = std::move(job);
    return true;
}

bool take_ground_build(EnvironmentViewState& s) {
    if (!s.ground_job) return false;
    switch (poll_job(s.ground_job->rx)) {
        case JobPoll::Pending: return false;
        case JobPoll::Closed: s.ground_job.reset(); return false;
        case JobPoll::Arrived: break;
    }
    GroundJob job = std::move(*s.ground_job);
    s.ground_job.reset();
    std::optional<Result<GroundBuildResult>> got = take_job(job.rx);
    // A build that failed (no memory for its grid) leaves no grid: the recorded heights stand.
    s.ground_revision = job.revision;
    // The key is the job's, not the state's: if the placement went from revision 5 to 6 meanwhile,
    // 5 is stored and the refresh asks again. It is stored for a failed build too, which would
    // otherwise restart every frame.
    s.ground_origin = job.origin;
    ++s.ground_builds;
    if (!got || !got->ok()) {
        s.ground_grid.reset();
        return true;
    }
    GroundBuildResult r = std::move(*got).value();
    s.ground_grid = std::move(r.grid);
    // A trajectory rebuilt meanwhile still gets the grid, but not a line laid from its old points.
    if (r.trajectory_builds == s.trajectory_builds && r.laid.size() == s.smooth_points.size()) {
        s.laid_points = std::move(r.laid);
        s.laid_key = std::array<std::uint64_t, 2>{s.trajectory_builds, s.ground_builds};
    }
    return true;
}

void refresh_ground_grid(EnvironmentViewState& s, EnvironmentViewState::Clock::time_point now) {
    // Comes first, since it updates the key compared below.
    take_ground_build(s);
    if (!s.ground_3d) return;
    if (!s.splat_model && !s.mesh_model) return;
    const bool placement_moved = s.ground_revision != s.placement_revision;
    const bool origin_moved = s.ground_grid && s.ground_origin != s.scene_origin;
    if (!placement_moved && !origin_moved) return;
    // Without this check each frame would cancel the running build and start it over.
    if (s.ground_job && s.ground_job->revision == s.placement_revision && s.ground_job->origin == s.scene_origin)
        return;  // under way
    // An edit 250 ms old waits; at 400 ms the build starts.
    if (s.georef_changed_at && now - *s.georef_changed_at < std::chrono::milliseconds(400)) return;
    (void)start_ground_build(s, ground_build_request(s));
}

}  // namespace lum
