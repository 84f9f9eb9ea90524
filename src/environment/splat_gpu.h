#pragma once
// What the GPU splat renderer reads: the packed splat data (three 4-word groups per splat, the
// colour word kept bit for bit), the per-frame paint record and its 144-byte uniform block, and
// a CPU copy of the vertex stage so that its arithmetic can be checked without a GPU.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "environment/splat.h"

namespace lum {

struct SplatGpuState;  // the GL objects, environment/splat_gpu_draw.h

using PackedSplats = std::vector<float>;

// 12 floats per splat in model order: x y z colour-word | xx xy xz yy | yz zz 0 0.
PackedSplats pack_splat_gpu_data(const SplatModel& model);

inline constexpr std::uint64_t kNoRevision = ~std::uint64_t{0};

struct SplatPaintCallback {
    std::shared_ptr<SplatGpuState> gpu;
    std::shared_ptr<const PackedSplats> data;
    std::shared_ptr<const std::vector<std::uint32_t>> order;
    std::uint64_t splat_revision = 0;
    std::uint64_t order_revision = 0;
    std::array<float, 2> viewport{0, 0};  // points
    std::array<std::array<float, 3>, 3> model_columns{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::array<float, 3> translation{0, 0, 0};
    std::array<float, 3> right{1, 0, 0};
    std::array<float, 3> up{0, 0, 1};
    std::array<float, 3> forward{0, 1, 0};
    std::array<float, 3> eye{0, 0, 0};
    float focal = 1.0f;  // points
    float size_squared = 1.0f;
    std::int32_t count = 0;
};

// m0 m1 m2 t right up fwd campos (each padded with 0) and (focal, width, height, size²).
using SplatUniformBlock = std::array<float, 36>;
static_assert(sizeof(SplatUniformBlock) == 144);
SplatUniformBlock splat_uniform_block(const SplatPaintCallback& cb);

// Instances drawn: min(order entries uploaded, max(count, 0)).
std::uint32_t splat_instance_count(std::uint32_t order_len, std::int32_t count);

// One vertex of the vertex stage: clip position (depth range 0 … 1), colour, quad coordinate.
struct SplatVertexOut {
    std::array<float, 4> clip{0, 0, -3, 1};
    std::array<float, 4> colour{0, 0, 0, 0};
    std::array<float, 2> uv{0, 0};
    bool drawn = false;  // false: one of the early exits
};
// Vertex `vertex` (0 … 3) of instance `instance`; order entries past the data are not drawn.
SplatVertexOut splat_vertex_mirror(const SplatUniformBlock& u, std::span<const float> data,
                                   std::span<const std::uint32_t> order, std::uint32_t instance, int vertex);

}  // namespace lum
