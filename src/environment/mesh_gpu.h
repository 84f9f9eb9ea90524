#pragma once
// What the GPU mesh renderer reads each frame: the paint record built by the view and its
// 144-byte uniform block (vp, the model matrix columns, translation and light).

#include <array>
#include <cstdint>
#include <memory>

#include "environment/mesh.h"
#include "scene3d/scene3d_camera.h"

namespace lum {

struct MeshGpuState;  // the GL objects, environment/mesh_gpu_draw.h

struct MeshPaintCallback {
    std::shared_ptr<MeshGpuState> gpu;
    std::shared_ptr<const MeshModel> model;
    std::uint64_t mesh_revision = 0;
    std::array<float, 16> vp{};  // world → clip, column-major, depth range 0 … 1
    std::array<std::uint32_t, 2> target_size{0, 0};  // physical pixels
    std::array<std::array<float, 3>, 3> m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::array<float, 3> t{0, 0, 0};
    std::array<float, 3> light{-0.35f, -0.45f, 0.82f};
};

// vp at 0, m's columns at 64, 80, 96 (padded), t at 112, light at 128.
using MeshUniformBlock = std::array<float, 36>;
static_assert(sizeof(MeshUniformBlock) == 144);
MeshUniformBlock mesh_uniform_block(const MeshPaintCallback& cb);

// World → clip of the camera over a view of width × height points: near 0.2 m, far 20000 m,
// depth 0 … 1. Computed in double, stored in single precision.
std::array<float, 16> mesh_view_projection(const SceneCamera& camera, double width, double height);

// The offscreen targets never go below 16 × 16.
std::array<std::uint32_t, 2> mesh_target_size(std::array<std::uint32_t, 2> view);

}  // namespace lum
