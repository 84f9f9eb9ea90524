#pragma once
// Two-point scale calibration of a placed model: two points picked on the track's level in the
// view, their real distance typed by the user, and the placement rescaled about their midpoint.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/paint_shapes.h"
#include "environment/georef.h"
#include "scene3d/scene3d_camera.h"

namespace lum {

struct EnvironmentViewState;

inline constexpr Rgba kMeasureOrange{245, 166, 35, 255};

// Straight 3-D distance between the two picks.
double measured_distance(const Vec3& a, const Vec3& b);

// The row's label for 0 or 1 picks; for two, the "measured: d m — real distance:" text.
std::string measure_prompt(std::size_t picks);
std::string measured_label(double d);

// Rescales `georef` so that the picks end up `real` metres apart about their midpoint; false (and
// nothing changed) when the picks coincide. Without a scene origin lat/lon stay as they are.
bool apply_scale_calibration(GeoRef& georef, const Vec3& a, const Vec3& b, double real,
                             const std::optional<std::pair<double, double>>& scene_origin);

// Height of the picking plane: the raw trajectory sample nearest to `target` (the first of equals),
// 0 without one.
double picking_plane_height(std::span<const Vec3> raw_points, const Vec3& target);

// The point under `pointer` on the plane z = h, when the ray meets it in front within 100 km.
std::optional<Vec3> pick_on_plane(const SceneCamera& camera, PaintPoint pointer, double h);

// Orange discs ringed in white at each visible pick, and a segment when both are visible.
std::vector<PaintShape> measure_marker_shapes(const SceneCamera& camera, std::span<const Vec3> picks);

// The view's part of the calibration, on the state: a click while measuring adds the point under
// the pointer (at most two); Apply rescales the placement and ends the calibration, Cancel,
// Escape and the toggle end it and drop the points.
void pick_measure_point(EnvironmentViewState& s, const SceneCamera& camera, PaintPoint pointer);
bool apply_measure(EnvironmentViewState& s);
void end_measure(EnvironmentViewState& s);

}  // namespace lum
