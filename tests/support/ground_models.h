#pragma once
// Made models and recordings for tests of the track laid on the ground grid: a model of vertices
// on a lattice, its grid, a receiver's altitude error and the laid line's distance from a truth.

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "environment/environment_state.h"  // GroundGrid
#include "environment/ground_grid.h"
#include "environment/mesh.h"

namespace lum::test {

// A model of vertices only, on a lattice of `pitch` metres whose points sit inside the grid's
// cells (offset by half a pitch), at every height `heights` gives at (x, y).
using Heights = std::function<void(double x, double y, std::vector<double>& out)>;
MeshModel lattice_model(double x0, double x1, double y0, double y1, double pitch, const Heights& heights);

// The grid of a model placed `placed_at` metres up, z up, over bounds b.
GroundGrid grid_of(const GroundBounds& b, const MeshModel& m, double placed_at = 0.0);

// A consumer receiver's vertical error: a first-order Gauss-Markov process of n samples dt apart.
std::vector<double> gnss_error(std::size_t n, double dt, double sigma, double tau, unsigned seed);

// A lemniscate of half-width a (a figure-eight of 5.244 a crossing itself at the origin), its
// centreline from `samples` steps of its parameter, a point every 0.25 m at least, with the
// distance along it.
struct Centreline {
    std::vector<std::array<double, 2>> line;
    std::vector<double> along;
};
Centreline lemniscate(double a, int samples);
// Adds a road 12 m wide along c, a vertex every 0.5 m across and every other point along, at
// height(s) at the distance s along; leave_out(s) drops a stretch.
void add_corridor(MeshModel& m, const Centreline& c, const std::function<double(double)>& height,
                  const std::function<bool(double)>& leave_out);

struct Worst {
    double off = 0.0;
    std::size_t at = 0, checked = 0;
};
// The largest distance of the laid points from `truth`'s lookup where it knows the road (none
// where truth(i) is null).
Worst worst_off(const std::vector<Vec3>& laid, const std::vector<Vec3>& track,
                const std::function<const GroundGrid*(std::size_t)>& truth);

}  // namespace lum::test
