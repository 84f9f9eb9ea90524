#pragma once
// Ground heights of the placed model over the area of the replay trajectory, so that the car and
// the track can rest on the model ("3D ground"). A build goes in steps:
// - bounds: the cells over the trajectory (ground_grid_bounds);
// - points: each cell's 8 lowest heights and count (ground_grid_accumulate), for its height
//   (ground_cell_height), and every height for its levels (LevelAccumulator, ground_levels.h);
//   a mesh's faces add their heights at the centres of the cells they cover (ground_faces.h);
// - reduce: each cell's height and levels from its own heights (column_levels), then the holes
//   filled from their neighbours (finish_ground_grid);
// - lookup: bilinear between cell centres (ground_grid_height).
// A model's points (millions of splats, a mesh's vertices) are sorted by cell first (one float a
// point) and each cell built from its own and its face heights, pieces of cells side by side,
// which spares the random walk over per-cell accumulators and a list of every height.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "environment/environment_state.h"  // GroundGrid
#include "environment/georef.h"
#include "environment/ground_levels.h"
#include "scene3d/scene3d_camera.h"  // Vec3

namespace lum {

struct SplatModel;
struct MeshModel;

struct GroundBounds {
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
    double step = 2.0;
    std::uint64_t nx = 1, ny = 1;
};

struct GroundAccumulator {
    std::vector<std::array<float, 8>> slots;  // the 8 lowest heights seen, +inf when unused
    std::vector<std::uint16_t> counts;
    explicit GroundAccumulator(std::size_t cells);
};

// The model placed by `georef` about `scene_origin` (lat, lon): world(p) = M·p + (east, north, alt).
struct GridPlacement {
    Mat3 m{};
    Vec3 offset{0, 0, 0};
    Vec3 world(const std::array<float, 3>& q) const;
};
GridPlacement grid_placement(const GeoRef& georef, const std::optional<std::pair<double, double>>& scene_origin);

// The trajectory's bounding box (or target ± 150 m without one) widened by 60 m, with a cell size
// that keeps the grid at or under 400000 cells.
GroundBounds ground_grid_bounds(std::span<const Vec3> smooth_points, const Vec3& target);

void ground_grid_accumulate(const GroundBounds& b, GroundAccumulator& acc, const Vec3& p);
// Adds point p to its cell's column of heights for the levels (with the part of the cell it is in).
void ground_levels_accumulate(const GroundBounds& b, LevelAccumulator& levels, const Vec3& p);
float ground_cell_height(const std::array<float, 8>& slots, std::uint16_t count);

// The grid of the placed model: mesh vertices and faces, or splats with an opacity of at least
// 100; holes up to three cells filled from their neighbours. The same cells and levels as
// accumulating the points one by one, whatever the number of workers the cells are built on.
// A plain function of its arguments, safe on a worker; when `cancel` is set (it is read between
// pieces of the work) it returns early with a grid of no known cell.
GroundGrid build_ground_grid(const GroundBounds& b, const GeoRef& georef,
                             const std::optional<std::pair<double, double>>& scene_origin,
                             const SplatModel* splats, const MeshModel* mesh,
                             const std::atomic<bool>* cancel = nullptr);

// Reduce and fill step of a build, apart for tests. With `levels`, each cell's levels from its
// heights, and its height moved onto one of them (column_levels): a cell of one level has its
// height as that level, and a cell a face covers, however few its points, the face's.
GroundGrid finish_ground_grid(const GroundBounds& b, const GroundAccumulator& acc,
                              const LevelAccumulator* levels = nullptr);

// Height at (x, y): bilinear between four known cell centres, the mean of fewer; `fallback` when
// none is known or without a grid.
double ground_grid_height(const GroundGrid* grid, double x, double y, double fallback);

// Takes a build that finished, and asks for one off the interface thread (environment/ground_job.h)
// when "3D ground" is on, a model is installed and the placement (or the scene origin) changed
// since the last build, unless a placement edit is younger than 0.4 s. The grid in use stays
// until the new one is there.
void refresh_ground_grid(EnvironmentViewState& s, EnvironmentViewState::Clock::time_point now);
// The grid's height at (x, y) while "3D ground" is on, else `fallback`.
double ground_height_at(const EnvironmentViewState& s, double x, double y, double fallback);

}  // namespace lum
