/*
 * Lays out splats and camera values as flat float buffers and computes quad corners from them.
 * pack_splat_gpu_data writes twelve floats per splat and splat_uniform_block the values shared by
 * a draw; splat_vertex_mirror reads both by fixed offsets, so a change to either layout has to be
 * made in the reader as well. Positions and covariances stay in model space, and the placement is
 * applied for each corner.
 */
#include "environment/splat_gpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lum {

namespace {

using V3 = std::array<float, 3>;

float dot3(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 scaled(const V3& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }

}  // namespace

// Floats 0 to 2 of a splat are its centre, 3 its colour, 4 to 9 its covariance; 10 and 11 stay
// zero. The shortest of the three lists sets the count.
PackedSplats pack_splat_gpu_data(const SplatModel& model) {
    const std::size_t n = std::min({model.positions.size(), model.covariances.size(), model.colours.size()});
    PackedSplats out(n * 12, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        float* o = out.data() + i * 12;
        const auto& p = model.positions[i];
        const auto& c = model.covariances[i];
        const auto& rgba = model.colours[i];
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        const std::uint32_t word = std::uint32_t(rgba[0]) | (std::uint32_t(rgba[1]) << 8) |
                                   (std::uint32_t(rgba[2]) << 16) | (std::uint32_t(rgba[3]) << 24);
        std::memcpy(o + 3, &word, 4);  // by bit pattern: some colours are NaN as floats
        for (std::size_t k = 0; k < 6; ++k) o[4 + k] = c[k];
    }
    return out;
}

// Slots are four floats wide. The vectors leave their fourth float at zero, and slot 8 holds the
// four scalars.
SplatUniformBlock splat_uniform_block(const SplatPaintCallback& cb) {
    SplatUniformBlock u{};
    auto put = [&u](std::size_t slot, const V3& v) {
        for (std::size_t k = 0; k < 3; ++k) u[slot * 4 + k] = v[k];
    };
    put(0, cb.model_columns[0]);
    put(1, cb.model_columns[1]);
    put(2, cb.model_columns[2]);
    put(3, cb.translation);
    put(4, cb.right);
    put(5, cb.up);
    put(6, cb.forward);
    put(7, cb.eye);
    u[32] = cb.focal;
    u[33] = cb.viewport[0];
    u[34] = cb.viewport[1];
    u[35] = cb.size_squared;
    return u;
}

// The clamp has to come before the cast: -1 cast directly would be 4294967295 and select the whole
// order instead of nothing.
std::uint32_t splat_instance_count(std::uint32_t order_len, std::int32_t count) {
    return std::min(order_len, static_cast<std::uint32_t>(std::max(count, 0)));
}

SplatVertexOut splat_vertex_mirror(const SplatUniformBlock& u, std::span<const float> data,
                                   std::span<const std::uint32_t> order, std::uint32_t instance, int vertex) {
    SplatVertexOut out;
    // Vertices 0 to 3 give the corners (-1, -1), (1, -1), (-1, 1) and (1, 1).
    const float cx = float(vertex & 1) * 2.0f - 1.0f, cy = float(vertex >> 1) * 2.0f - 1.0f;
    out.uv = {cx, cy};
    if (instance >= order.size()) return out;
    const std::uint32_t s = order[instance];
    if (s >= data.size() / 12) return out;
    const float* t0 = data.data() + std::size_t(s) * 12;
    const float* t1 = t0 + 4;
    const float* t2 = t0 + 8;
    auto vec = [&u](std::size_t slot) { return V3{u[slot * 4], u[slot * 4 + 1], u[slot * 4 + 2]}; };
    const V3 m0 = vec(0), m1 = vec(1), m2 = vec(2), t = vec(3), right = vec(4), up = vec(5), fwd = vec(6),
             campos = vec(7);
    const float f = u[32], w = u[33], h = u[34], k2 = u[35];
    V3 pw;
    for (std::size_t r = 0; r < 3; ++r) pw[r] = m0[r] * t0[0] + m1[r] * t0[1] + m2[r] * t0[2] + t[r];
    const V3 rel = sub(pw, campos);
    const float z = dot3(rel, fwd);
    if (!(z >= 0.1f)) return out;
    const float x = dot3(rel, right), y = dot3(rel, up);
    const float sj = f / z;
    const V3 jr = scaled(sub(right, scaled(fwd, x / z)), sj);
    const V3 ju = scaled(sub(up, scaled(fwd, y / z)), sj);
    // jᵀ(MΣMᵀ)j equals (Mᵀj)ᵀΣ(Mᵀj), so bringing the two gradients into model space lets the
    // stored covariance be used untransformed.
    const V3 q1{dot3(m0, jr), dot3(m1, jr), dot3(m2, jr)};
    const V3 q2{dot3(m0, ju), dot3(m1, ju), dot3(m2, ju)};
    const float xx = t1[0], xy = t1[1], xz = t1[2], yy = t1[3], yz = t2[0], zz = t2[1];
    auto quadf = [&](const V3& a, const V3& b) {
        const V3 sb{xx * b[0] + xy * b[1] + xz * b[2], xy * b[0] + yy * b[1] + yz * b[2],
                    xz * b[0] + yz * b[1] + zz * b[2]};
        return dot3(a, sb);
    };
    const float A = quadf(q1, q1) * k2 + 0.15f;
    const float B = quadf(q1, q2) * k2;
    const float D = quadf(q2, q2) * k2 + 0.15f;
    const float mid = 0.5f * (A + D);
    const float sd = std::sqrt(std::max((A - D) * (A - D) / 4.0f + B * B, 0.0f));
    const float l1 = std::max(mid + sd, 1e-8f), l2 = std::max(mid - sd, 1e-8f);
    // (B, l1 - A) is the long axis with y up. For A = 2, B = 2, D = 5, l1 is 6 and the axis (2,
    // 4), normalised to about (0.45, 0.89). With B = 0 and A ≥ D it vanishes, and the x axis is
    // taken.
    float dx = B, dy = l1 - A;
    const float len2 = dx * dx + dy * dy;
    if (len2 < 1e-18f) {
        dx = 1.0f;
        dy = 0.0f;
    } else {
        const float inv = 1.0f / std::sqrt(len2);
        dx *= inv;
        dy *= inv;
    }
    float e1 = 3.0f * std::sqrt(l1), e2 = 3.0f * std::sqrt(l2);
    if (e2 < 0.5f && e1 > 60.0f * e2) return out;
    std::uint32_t word = 0;
    std::memcpy(&word, t0 + 3, 4);
    const std::array<float, 4> c{float(word & 255u) / 255.0f, float((word >> 8) & 255u) / 255.0f,
                                 float((word >> 16) & 255u) / 255.0f, float(word >> 24) / 255.0f};
    float alpha = c[3];
    const float g1 = std::max(0.9f / e1, 1.0f), g2 = std::max(0.9f / e2, 1.0f);
    alpha /= g1 * g2;
    e1 *= g1;
    e2 *= g2;
    if (e1 > 600.0f || alpha < 0.008f) return out;
    const float scx = w / 2.0f + f * x / z, scy = h / 2.0f - f * y / z;
    const float px = scx + cx * dx * e1 + cy * dy * e2;
    const float py = scy - cx * dy * e1 + cy * dx * e2;
    // In an 800 × 600 viewport, pixel (200, 150) becomes (-0.5, 0.5). Depth is the same 0 for each
    // splat, so what covers what rests on the drawing order.
    out.clip = {2.0f * px / w - 1.0f, 1.0f - 2.0f * py / h, 0.0f, 1.0f};
    out.colour = {c[0], c[1], c[2], alpha};
    out.drawn = true;
    return out;
}

}  // namespace lum
