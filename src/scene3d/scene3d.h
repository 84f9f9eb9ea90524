#pragma once
// The 3D scene's state and the logic of one frame apart from drawing: the time range, real-time
// playback, channel values at a time, the smoothed GPS track, the car's pose and the chase camera.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/job_receiver.h"
#include "model/data.h"
#include "scene3d/scene3d_camera.h"

namespace lum {

enum class GroundKind : std::uint8_t { Satellite, Map, Vector };

struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
};

// An image of the ground around a point, as the ground job delivers it (straight-alpha RGBA).
struct GroundTexture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
    double center_lat = 0.0, center_lon = 0.0;
    std::array<double, 2> center_px{384.0, 384.0};
    double meters_per_px = 1.0;
    std::uint32_t zoom = 18;
    GroundKind kind = GroundKind::Satellite;
};

// The uploaded ground texture with the placement of the image it was made from.
struct SceneGround {
    std::uint64_t texture = 0;
    double center_lat = 0.0, center_lon = 0.0;
    std::array<double, 2> center_px{384.0, 384.0};
    double meters_per_px = 1.0;
    std::uint32_t zoom = 18;
    GroundKind kind = GroundKind::Satellite;
};

// Heights around a point from the elevation service (rows south to north, columns west to east).
struct TerrainLocal {
    std::vector<double> heights;
    double centre_lat = 0.0, centre_lon = 0.0;
    double half_extent_m = 220.0;
    std::uint64_t n = 17;
};
// A 2 × 2 block of Terrain-RGB tiles as one 1024 × 1024 mosaic, NaN where no tile came.
struct TerrainMercator {
    std::vector<float> heights;
    std::int64_t tile_x0 = 0, tile_y0 = 0;
    std::uint64_t size = 1024;
    std::uint32_t zoom = 12;
};
using TerrainGrid = std::variant<TerrainLocal, TerrainMercator>;

struct Building {
    std::vector<std::array<double, 2>> footprint;  // (east, north) metres around the query point
    double height = 5.0;
};
struct SceneBuildings {
    std::vector<Building> buildings;
    double lat = 0.0, lon = 0.0;  // the point they were queried around
};

struct Scene3dState {
    using Clock = std::chrono::steady_clock;

    // Settings (the control row).
    bool open = false;
    bool playing = false;
    double speed = 1.0;
    double fov_deg = 55.0;
    double camera_height = 2.0;
    double smoothing_ms = 400.0;
    GroundKind ground_kind = GroundKind::Satellite;
    std::uint32_t zoom = 18;
    bool terrain_on = true;
    bool buildings_on = true;

    std::string maptiler_key;  // overwritten from the application's key before drawing
    std::string terrain_key;

    // Smoothed track, on the time axis of the recording's gps_lat.
    std::vector<double> track_time;
    std::vector<double> track_lat;
    std::vector<double> track_lon;
    std::size_t track_len = 0;
    double track_smoothing_ms = -1.0;
    std::uint64_t track_key = 0;  // which data set the track was built from (track_fingerprint)

    // Background results and job bookkeeping.
    std::optional<SceneGround> ground;
    std::optional<TerrainGrid> terrain;
    std::optional<SceneBuildings> buildings;
    std::optional<JobReceiver<GroundTexture>> ground_rx;
    std::optional<JobReceiver<TerrainGrid>> terrain_rx;
    std::optional<JobReceiver<SceneBuildings>> buildings_rx;
    std::optional<Clock::time_point> ground_requested_at, terrain_requested_at, buildings_requested_at;
    std::optional<LatLon> terrain_anchor, buildings_anchor;
    std::optional<std::string> ground_error, terrain_error, buildings_error;
};

// First and last time of the shared axis; 0 and 1 when it is empty or not increasing.
std::array<double, 2> scene_time_range(const Dataset& ds);

// One playback step of `dt` seconds while playing: the cursor stops at t_end and playback with it.
// True when the frame must be repainted again (playback was running).
bool advance_playback(Scene3dState& s, double& cursor, double dt, double t_end);

// The Play/Pause click: playing is inverted; starting at or past t_end restarts from t_start.
void toggle_playback(Scene3dState& s, double& cursor, double t_start, double t_end);

// Index of the sample of `times` nearest to t (the earlier one on a tie; 0 under two samples).
std::size_t nearest_index(const std::vector<double>& times, double t);

// Raw value of the first channel named exactly `name` at its sample nearest to t, on the
// channel's own axis (the shared one when it has none); none when missing or not finite, or
// when that axis has fewer than two samples.
std::optional<double> channel_value_at(const Dataset& ds, std::string_view name, double t);

// The smoothed track of gps_lat/gps_lng on gps_lat's axis: a moving average over valid fixes
// within ±smoothing_ms/2 of each sample; NaN where a sample is not a valid fix.
struct SmoothedTrack {
    std::vector<double> time, lat, lon;
};
SmoothedTrack smooth_track(const Dataset& ds, double smoothing_ms);

// Tells data sets apart for the track cache: the position channels' storage, sizes and a few
// sampled values, so another recording or the lap view of equal length is seen as new.
std::uint64_t track_fingerprint(const Dataset& ds);
// Rebuilds the state's track when its length, the smoothing or the data set changed.
void refresh_track(Scene3dState& s, const Dataset& ds);

// Where the car is, how it is turned, and from where it is seen, at time t.
struct ScenePose {
    std::optional<LatLon> position;
    double yaw = 0.0, pitch = 0.0, roll = 0.0;  // radians
    std::array<double, 9> m{};                    // body axes in the scene, column by column
    std::array<double, 2> fwd{0, 1};              // (east, north), unit
    std::array<double, 2> side{1, 0};
};
ScenePose scene_pose(const Scene3dState& s, const Dataset& ds, double t);

// The chase camera 5 m behind the car over the scene rectangle (min x, min y, max x, max y).
SceneCamera chase_camera(const Scene3dState& s, const ScenePose& pose, std::array<float, 4> rect);

// Offset in metres (east, north) of `p` from `o` on the sphere of radius 6378137 m.
std::array<double, 2> local_offset(const LatLon& o, const LatLon& p);

}  // namespace lum
