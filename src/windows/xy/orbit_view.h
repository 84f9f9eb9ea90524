#pragma once
// The turntable view of the 3-D windows (XYZ and the 3-D curve view): yaw, pitch and zoom as a
// window stores them, made usable and moved by a drag and the wheel, and the projection both
// draw with.

#include <array>
#include <span>
#include <vector>

#include "base/paint_shapes.h"

namespace lum {

struct OrbitLimits {
    float yaw = 0.0f, pitch = 0.0f;  // taken for a setting that is not a number
    float pitch_limit = 1.5f;        // the pitch stays within ±this
    float zoom_min = 0.3f, zoom_max = 6.0f;
};

struct OrbitAngles {
    float yaw = 0.0f, pitch = 0.0f, zoom = 1.0f;
};

// Settings that are not numbers take their defaults, the others are held within their bounds.
OrbitAngles orbit_angles(float yaw, float pitch, float zoom, const OrbitLimits& limits);

// A drag of (dx, dy) points and a wheel of `scroll` points (up positive) applied to the settings.
void orbit_apply_drag_wheel(float& yaw, float& pitch, float& zoom, const OrbitLimits& limits, float dx, float dy,
                            float scroll);

// Points of the unit cube turned by the yaw about the vertical, tilted by the pitch and laid on an
// area (left, top, right, bottom): its centre is the origin, 0.52 × its smaller side × zoom the
// unit. With `persp` nearer points are drawn larger (2.6 / (2.6 + depth), within 0.3 … 3).
struct OrbitProjection {
    float cy = 1.0f, sy = 0.0f, cp = 1.0f, sp = 0.0f;
    float cx0 = 0.0f, cy0 = 0.0f;  // screen centre
    float scale = 1.0f;
    bool persp = false;
};
OrbitProjection orbit_projection(const OrbitAngles& view, std::array<float, 4> area, bool persp = false);
PaintPoint project_orbit_point(const std::array<float, 3>& point, const OrbitProjection& p);
std::vector<PaintPoint> project_orbit_points(std::span<const std::array<float, 3>> points, const OrbitProjection& p);

}  // namespace lum
