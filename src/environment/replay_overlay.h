#pragma once
// The replay overlay of the environment view as plain shapes: the time text shared with the time
// row, and the head-up display (elapsed time, frame rate, speedometer, g-g diagram with a trail)
// that the view paints over its 3D image. No text depends on the interface language.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/paint_shapes.h"
#include "model/data.h"
#include "scene3d/scene3d_camera.h"  // Vec3

namespace lum {

// "mm:ss.ss" of max(t, 0), rounded to hundredths first so 59.996 s reads 01:00.00; NaN reads 00:00.00.
std::string replay_time_text(double t);

// The trajectory the HUD reads speeds and g-forces from when the recording has no such channels.
struct HudTrajectory {
    std::span<const double> times;
    std::span<const Vec3> points;
};

// Speed in km/h at t: the speed channels in order, else the trajectory's; never negative, 0 without any.
double hud_speed_kmh(const Dataset& ds, const HudTrajectory& traj, double t);
// (lateral, longitudinal) in g at t: "fus_glat"/"fus_glon" when both have a value, else the trajectory's.
std::optional<std::array<double, 2>> hud_g_at(const Dataset& ds, const HudTrajectory& traj, double t);

// The HUD inside the view rectangle (min, max), in painting order.
std::vector<PaintShape> replay_hud_shapes(PaintPoint min, PaintPoint max, const Dataset& ds, const HudTrajectory& traj,
                                          float fps_estimate, double t);

}  // namespace lum
