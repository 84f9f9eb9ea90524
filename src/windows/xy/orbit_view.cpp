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

}  // namespace lum
