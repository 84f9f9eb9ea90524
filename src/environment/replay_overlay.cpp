/*
 * Computes what the replay HUD shows at time t and lays it out as a list of shapes, without
 * painting anything. replay_hud_shapes asks hud_speed_kmh and hud_g_at for its values; both prefer
 * recorded channels and fall back to g_forces_at on the trajectory. speed_angle, polar and g_point
 * turn those values into points. Nothing is kept between calls: even the g trail is looked up
 * afresh from times before t.
 */
#include "environment/replay_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include <fmt/format.h>

#include "environment/replay_trajectory.h"
#include "scene3d/scene3d.h"  // channel_value_at

namespace lum {
namespace {

// Multiplies the colour by its alpha, rounded to nearest, so the result is premultiplied:
// kBackdrop's 16 at alpha 175 becomes (2800 + 127) / 255 = 11.
constexpr Rgba straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return {static_cast<std::uint8_t>((r * a + 127) / 255), static_cast<std::uint8_t>((g * a + 127) / 255),
            static_cast<std::uint8_t>((b * a + 127) / 255), a};
}

constexpr Rgba kBackdrop = straight(16, 20, 28, 175);
constexpr Rgba kGrey = straight(120, 120, 120);
constexpr Rgba kOrange = straight(245, 166, 35);
constexpr Rgba kLight = straight(232, 238, 248);
constexpr Rgba kWhite = straight(255, 255, 255);

constexpr double kGaugeMax = 240.0;
constexpr float kGScale = 36.0f;
constexpr float kGLimit = 55.8f;

// The scale sweeps 270 degrees; with y pointing down, angles grow clockwise: 0 km/h is at 135
// (lower left), 120 at 270 (top), 240 and above at 405 (lower right).
double speed_angle(double v) {
    return (135.0 + 270.0 * std::clamp(v / kGaugeMax, 0.0, 1.0)) * std::numbers::pi / 180.0;
}

PaintPoint polar(PaintPoint c, double r, double a) {
    return {static_cast<float>(c[0] + r * std::cos(a)), static_cast<float>(c[1] + r * std::sin(a))};
}

PaintPoint g_point(PaintPoint g, const std::array<double, 2>& lat_lon) {
    // 36 units per g, positive longitudinal drawn upwards. Points beyond kGLimit (1.55 g) are
    // pulled back along their own direction: 2 g to the side is 72 long and lands at 55.8.
    double dx = kGScale * lat_lon[0], dy = -kGScale * lat_lon[1];
    const double len = std::hypot(dx, dy);
    if (len > kGLimit) {
        dx *= kGLimit / len;
        dy *= kGLimit / len;
    }
    return {static_cast<float>(g[0] + dx), static_cast<float>(g[1] + dy)};
}

}  // namespace

std::string replay_time_text(double t) {
    const double clamped = t > 0.0 ? t : 0.0;  // NaN gives 0
    // Whole hundredths, saturating far beyond any recording.
    const double hundredths = std::min(std::round(clamped * 100.0), 9.0e18);
    const auto cs = static_cast<std::uint64_t>(hundredths);
    // 83.456 s is 8346 hundredths: 8346 / 6000 = 1 minute and 2346 / 100 = 23.46 s, read as
    // 01:23.46.
    return fmt::format("{:02}:{:05.2f}", cs / 6000, static_cast<double>(cs % 6000) / 100.0);
}

double hud_speed_kmh(const Dataset& ds, const HudTrajectory& traj, double t) {
    // The first source with a value wins, even if that value is negative and ends up as 0; NaN
    // ends up as 0 too. The two later sources are taken as m/s, hence the 3.6.
    std::optional<double> v = channel_value_at(ds, "gps_speed_kmh", t);
    if (!v) v = channel_value_at(ds, "fus_speed_kmh", t);
    if (!v) {
        if (const auto ms = channel_value_at(ds, "GPS_Speed", t)) v = *ms * 3.6;
    }
    if (!v) {
        if (const auto g = g_forces_at(traj.times, traj.points, t)) v = g->speed * 3.6;
    }
    return v && *v > 0.0 ? *v : 0.0;
}

