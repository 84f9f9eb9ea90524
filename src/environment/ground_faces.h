#pragma once
// A mesh's faces on the ground grid. Large faces hold few vertices, so each face not steeper than
// 78° (walls give none) also gives its height at the centres of the cells it covers. The work is
// bounded by the cells, not by faces × cells: a face walks the rows of cell centres it covers and,
// in each, only the cells still open; a cell closes once it holds kFaceHeights different heights
// or has been covered by kFaceVisits faces, so a model of thousands of large overlapping faces
// costs a few passes over the grid.

#include <atomic>
#include <cstddef>

#include "environment/ground_grid.h"

namespace lum {

struct MeshModel;

inline constexpr std::size_t kFaceHeights = kMaxLevels;
inline constexpr std::size_t kFaceVisits = 2 * kFaceHeights;

// Adds each cell's face heights to `levels` (at the cell's centre, a cell's minimum of points'
// weight each, heights within 1 cm of one already there left out). False when `cancel` was set
// (checked every few faces); `levels` is then incomplete.
bool add_face_heights(const GroundBounds& b, const GridPlacement& placement, const MeshModel& mesh,
                      LevelAccumulator& levels, const std::atomic<bool>* cancel = nullptr);

}  // namespace lum
