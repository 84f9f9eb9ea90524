#pragma once
// Ground heights of the placed model over the area of the replay trajectory, so that the car and
// the track can rest on the model ("3D ground"). A cell's height comes from the 8 lowest heights
// of its points, its levels from all of them. Millions of splats are sorted by cell first (one
// float a point) and each cell built from its own, which spares the random walk over per-cell
// accumulators; a mesh's vertices and faces go through the accumulators below, point by point.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "environment/environment_state.h"  // GroundGrid
#include "environment/georef.h"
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

// The trajectory's bounding box (or target ± 150 m without one) widened by 60 m, with a cell size
// that keeps the grid at or under 400000 cells.
GroundBounds ground_grid_bounds(std::span<const Vec3> smooth_points, const Vec3& target);

void ground_grid_accumulate(const GroundBounds& b, GroundAccumulator& acc, const Vec3& p);
float ground_cell_height(const std::array<float, 8>& slots, std::uint16_t count);

// The grid of the model placed by `georef` about `scene_origin` (lat, lon): mesh vertices, or
// splats with an opacity of at least 100; holes up to three cells filled from their neighbours.
// The same cells and levels as accumulating the points one by one in the model's order, whatever
// the number of workers the cells are built on.
GroundGrid build_ground_grid(const GroundBounds& b, const GeoRef& georef,
                             const std::optional<std::pair<double, double>>& scene_origin,
                             const SplatModel* splats, const MeshModel* mesh);

// The heights the model's surfaces cross each cell's vertical at, gathered into levels: heights
// within kLevelGap of each other are one level, and a cell keeps its kMaxLevels levels (the two
// nearest merged when a new one would make one too many).
inline constexpr std::size_t kMaxLevels = 4;
inline constexpr float kLevelGap = 1.0f;
struct CellLevel {
    float lo, hi, mean;
    std::uint32_t weight;
};
// Adds a height of `weight` points to a cell's levels (the first `used` of l, lowest first).
void add_level(std::array<CellLevel, kMaxLevels>& l, std::uint8_t& used, float z, std::uint32_t weight);
struct LevelAccumulator {
    using Level = CellLevel;
    std::vector<std::array<Level, kMaxLevels>> levels;  // lowest first
    std::vector<std::uint8_t> used;
    explicit LevelAccumulator(std::size_t cells);
    void add(std::size_t cell, float z, std::uint32_t weight);
};

// Reduce and fill step of a build, apart for tests. With `levels`, each cell's levels of at least
// 4 points' weight; the level holding the cell's height takes it, so that a cell of one level has
// its height as that level.
GroundGrid finish_ground_grid(const GroundBounds& b, const GroundAccumulator& acc,
                              const LevelAccumulator* levels = nullptr);
// The levels of cell c, lowest first; a grid without levels gives the cell's height if known.
std::span<const float> ground_cell_levels(const GroundGrid& g, std::size_t c);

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
