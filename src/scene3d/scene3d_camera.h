#pragma once
// The pinhole camera and the CPU polygon painter shared by both 3D views: points projected onto
// the screen, polygons shaded by a fixed sun, back faces and faces reaching the eye dropped, the
// rest painted far to near (no depth buffer).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/paint_shapes.h"
#include "base/rgba.h"
#include "scene3d/scene_painter.h"

namespace lum {

using Vec3 = std::array<double, 3>;

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(double k, const Vec3& a) { return {k * a[0], k * a[1], k * a[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a);
// a / |a|; a zero vector stays zero.
Vec3 normalise(const Vec3& a);

struct SceneCamera {
    Vec3 eye{0, 0, 0};
    Vec3 right{1, 0, 0};
    Vec3 up{0, 0, 1};      // screen y shrinks along it
    Vec3 forward{0, 1, 0};
    double focal_px = 1.0;
    PaintPoint center{0, 0};
};

struct ProjectedPoint {
    PaintPoint pos{0, 0};
    double depth = 0.0;
};

struct ScenePolygon {
    std::vector<Vec3> vertices;  // the first three decide the face normal
    Rgba color;                  // alpha ignored: always painted opaque
    float shininess = 0.0f;
    bool lit = true;             // one-sided with sun light; false: two-sided, soft light
    bool outline = false;
};

// Points at or nearer than this along `forward` are not visible.
inline constexpr double kNearLimit = 0.05;
// Unit vector towards the sun (about 55° up in the south-west of an east-north-up frame).
inline constexpr Vec3 kSunDirection{-0.35045588917675863, -0.45058614322726115, 0.8210680832141203};

std::optional<ProjectedPoint> camera_project(const SceneCamera& camera, const Vec3& point);

// Camera at `eye` looking at `target` with a vertical field of view in degrees over the view
// rectangle (min x, min y, max x, max y).
SceneCamera look_at_camera(const Vec3& eye, const Vec3& target, double fov_deg, std::array<float, 4> view);

// The colour a polygon is painted with, or none when it is skipped before projection
// (degenerate, or a lit face seen from behind).
std::optional<Rgba> shade_polygon(const SceneCamera& camera, const ScenePolygon& polygon);

// One filled shape per painted polygon, back to front (stable on equal depth keys).
void paint_polygons(ScenePainter& painter, const SceneCamera& camera, std::span<const ScenePolygon> polygons);

}  // namespace lum
