#pragma once
// The 3D scene's state, held by the application for its whole run and never saved: the settings
// of the control row, the smoothed-track cache, and the results and bookkeeping of the
// background jobs (ground texture, terrain grid, buildings).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/job_receiver.h"
#include "platform/textures.h"

namespace lum {

enum class GroundKind : std::uint8_t { Satellite, Map, Vector };

struct GeoPoint {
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
    platform::Texture image;  // owns `texture`: released when the ground is replaced or dropped
    std::uint32_t width = 768, height = 768;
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
    // What of the answer was left out to keep a frame cheap, for the error line; empty when nothing.
    std::string left_out{};
};

struct Scene3dState {
    using Clock = std::chrono::steady_clock;

    // Settings (the control row).
    bool open = false;
    bool playing = false;
    double speed = 1.0;
    // When Play was last pressed, and the 3D Render's speed while it moves the shared cursor for
    // both views (the application sets it each frame; replay_lead.h): the replay then follows.
    std::optional<Clock::time_point> play_started;
    std::optional<double> led_rate;
    // The toolkit frame that last moved the replay: a frame after a gap carries the idle wait.
    std::optional<std::int64_t> played_frame;
    // The toolkit frame a modal wait (platform/frame_loop.h) ended in: the frame after it carries
    // the wait as its frame time, which is no replay time.
    std::optional<std::int64_t> modal_frame;
    void resume_after_modal(std::int64_t frame) { modal_frame = frame; }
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
    std::optional<GeoPoint> terrain_anchor, buildings_anchor;
    std::optional<std::string> ground_error, terrain_error, buildings_error;
    double ground_fetch_s = 1.0;  // how long the last ground job took, seconds (0 … 5)
};

}  // namespace lum
