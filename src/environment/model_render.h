#pragma once
// What the environment view does around its model renderers, as plain functions: the key of the
// CPU-made splat mesh, the Gaussian sprite, the mesh and splat paint records, the CPU mesh cut
// into batches the toolkit's 16-bit indices can address, the REC badge text and the crop of a
// screenshot into a video frame.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "environment/environment_state.h"
#include "environment/mesh_gpu.h"
#include "environment/recorder.h"
#include "environment/splat_cpu.h"
#include "environment/splat_gpu.h"
#include "scene3d/scene3d_camera.h"

namespace lum {

// Hash of the quantised eye (2 cm), view direction (1/20000), view size, splat size, placement
// revision and subset length: equal keys reuse the CPU mesh.
std::uint64_t splat_view_key(const SceneCamera& camera, double width, double height, double splat_size,
                             std::uint64_t placement_revision, std::size_t subset_length);

// The 64 × 64 white, premultiplied Gaussian sprite the CPU quads are drawn with (RGBA).
inline constexpr int kGaussSpriteSize = 64;
std::vector<std::uint8_t> gauss_sprite_rgba();
// The toolkit blends straight alpha (source × its alpha): it gets the sprite as white with the
// Gaussian in alpha, and the quad colours un-premultiplied, so a quad shows colour × alpha ×
// Gaussian once, as the GPU path does, not with its alpha applied twice.
std::vector<std::uint8_t> gauss_sprite_straight_rgba();
Rgba unpremultiplied(Rgba premultiplied);

// The placement world(p) = M · p + t.
struct ModelPlacement {
    Mat3 m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vec3 t{0, 0, 0};
};

// The placement of `georef` in the scene about `scene_origin` ((0, 0) without one).
ModelPlacement model_placement(const GeoRef& georef, const std::optional<std::pair<double, double>>& scene_origin);

// ---- The splat steps of a view frame, in their order ----

// A new subset when the budget or the splat count changed; it drops the bake and the CPU mesh.
void refresh_splat_subset(EnvironmentViewState& s);

// Takes a finished depth sort without waiting. A result is used only when it was made for a
// subset of the length shown now: one made before the budget changed would index past the
// baked lists. True while a result is still awaited.
bool poll_splat_sort(EnvironmentViewState& s);

// Starts a depth sort on its own thread when the shown set changed or the camera turned or
// moved far enough, and none is running. True when one was started.
bool start_splat_sort_if_due(EnvironmentViewState& s, const SceneCamera& camera, const ModelPlacement& place);

// World positions and covariances of the subset (CPU path), made again when the placement, the
// subset or the scene origin changed; a new bake empties `cpu_order` and drops the CPU mesh.
// True when it baked.
bool bake_splats_if_due(EnvironmentViewState& s, const ModelPlacement& place);

// The CPU-made splat mesh of this frame: the cached one while the view key is unchanged.
std::shared_ptr<const SplatMesh> cpu_splat_mesh(EnvironmentViewState& s, const SceneCamera& camera,
                                                std::array<float, 4> view);

// Light of the mesh: the painter's sun, not normalised.
inline constexpr std::array<float, 3> kMeshLight{-0.35f, -0.45f, 0.82f};

// The mesh paint of this frame over a view of `width` × `height` points at `pixels_per_point`.
MeshPaintCallback mesh_paint_record(std::shared_ptr<MeshGpuState> gpu, std::shared_ptr<const MeshModel> model,
                                    std::uint64_t mesh_revision, const SceneCamera& camera, const ModelPlacement& place,
                                    double width, double height, double pixels_per_point);

// The splat paint of this frame; count is the length of the draw order.
SplatPaintCallback splat_paint_record(std::shared_ptr<SplatGpuState> gpu, std::shared_ptr<const PackedSplats> data,
                                      std::shared_ptr<const SplatIndexList> order, std::uint64_t splat_revision,
                                      std::uint64_t order_revision, const SceneCamera& camera,
                                      const ModelPlacement& place, double width, double height, double splat_size);

// The depth axis of a sort in model coordinates: component j = forward · column j of M.
Vec3 splat_sort_axis(const Mat3& m, const Vec3& forward);

// A range of whole quads of a CPU splat mesh with fewer than 65 536 vertices, and its indices
// counted from the range's first vertex.
struct SplatMeshBatch {
    std::size_t first_vertex = 0;
    std::size_t vertex_count = 0;
    std::vector<std::uint16_t> indices;
};
inline constexpr std::size_t kMaxBatchVertices = 65532;  // whole quads, below 65 536
std::vector<SplatMeshBatch> splat_mesh_batches(const SplatMesh& mesh, std::size_t max_vertices = kMaxBatchVertices);

// "REC mm:ss" of the whole seconds elapsed; minutes are not wrapped at 60.
std::string rec_badge_text(double elapsed_seconds);

// The view's rectangle (points) cut out of a whole-window screenshot (RGBA rows top-down) as an
// RGB frame of even sizes; none when the crop is below 16 × 16 pixels.
std::optional<VideoFrame> crop_screenshot(std::span<const std::uint8_t> rgba, int width, int height,
                                          std::array<float, 4> view, float pixels_per_point);

}  // namespace lum
