/*
 * Packs the paint record into the shader's uniform floats, builds the world-to-clip matrix in
 * double before narrowing it, and puts a floor under the offscreen size.
 */
#include "environment/mesh_gpu.h"

#include <algorithm>

namespace lum {

MeshUniformBlock mesh_uniform_block(const MeshPaintCallback& cb) {
    MeshUniformBlock u{};
    std::copy(cb.vp.begin(), cb.vp.end(), u.begin());
    // Each column takes four floats; the fourth keeps the zero from u{}, as std140 pads a vec3
    // column to 16 bytes.
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t r = 0; r < 3; ++r) u[16 + c * 4 + r] = cb.m[c][r];
    for (std::size_t k = 0; k < 3; ++k) {
        u[28 + k] = cb.t[k];
        u[32 + k] = cb.light[k];
    }
    return u;
}

std::array<float, 16> mesh_view_projection(const SceneCamera& camera, double width, double height) {
    // Rows of clip = P · V · (w, 1): clip.x, clip.y, clip.z, clip.w, each a · w + b.
    const double sx = width > 0 ? 2.0 * camera.focal_px / width : 0.0;
    const double sy = height > 0 ? 2.0 * camera.focal_px / height : 0.0;
    // far / (far − near) and near · far / (far − near): depth 0.2 gives clip z 0, depth 20000
    // gives z equal to w.
    constexpr double kA = 1.000010000100001, kB = 0.2000020000200002;
    const std::array<Vec3, 4> rows{sx * camera.right, sy * camera.up, kA * camera.forward, camera.forward};
    const std::array<double, 4> offsets{0.0, 0.0, -kB, 0.0};
    std::array<float, 16> vp{};
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 3; ++c) vp[c * 4 + r] = static_cast<float>(rows[r][c]);
        vp[12 + r] = static_cast<float>(offsets[r] - dot(rows[r], camera.eye));
    }
    return vp;
}

std::array<std::uint32_t, 2> mesh_target_size(std::array<std::uint32_t, 2> view) {
    return {std::max<std::uint32_t>(16, view[0]), std::max<std::uint32_t>(16, view[1])};
}

}  // namespace lum
