#pragma once
// A mesh's faces on the ground grid. Large faces hold few vertices, so each face not steeper than
// 78° (walls give none) also gives its height at the centres of the cells it covers. The work is
// bounded by the cells, not by faces × cells: a face walks the rows of cell centres it covers and,
// in each, only the cells still open; a cell closes once it holds kFaceHeights different heights
// or has been covered by kFaceVisits faces, so a model of thousands of large overlapping faces
// costs a few passes over the grid. Rows are independent, so bands of them are sampled side by
// side, each cell's heights in the faces' order whatever the number of workers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "environment/ground_grid.h"

namespace lum {

struct MeshModel;

inline constexpr std::size_t kFaceHeights = kMaxLevels;
inline constexpr std::size_t kFaceVisits = 2 * kFaceHeights;
// A face's height at a cell's centre weighs as a cell's minimum of points.
inline constexpr std::uint32_t kFaceWeight = 4;

// Each cell's heights from the faces over its centre, in the faces' order, none within 1 cm of
// one before it.
struct FaceHeights {
    std::unique_ptr<float[]> heights;  // cell c's from c * kFaceHeights, count[c] of them
    std::vector<std::uint8_t> count;
    std::span<const float> of(std::size_t cell) const {
        if (cell >= count.size()) return {};
        return {heights.get() + cell * kFaceHeights, count[cell]};
    }
};

// The face heights of every cell of b; none when `cancel` was set (checked every few faces).
std::optional<FaceHeights> face_heights(const GroundBounds& b, const GridPlacement& placement, const MeshModel& mesh,
                                        const std::atomic<bool>* cancel = nullptr);

}  // namespace lum