std::optional<std::array<double, 2>> hud_g_at(const Dataset& ds, const HudTrajectory& traj, double t) {
    const auto lat = channel_value_at(ds, "fus_glat", t);
    const auto lon = channel_value_at(ds, "fus_glon", t);
    if (lat && lon) return std::array<double, 2>{*lat, *lon};
    if (const auto g = g_forces_at(traj.times, traj.points, t)) return std::array<double, 2>{g->lateral, g->longitudinal};
    return std::nullopt;
}

std::vector<PaintShape> replay_hud_shapes(PaintPoint min, PaintPoint max, const Dataset& ds, const HudTrajectory& traj,
                                          float fps_estimate, double t) {
    std::vector<PaintShape> out;
    out.push_back(paint_text({min[0] + 10, min[1] + 8}, TextAnchor::TopLeft, TextFont::Mono, 18, kLight,
                             replay_time_text(t)));
    out.push_back(paint_text({max[0] - 10, min[1] + 8}, TextAnchor::TopRight, TextFont::Mono, 11, kGrey,
                             fmt::format("{:.0f} img/s", fps_estimate)));

    // Speedometer.
    const double v = hud_speed_kmh(ds, traj, t);
    const PaintPoint c{min[0] + 78, max[1] - 96};
    out.push_back(paint_circle(c, 62, kBackdrop, true));
    for (int k = 0; k <= 6; ++k) {
        const double a = speed_angle(40.0 * k);
        out.push_back(paint_segment(polar(c, 46, a), polar(c, 52, a), kGrey, 1.5f));
    }
    std::vector<PaintPoint> arc;
    arc.reserve(41);
    // 41 points from 0 to v; above 240 km/h the arc stops at the end of the scale while the number
    // still shows the full speed.
    for (int k = 0; k <= 40; ++k) arc.push_back(polar(c, 50, speed_angle(v * k / 40.0)));
    out.push_back(paint_polyline(std::move(arc), kOrange, 3.0f));
    out.push_back(paint_text({c[0], c[1] - 4}, TextAnchor::Centre, TextFont::Mono, 24, kLight, fmt::format("{:.0f}", v)));
    out.push_back(paint_text({c[0], c[1] + 16}, TextAnchor::Centre, TextFont::Proportional, 11, kGrey, "km/h"));

    // g-g diagram.
    const PaintPoint g{max[0] - 84, max[1] - 96};
    out.push_back(paint_circle(g, 64.32f, kBackdrop, true));
    for (float r : {18.0f, 36.0f, 54.0f}) out.push_back(paint_circle(g, r, straight(120, 120, 120, 153), false, 1.0f));
    const Rgba axis = straight(120, 120, 120, 102);
    out.push_back(paint_segment({g[0] - kGLimit, g[1]}, {g[0] + kGLimit, g[1]}, axis, 1.0f));
    out.push_back(paint_segment({g[0], g[1] - kGLimit}, {g[0], g[1] + kGLimit}, axis, 1.0f));
    out.push_back(paint_text({g[0] + 39, g[1] - 10}, TextAnchor::Left, TextFont::Proportional, 10, kGrey, "1g"));
    // Oldest first, so newer dots cover older ones: k = 15 is 1.5 s back with alpha 5, k = 1 is
    // 0.1 s back with alpha 84.
    for (int k = 15; k >= 1; --k) {
        const auto gk = hud_g_at(ds, traj, t - 0.1 * k);
        if (!gk) continue;
        const double alpha = std::clamp((1.0 - k / 16.0) * 90.0, 0.0, 255.0);
        out.push_back(paint_circle(g_point(g, *gk), 2.0f, straight(230, 60, 50, static_cast<std::uint8_t>(alpha)), true));
    }
    if (const auto now = hud_g_at(ds, traj, t)) {
        const PaintPoint p = g_point(g, *now);
        out.push_back(paint_circle(p, 4.5f, straight(230, 50, 50), true));
        out.push_back(paint_circle(p, 4.5f, kWhite, false, 1.5f));
    }
    return out;
}

}  // namespace lum
