#pragma once
// The turntable view of the 3-D windows (XYZ and the 3-D curve view): yaw, pitch and zoom as a
// window stores them, made usable and moved by a drag and the wheel.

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

}  // namespace lum
