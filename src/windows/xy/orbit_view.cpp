/*
 * Turns stored yaw, pitch and zoom into screen points for the 3-D views. Raw settings pass through
 * orbit_angles, orbit_projection reduces the result to sines, cosines, centre and scale, and each
 * point is then projected with plain arithmetic.
 */
#include "windows/xy/orbit_view.h"

#include <algorithm>
#include <cmath>

namespace lum {

namespace {
float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
}  // namespace

OrbitAngles orbit_angles(float yaw, float pitch, float zoom, const OrbitLimits& l) {
    return {finite_or(yaw, l.yaw), std::clamp(finite_or(pitch, l.pitch), -l.pitch_limit, l.pitch_limit),
            std::clamp(finite_or(zoom, 1.0f), l.zoom_min, l.zoom_max)};
}

// The settings are cleaned first, so a stored NaN cannot survive the additions. 100 points of drag
// turn by 1 radian; a wheel of 100 multiplies the zoom by exp(0.2), about 1.22, and equal steps up
// and down cancel out within the limits.
void orbit_apply_drag_wheel(float& yaw, float& pitch, float& zoom, const OrbitLimits& l, float dx, float dy,
                            float scroll) {
    const OrbitAngles v = orbit_angles(yaw, pitch, zoom, l);
    yaw = v.yaw;
    pitch = v.pitch;
    zoom = v.zoom;
    if (dx != 0.0f || dy != 0.0f) {
        yaw += dx * 0.01f;
        pitch = std::clamp(pitch + dy * 0.01f, -l.pitch_limit, l.pitch_limit);
    }
    if (scroll != 0.0f && std::isfinite(scroll))
        zoom = std::clamp(float(double(zoom) * std::exp(0.002 * double(scroll))), l.zoom_min, l.zoom_max);
}

OrbitProjection orbit_projection(const OrbitAngles& v, std::array<float, 4> a, bool persp) {
    OrbitProjection p;
    p.cy = std::cos(v.yaw);
    p.sy = std::sin(v.yaw);
    p.cp = std::cos(v.pitch);
    p.sp = std::sin(v.pitch);
    p.cx0 = 0.5f * (a[0] + a[2]);
    p.cy0 = 0.5f * (a[1] + a[3]);
    p.scale = std::min(a[2] - a[0], a[3] - a[1]) * 0.52f * v.zoom;
    p.persp = persp;
    return p;
}

PaintPoint project_orbit_point(const std::array<float, 3>& q, const OrbitProjection& p) {
    const float x = q[0], y = q[1], z = q[2];
    const float u = x * p.cy + y * p.sy;
    const float w = y * p.cy - x * p.sy;
    const float v = z * p.cp + w * p.sp;
    // Depth grows away from the viewer: with persp, d = -1.3 gives 2.6 / 1.3, twice the size.
    const float d = z * p.sp - w * p.cp;
    const float f = p.persp ? std::clamp(2.6f / (2.6f + d), 0.3f, 3.0f) : 1.0f;
    return {p.cx0 + u * p.scale * f, p.cy0 - v * p.scale * f};
}

std::vector<PaintPoint> project_orbit_points(std::span<const std::array<float, 3>> pts, const OrbitProjection& p) {
    std::vector<PaintPoint> out;
    out.reserve(pts.size());
    for (const auto& q : pts) out.push_back(project_orbit_point(q, p));
    return out;
}

}  // namespace lum
