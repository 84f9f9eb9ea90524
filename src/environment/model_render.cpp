#include "environment/model_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace lum {

namespace {

// Round half away from zero with saturation; NaN gives 0.
std::int64_t saturating_round(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::int64_t saturating_trunc(double v) { return saturating_round(std::trunc(v)); }

// FNV-1a over the bytes of each integer.
std::uint64_t hash_words(std::span<const std::int64_t> words) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::int64_t w : words) {
        std::uint8_t b[8];
        std::memcpy(b, &w, 8);
        for (const std::uint8_t x : b) {
            h ^= x;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

std::array<float, 3> f3(const Vec3& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

std::array<std::array<float, 3>, 3> columns(const Mat3& m) {
    std::array<std::array<float, 3>, 3> out{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t r = 0; r < 3; ++r) out[c][r] = static_cast<float>(m[3 * c + r]);
    return out;
}

std::uint32_t saturating_u32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

int clamp_pixel(float v, int limit) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    return r >= float(limit) ? limit : static_cast<int>(r);
}

}  // namespace

std::uint64_t splat_view_key(const SceneCamera& c, double width, double height, double splat_size,
                             std::uint64_t placement_revision, std::size_t subset_length) {
    const std::array<std::int64_t, 11> words{
        saturating_round(c.eye[0] * 50),         saturating_round(c.eye[1] * 50),
        saturating_round(c.eye[2] * 50),         saturating_round(c.forward[0] * 20000),
        saturating_round(c.forward[1] * 20000),  saturating_round(c.forward[2] * 20000),
        saturating_trunc(width),                 saturating_trunc(height),
        saturating_trunc(splat_size * 100),      static_cast<std::int64_t>(placement_revision),
        static_cast<std::int64_t>(subset_length)};
    return hash_words(words);
}

std::vector<std::uint8_t> gauss_sprite_rgba() {
    std::vector<std::uint8_t> px(std::size_t(kGaussSpriteSize) * kGaussSpriteSize * 4);
    for (int i = 0; i < kGaussSpriteSize; ++i)
        for (int j = 0; j < kGaussSpriteSize; ++j) {
            const float u = (float(j) - 31.5f) / 31.5f, v = (float(i) - 31.5f) / 31.5f;
            const float r2 = u * u + v * v;
            std::uint8_t value = 0;
            if (r2 < 1.0f) value = static_cast<std::uint8_t>(std::clamp(255.0f * std::exp(-4.5f * r2), 0.0f, 255.0f));
            std::uint8_t* p = px.data() + (std::size_t(i) * kGaussSpriteSize + std::size_t(j)) * 4;
            p[0] = p[1] = p[2] = p[3] = value;
        }
    return px;
}

MeshPaintCallback mesh_paint_record(std::shared_ptr<MeshGpuState> gpu, std::shared_ptr<const MeshModel> model,
                                    std::uint64_t mesh_revision, const SceneCamera& camera, const ModelPlacement& place,
                                    double width, double height, double pixels_per_point) {
    MeshPaintCallback cb;
    cb.gpu = std::move(gpu);
    cb.model = std::move(model);
    cb.mesh_revision = mesh_revision;
    cb.vp = mesh_view_projection(camera, width, height);
    cb.target_size = {saturating_u32(std::trunc(pixels_per_point * width)),
                      saturating_u32(std::trunc(pixels_per_point * height))};
    cb.m = columns(place.m);
    cb.t = f3(place.t);
    cb.light = kMeshLight;
    return cb;
}

SplatPaintCallback splat_paint_record(std::shared_ptr<SplatGpuState> gpu, std::shared_ptr<const PackedSplats> data,
                                      std::shared_ptr<const SplatIndexList> order, std::uint64_t splat_revision,
                                      std::uint64_t order_revision, const SceneCamera& camera,
                                      const ModelPlacement& place, double width, double height, double splat_size) {
    SplatPaintCallback cb;
    cb.gpu = std::move(gpu);
    cb.data = std::move(data);
    cb.count = order ? static_cast<std::int32_t>(std::min<std::size_t>(order->size(), 0x7FFFFFFF)) : 0;
    cb.order = std::move(order);
    cb.splat_revision = splat_revision;
    cb.order_revision = order_revision;
    cb.viewport = {float(width), float(height)};
    cb.model_columns = columns(place.m);
    cb.translation = f3(place.t);
    cb.right = f3(camera.right);
    cb.up = f3(camera.up);
    cb.forward = f3(camera.forward);
    cb.eye = f3(camera.eye);
    cb.focal = float(camera.focal_px);
    cb.size_squared = float(splat_size * splat_size);
    return cb;
}

Vec3 splat_sort_axis(const Mat3& m, const Vec3& forward) {
    auto column = [&m](std::size_t c) { return Vec3{m[3 * c], m[3 * c + 1], m[3 * c + 2]}; };
    return {dot(forward, column(0)), dot(forward, column(1)), dot(forward, column(2))};
}

std::vector<SplatMeshBatch> splat_mesh_batches(const SplatMesh& mesh, std::size_t max_vertices) {
    std::vector<SplatMeshBatch> out;
    const std::size_t quads = std::min(mesh.vertices.size() / 4, mesh.indices.size() / 6);
    const std::size_t per_batch = std::max<std::size_t>(1, max_vertices / 4);
    for (std::size_t q0 = 0; q0 < quads; q0 += per_batch) {
        const std::size_t q1 = std::min(quads, q0 + per_batch);
        SplatMeshBatch b;
        b.first_vertex = q0 * 4;
        b.vertex_count = (q1 - q0) * 4;
        b.indices.reserve((q1 - q0) * 6);
        for (std::size_t k = q0 * 6; k < q1 * 6; ++k) {
            const std::size_t local = std::size_t(mesh.indices[k]) - b.first_vertex;
            b.indices.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(local, b.vertex_count - 1)));
        }
        out.push_back(std::move(b));
    }
    return out;
}

std::string rec_badge_text(double elapsed_seconds) {
    const auto s = static_cast<std::uint64_t>(std::max(0.0, std::floor(elapsed_seconds)));
    return fmt::format("REC {:02}:{:02}", s / 60, s % 60);
}

std::optional<VideoFrame> crop_screenshot(std::span<const std::uint8_t> rgba, int width, int height,
                                          std::array<float, 4> view, float s) {
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) return std::nullopt;
    const int x0 = clamp_pixel(s * view[0], width), y0 = clamp_pixel(s * view[1], height);
    const int x1 = clamp_pixel(s * view[2], width), y1 = clamp_pixel(s * view[3], height);
    int w = std::max(0, x1 - x0), h = std::max(0, y1 - y0);
    if (w < 16 || h < 16) return std::nullopt;
    w &= ~1;
    h &= ~1;
    VideoFrame f;
    f.width = std::uint64_t(w);
    f.height = std::uint64_t(h);
    f.rgb.resize(std::size_t(w) * std::size_t(h) * 3);
    std::uint8_t* o = f.rgb.data();
    for (int y = y0; y < y0 + h; ++y) {
        const std::uint8_t* row = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x0)) * 4;
        for (int x = 0; x < w; ++x, row += 4) {
            *o++ = row[0];
            *o++ = row[1];
            *o++ = row[2];
        }
    }
    return f;
}

}  // namespace lum
