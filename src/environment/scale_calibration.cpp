/*
 * Turns two clicks in the 3D view and a typed distance into a corrected scale and position for the
 * placed model. Each click becomes a ray cut with a horizontal plane, and the hit is stored in the
 * shared view state until two exist. Applying them changes the georeference, flags it for saving
 * and clears the picks, so the picks must be complete before that call.
 */
#include "environment/scale_calibration.h"

#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "environment/environment_state.h"

namespace lum {
namespace {

constexpr double kCoincident = 0.000001;
// Compared with the vertical part of a unit ray, so it is the sine of the ray's angle to the
// horizontal.
constexpr double kParallel = 0.000001;
constexpr double kFarthestPick = 100000.0;

}  // namespace

double measured_distance(const Vec3& a, const Vec3& b) { return length(b - a); }

std::string measure_prompt(std::size_t picks) {
    if (picks == 0)
        return tr("📏 Cliquez le PREMIER point (Échap : annuler)", "📏 Click the FIRST point (Esc: cancel)");
    return tr("📏 Cliquez le SECOND point", "📏 Click the SECOND point");
}

std::string measured_label(double d) {
    return fmt::format("{} {:.2f} m — {}", tr("mesuré :", "measured:"), d, tr("distance réelle :", "real distance:"));
}

bool apply_scale_calibration(GeoRef& georef, const Vec3& a, const Vec3& b, double real,
                             const std::optional<std::pair<double, double>>& scene_origin) {
    const double d = measured_distance(a, b);
    // Written as a negation so that a NaN distance is refused too, before the division and before
    // any change to `georef`.
    if (!(d > kCoincident)) return false;
    const double r = real / d;
    const Vec3 p = 0.5 * (a + b);
    georef.scale *= r;
    if (scene_origin) {
        const auto [e, n] = latlon_to_local(georef.lat, georef.lon, scene_origin->first, scene_origin->second);
        // Scaling moves the model's origin away from or towards the fixed midpoint. Picks at east
        // 8 and 12 with a real distance of 5 give r = 1.25 and p = 10; an origin at 2 moves to 10
        // - 1.25 * 8 = 0.
        const double e2 = p[0] - r * (p[0] - e), n2 = p[1] - r * (p[1] - n);
        const auto [lat, lon] = local_to_latlon(e2, n2, scene_origin->first, scene_origin->second);
        georef.lat = lat;
        georef.lon = lon;
    }
    georef.alt = p[2] - r * (p[2] - georef.alt);
    return true;
}

double picking_plane_height(std::span<const Vec3> raw_points, const Vec3& target) {
    double best = INFINITY, h = 0.0;
    for (const Vec3& q : raw_points) {
        const double dist = length(q - target);
        if (dist < best) {
            best = dist;
            h = q[2];
        }
    }
    return h;
}

std::optional<Vec3> pick_on_plane(const SceneCamera& camera, PaintPoint pointer, double h) {
    const double u = (pointer[0] - camera.center[0]) / camera.focal_px;
    const double v = (pointer[1] - camera.center[1]) / camera.focal_px;
    const Vec3 d = normalise(camera.forward + u * camera.right - v * camera.up);
    if (!(std::abs(d[2]) > kParallel)) return std::nullopt;
    // `d` has unit length, so t is a distance in metres; zero or less means the plane is not in
    // front of the eye.
    const double t = (h - camera.eye[2]) / d[2];
    if (!(t > 0.0 && t < kFarthestPick)) return std::nullopt;
    return camera.eye + t * d;
}

std::vector<PaintShape> measure_marker_shapes(const SceneCamera& camera, std::span<const Vec3> picks) {
    std::vector<PaintShape> out;
    std::vector<PaintPoint> shown;
    for (const Vec3& p : picks) {
        const auto q = camera_project(camera, p);
        if (!q) continue;
        shown.push_back(q->pos);
        out.push_back(paint_circle(q->pos, 5.0f, kMeasureOrange, true));
        out.push_back(paint_circle(q->pos, 5.0f, Rgba{255, 255, 255, 255}, false, 1.5f));
    }
    if (shown.size() == 2) out.push_back(paint_segment(shown[0], shown[1], kMeasureOrange, 2.0f));
    return out;
}

void pick_measure_point(EnvironmentViewState& s, const SceneCamera& camera, PaintPoint pointer) {
    if (!s.measuring || s.measure_points.size() >= 2) return;
    if (auto p = pick_on_plane(camera, pointer, picking_plane_height(s.raw_points, s.target)))
        s.measure_points.push_back(*p);
}

bool apply_measure(EnvironmentViewState& s) {
    if (s.measure_points.size() != 2) return false;
    // On refusal the picks stay and measuring goes on.
    if (!apply_scale_calibration(s.georef, s.measure_points[0], s.measure_points[1], s.measure_distance, s.scene_origin))
        return false;
    s.placement_revision += 1;
    s.georef_save_pending = true;
    end_measure(s);
    return true;
}

void end_measure(EnvironmentViewState& s) {
    s.measuring = false;
    s.measure_points.clear();
}

}  // namespace lum
