#pragma once
// The levels of the ground grid's cells: the surfaces the model crosses each cell's vertical at (a
// deck and the road under it, the floors of a car park, a canopy and its lane), lowest first.
// A cell's column of heights (its points, and for a mesh the faces over its centre) is cut where
// its heights leave a gap or thin out between two crowds of them. A crowd is a surface when it
// spreads over the cell (its points in many of the cell's 4 x 4 parts), so that a wall's points,
// which lie along a line whatever their height, neither make levels of their own nor join a road
// and a deck into one. Each surface is a level at the height of its dense core; a surface right
// under another one (a deck's underside) is the same slab's and gives way to its top. The result
// does not depend on the order the heights came in.

#include <cstdint>
#include <span>
#include <vector>

#include "environment/environment_state.h"  // GroundGrid

namespace lum {

// The most levels a cell keeps (the lightest give way beyond).
inline constexpr std::size_t kMaxLevels = 16;
// Heights further apart than this never belong to one level.
inline constexpr float kLevelGap = 1.0f;
// A level is the top of a slab when another lies less than this over it: no car fits under.
inline constexpr float kHeadroom = 2.1f;

// The parts of a cell a height covers, one bit for each of its 4 x 4 parts (row-major from x0, y0).
inline constexpr std::uint16_t kWholeCell = 0xFFFF;
struct ColumnHeight {
    float z;
    std::uint32_t weight;  // a point 1, a face over the cell's centre a cell's minimum of points
    // A point's part, or kWholeCell for a face's height at the cell's centre (the points of the
    // face's surface may lie anywhere in the cell, the face gives the centre itself).
    std::uint16_t cover;
};

struct ColumnLevel {
    float lo, hi, value;
    std::uint64_t weight;
    bool face;  // holds a face's height at the centre
};

// Work space of column_levels, kept between cells.
struct ColumnScratch {
    std::vector<ColumnLevel> levels;
    std::vector<std::uint64_t> density;  // per height, then per gap after it
    std::vector<std::uint32_t> order, parent, peak;
    std::vector<std::uint64_t> saddle;
    std::vector<std::uint8_t> live;
    std::vector<std::uint16_t> parts;  // of the crowds
    std::vector<std::size_t> peaks;
};

// Appends the levels of one cell's column to `out`, lowest first (those of at least 4 points'
// weight, at most kMaxLevels); `column` is reordered. `h` is the cell's height from its points
// (NaN without); the cell's height after is returned: the lowest level of a face over the centre,
// else the level holding h (or nearest it), so that a cell of one level has its height as that
// level; the lowest without h; h without levels.
float column_levels(std::span<ColumnHeight> column, float h, std::vector<float>& out, ColumnScratch& scratch);

// The heights met point by point, for finish_ground_grid: each cell's levels come from its own
// heights whatever order they were added in.
struct LevelAccumulator {
    struct Entry {
        std::uint32_t cell;
        ColumnHeight height;
    };
    std::vector<Entry> entries;
    std::size_t cells = 0;
    explicit LevelAccumulator(std::size_t cells);
    // Adds a height of `weight` points covering `cover` to cell's column; non-finite heights and
    // cells past the grid are passed over.
    void add(std::size_t cell, float z, std::uint32_t weight, std::uint16_t cover);
};

// The levels of cell c, lowest first; a grid without levels gives the cell's height if known.
std::span<const float> ground_cell_levels(const GroundGrid& g, std::size_t c);

// Puts the cells' own levels (`levels`, cell c's from start[c] to start[c + 1]) into g after its
// holes were filled: a cell without levels of its own takes its filled height as its one level,
// if the fill reached it.
void set_cell_levels(GroundGrid& g, std::vector<float>&& levels, std::vector<std::uint32_t>&& start);

}  // namespace lum
