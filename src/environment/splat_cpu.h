#pragma once
// CPU work on the displayed splats of a splat model: which ones are shown under the budget, a
// back-to-front order for a camera (made on a worker thread), their world positions and
// covariances under the placement, and textured quads for the GUI painter when there is no GPU.

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "base/rgba.h"
#include "environment/environment_state.h"  // SplatSortKey, SplatSortResult
#include "environment/georef.h"
#include "environment/splat.h"
#include "scene3d/scene3d_camera.h"

namespace lum {

using SplatIndexList = std::vector<std::uint32_t>;
// Placement matrices are georef.h's Mat3: column-major, m[3 * col + row].

// Every stride-th splat from 0, stride = ⌈n / budget⌉ (budget 0 keeps all).
SplatIndexList select_splat_subset(std::uint64_t splat_count, std::uint64_t budget);

// Workers for the sort, the bake and the rasteriser: the processors this program may run on,
// within 1 … 8; 4 when unknown.
unsigned splat_worker_count();
// max(1, ⌈length / workers⌉).
std::size_t splat_chunk_size(std::size_t length, unsigned workers);

struct SplatSortRequest {
    std::shared_ptr<const SplatModel> model;
    std::shared_ptr<const SplatIndexList> subset;
    Vec3 axis{0, 0, 1};  // depth axis in model coordinates
    Vec3 sort_dir{0, 1, 0};
    Vec3 sort_eye{0, 0, 0};
    SplatSortKey key;
};

// The counting sort over 4096 buckets of the key axis · position, largest keys first, stable
// within a bucket. Split over `workers` threads; the order does not depend on their number.
SplatSortResult sort_splats(const SplatSortRequest& request, unsigned workers);
// Thread body: sends the result once; a dropped receiver loses it silently.
void sort_splats_job(SplatSortRequest request, std::promise<Result<SplatSortResult>> tx);

// Whether a finished sort may replace the shown order: only one made for a subset of the length
// shown now (an order for an older placement of the same subset is still good enough to draw).
bool splat_sort_result_fits(const SplatSortResult& result, std::size_t subset_length);

struct SplatSortTriggers {
    std::size_t subset_length = 0;
    std::size_t cpu_order_length = 0;
    std::optional<SplatSortKey> sort_key;  // of the order shown; none before the first
    SplatSortKey current_key;
    Vec3 forward{0, 1, 0};
    Vec3 sort_dir{0, 1, 0};
    Vec3 eye{0, 0, 0};
    Vec3 sort_eye{0, 0, 0};
    double distance = 0.0;  // orbit distance of the view
};
// A new sort is due when the shown set changed, the view turned by more than acos(0.999) or the
// eye moved more than max(0.25 × distance, 5 m) from where the order was made.
bool splat_sort_needed(const SplatSortTriggers& t);

// M · Σ · Mᵀ of the six stored terms xx, xy, xz, yy, yz, zz.
std::array<float, 6> transform_splat_covariance(const Mat3& m, const std::array<float, 6>& cov);

// World data of one contiguous range of the subset, written into the matching output ranges.
void bake_splat_chunk(std::span<const std::uint32_t> subset, const SplatModel& model, const Mat3& m, const Vec3& t,
                      std::span<std::array<float, 3>> positions, std::span<std::array<float, 6>> covariances);
// All of the subset, one scoped worker per chunk; the outputs are already of the subset's length.
void bake_splats(std::span<const std::uint32_t> subset, const SplatModel& model, const Mat3& m, const Vec3& t,
                 std::size_t chunk, std::span<std::array<float, 3>> positions,
                 std::span<std::array<float, 6>> covariances);

struct SplatVertex {
    PaintPoint pos;
    PaintPoint uv;
    Rgba colour;  // premultiplied
};

// One textured triangle mesh on the Gaussian sprite.
struct SplatMesh {
    std::vector<SplatVertex> vertices;
    std::vector<std::uint32_t> indices;
};

struct SplatRasterInputs {
    std::span<const std::array<float, 3>> world_positions;
    std::span<const std::array<float, 6>> world_covariances;
    std::span<const std::uint32_t> subset;
    const SplatModel* model = nullptr;
    SceneCamera camera;
    std::array<float, 4> view{0, 0, 0, 0};  // min x, min y, max x, max y (points)
    double size = 1.0;                       // splat size multiplier k
};

// Quads of one chunk of the CPU order, in its order. Entries past the baked lists (an order made
// for a longer subset) are skipped.
SplatMesh rasterize_splats_cpu(std::span<const std::uint32_t> order, const SplatRasterInputs& in);
// The whole order, one scoped worker per chunk; the meshes come back in chunk order.
std::vector<SplatMesh> rasterize_splats(std::span<const std::uint32_t> order, std::size_t chunk,
                                        const SplatRasterInputs& in);

// The chunk meshes as one, each chunk's indices offset by the vertices before it.
SplatMesh concatenate_splat_meshes(std::span<const SplatMesh> chunks);

}  // namespace lum
