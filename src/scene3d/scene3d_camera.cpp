/*
 * Projects points through a pinhole camera and paints flat-shaded polygons in depth order.
 * look_at_camera builds the axes that camera_project measures along; paint_polygons shades each
 * polygon, projects its corners, sorts what is left and hands it to the painter. Nothing is kept
 * between calls.
 */
#include "scene3d/scene3d_camera.h"

#include <algorithm>
#include <cmath>

namespace lum {

double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

Vec3 normalise(const Vec3& a) {
    const double l = length(a);
    return l > 0.0 ? Vec3{a[0] / l, a[1] / l, a[2] / l} : Vec3{0, 0, 0};
}

std::optional<ProjectedPoint> camera_project(const SceneCamera& camera, const Vec3& point) {
    const Vec3 d = point - camera.eye;
    const double depth = dot(d, camera.forward);
    // Written as a negation so that a NaN depth is refused as well; it also keeps the divisions
    // below away from zero.
    if (!(depth > kNearLimit)) return std::nullopt;
    const double xc = dot(d, camera.right);
    const double yc = dot(d, camera.up);
    const float dx = static_cast<float>(camera.focal_px * xc / depth);
    const float dy = static_cast<float>(camera.focal_px * yc / depth);
    return ProjectedPoint{{camera.center[0] + dx, camera.center[1] - dy}, depth};
}

SceneCamera look_at_camera(const Vec3& eye, const Vec3& target, double fov_deg, std::array<float, 4> view) {
    SceneCamera c;
    c.eye = eye;
    c.forward = normalise(target - eye);
    // The view must not be vertical: forward would be parallel to (0, 0, 1), and right and up
    // would both become zero.
    c.right = normalise(cross(c.forward, Vec3{0, 0, 1}));
    c.up = cross(c.right, c.forward);
    const double height = double(view[3]) - double(view[1]);
    // Half the view height over the tangent of half the angle: 600 px and 90° give 300 px. The
    // same focal length serves both axes, so the width only widens the view.
    c.focal_px = 0.5 * height / std::tan(0.5 * fov_deg * M_PI / 180.0);
    c.center = {0.5f * (view[0] + view[2]), 0.5f * (view[1] + view[3])};
    return c;
}

namespace {

std::uint8_t scale_channel(std::uint8_t c0, float k) {
    return static_cast<std::uint8_t>(std::clamp(float(c0) * k, 0.0f, 255.0f));
}

}  // namespace

std::optional<Rgba> shade_polygon(const SceneCamera& camera, const ScenePolygon& p) {
    if (p.vertices.size() < 3) return std::nullopt;
    const Vec3& v0 = p.vertices[0];
    const Vec3 n = cross(p.vertices[1] - v0, p.vertices[2] - v0);
    const double nl = length(n);
    // nl is twice the area of the triangle of the first three corners; NaN fails the test too.
    if (!(nl >= 1e-12)) return std::nullopt;
    const Vec3 nh = (1.0 / nl) * n;
    const double nL = dot(nh, kSunDirection);
    Rgba out;
    if (p.lit) {
        Vec3 c{0, 0, 0};
        for (const Vec3& v : p.vertices) c = c + v;
        c = (1.0 / double(p.vertices.size())) * c;
        const Vec3 to_eye = camera.eye - c;
        const double el = length(to_eye);
        if (!(el > 0.0)) return std::nullopt;
        const Vec3 V = (1.0 / el) * to_eye;
        // Drops faces seen from behind, which works only if the corners are ordered so that the
        // normal points outwards.
        if (!(dot(nh, V) > 0.0)) return std::nullopt;
        // A face turned away from the sun keeps 0.42 of its colour; one facing it squarely keeps
        // all of it.
        const float kd = std::min(1.0f, static_cast<float>(0.42 + 0.58 * std::max(0.0, nL)));
        const Vec3 H = normalise(V + kSunDirection);
        const double sp = std::pow(std::max(0.0, dot(nh, H)), 24.0);
        const float s = std::clamp(static_cast<float>(sp) * p.shininess * 0.8f, 0.0f, 1.0f);
        auto ch = [&](std::uint8_t c0) {
            // The highlight moves the darkened colour towards white: s = 0 leaves c1, s = 1 gives
            // 255.
            const float c1 = std::trunc(std::clamp(float(c0) * kd, 0.0f, 255.0f));
            return static_cast<std::uint8_t>(std::clamp(c1 + (255.0f - c1) * s, 0.0f, 255.0f));
        };
        out = {ch(p.color.r), ch(p.color.g), ch(p.color.b), 255};
    } else {
        const float k = std::min(1.0f, static_cast<float>(0.55 + 0.45 * std::abs(nL)));
        out = {scale_channel(p.color.r, k), scale_channel(p.color.g, k), scale_channel(p.color.b, k), 255};
    }
    return out;
}

void paint_polygons(ScenePainter& painter, const SceneCamera& camera, std::span<const ScenePolygon> polygons) {
    struct Kept {
        // An index and not a pointer, because `points` may move in memory while it grows.
        std::size_t first;  // into `points`
        std::size_t count;
        double depth;
        Rgba color;
        bool outline;
    };
    std::vector<Kept> kept;
    std::vector<PaintPoint> points;
    kept.reserve(polygons.size());
    for (const ScenePolygon& p : polygons) {
        const std::optional<Rgba> color = shade_polygon(camera, p);
        if (!color) continue;
        const std::size_t first = points.size();
        double depth_sum = 0.0;
        bool visible = true;
        for (const Vec3& v : p.vertices) {
            const std::optional<ProjectedPoint> q = camera_project(camera, v);
            // There is no clipping: one corner too near or behind the eye drops the whole polygon.
            if (!q) {
                visible = false;
                break;
            }
            points.push_back(q->pos);
            depth_sum += q->depth;
        }
        if (!visible) {
            points.resize(first);
            continue;
        }
        kept.push_back({first, p.vertices.size(), depth_sum / double(p.vertices.size()), *color, p.outline});
    }
    // One mean depth stands for the whole polygon: corners at 4, 4, 6 and 6 give 5, so it is
    // painted before one at 4.9.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.depth > b.depth; });
    for (const Kept& k : kept)
        painter.fill_convex(std::span<const PaintPoint>(points.data() + k.first, k.count), k.color, k.outline);
}

}  // namespace lum
