#pragma once
// The ground grid is built off the interface thread: a large model's grid takes seconds or
// minutes, while the window must answer every click. The view asks for a build when the placement
// or the scene origin changes; the grid and the track laid on it come back together through one
// receiver, the line staying as it was drawn until then. A newer request drops the older one,
// whose worker stops at its next check; so do closing the window and quitting, which never wait
// for a build.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "environment/environment_state.h"
#include "environment/ground_grid.h"

namespace lum {

// What a build needs, copied or shared from the state when it is asked for.
struct GroundBuildRequest {
    GroundBounds bounds;
    GeoRef georef;
    std::optional<std::pair<double, double>> scene_origin;
    std::shared_ptr<const SplatModel> splats;  // used without a mesh
    std::shared_ptr<const MeshModel> mesh;
    std::vector<Vec3> points;  // the smoothed trajectory to lay, and its times
    std::vector<double> times;
    std::uint64_t trajectory_builds = 0;
};

// The request the state makes now (its bounds from the trajectory, or the orbit target).
GroundBuildRequest ground_build_request(const EnvironmentViewState& s);

// The build itself, on the calling thread: the grid, then the track laid on it; none once
// `cancel` is seen set.
std::optional<GroundBuildResult> run_ground_build(const GroundBuildRequest& r, const std::atomic<bool>& cancel);

// Starts the build on a worker, dropping any build under way. False when no thread could be had
// (the old grid stays; the next frame asks again).
bool start_ground_build(EnvironmentViewState& s, GroundBuildRequest request);

// Takes a finished build into the state: the grid, its key and the laid track (when the
// trajectory is the one it was laid from). True when one came.
bool take_ground_build(EnvironmentViewState& s);

}  // namespace lum
