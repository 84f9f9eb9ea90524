#pragma once
// The procedural car both 3D views show: a lofted saloon body with cabin glass, lights, mirrors,
// a rear wing on struts and four twelve-sided wheels, 123 outward-facing lit polygons.

#include <array>
#include <vector>

#include "scene3d/scene3d_camera.h"

namespace lum {

inline constexpr std::size_t kCarPolygonCount = 123;

// `axes`: the world directions of the model's x (forward), y (right) and z (down) axes, three
// values each in that order; a rotation. Vertices come back relative to the car's ground point.
std::vector<ScenePolygon> car_model_mesh(const std::array<double, 9>& axes);

// The polygon with its vertex order reversed when its normal points towards `inner`; lit.
ScenePolygon fix_polygon_winding(std::vector<Vec3> vertices, const Vec3& inner, Rgba color, float shininess);

// The six faces of the axis-aligned box between `a` and `b`, trim colour, facing outwards.
std::vector<ScenePolygon> box_mesh(const Vec3& a, const Vec3& b, float shininess);

}  // namespace lum
