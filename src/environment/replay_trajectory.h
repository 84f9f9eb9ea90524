#pragma once
// The replay trajectory of the environment view: the recording's position channels turned into
// timed points of the scene frame (metres, x east, y north, z up, origin at the first accepted
// fix), smoothed over a short window, with the car's position, heading and g-forces at a time.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/data.h"
#include "scene3d/scene3d_camera.h"  // Vec3

namespace lum {

struct EnvironmentViewState;

inline constexpr std::array<std::string_view, 4> kLatCandidates{"gps_rtk_lat", "gps_lat", "GPS_Lat", "fused_lat"};
inline constexpr std::array<std::string_view, 4> kLonCandidates{"gps_rtk_lng", "gps_lng", "GPS_Long", "fused_lon"};
inline constexpr std::array<std::string_view, 4> kAltCandidates{"gps_rtk_alt", "gps_alt", "altitude", "GPS_Alt"};

struct GForces {
    double speed = 0.0;         // m/s, horizontal
    double longitudinal = 0.0;  // g, positive when speeding up
    double lateral = 0.0;       // g, positive towards the right of the direction of travel
};

// What a rebuild produces; the view keeps it in its state.
struct TrajectoryBuild {
    std::vector<double> raw_times;
    std::vector<Vec3> raw_points;
    std::vector<double> smooth_times;
    std::vector<Vec3> smooth_points;
    std::optional<std::pair<double, double>> scene_origin;  // lat, lon in degrees
    std::optional<double> origin_alt;
};

// The first candidate, in list order, that is exactly the name of a channel; empty when none is.
std::string first_present_channel(const Dataset& ds, std::span<const std::string_view, 4> candidates);

// The largest channel length, or the shared axis length of a recording without channels.
std::uint64_t trajectory_size_signature(const Dataset& ds);

// `smoothing` seconds in whole milliseconds, saturating (negative or NaN give 0).
std::uint32_t smoothing_key_ms(float smoothing);

// Which data set the latitude channel belongs to: the data set's address and the channel's
// values and times (their storage, length and a sample of them). Another recording or the lap
// view in its place gives another value.
std::uint64_t trajectory_fingerprint(const Dataset& ds, std::string_view lat);

// Builds the trajectory from the named channels (exact names; empty `alt` = no altitudes).
// Empty when the latitude or longitude channel is missing.
TrajectoryBuild build_replay_trajectory(const Dataset& ds, std::string_view lat, std::string_view lon,
                                        std::string_view alt, float smoothing);

// Lookups on the smoothed lists (times taken as sorted). Before the first time the first point,
// after the last one the last point; a one-point trajectory gives that point and heading 0.
std::optional<Vec3> trajectory_position_at(std::span<const double> times, std::span<const Vec3> points, double t);
// Compass bearing in radians (0 = north, π/2 = east); 0 when standing still.
double trajectory_heading_at(std::span<const double> times, std::span<const Vec3> points, double t);
std::optional<GForces> g_forces_at(std::span<const double> times, std::span<const Vec3> points, double t);

// Chooses the position channels and rebuilds the trajectory of the state when the latitude
// channel, the size signature, the smoothing or the data set changed, or while it is empty.
void refresh_replay_trajectory(EnvironmentViewState& s, const Dataset& ds);
std::optional<Vec3> trajectory_position_at(const EnvironmentViewState& s, double t);
double trajectory_heading_at(const EnvironmentViewState& s, double t);
std::optional<GForces> g_forces_at(const EnvironmentViewState& s, double t);

}  // namespace lum
