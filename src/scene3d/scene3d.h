#pragma once
// The logic of one frame of the 3D scene apart from drawing: the time range, real-time playback,
// channel values at a time, the smoothed GPS track, the car's pose and the chase camera.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/data.h"
#include "scene3d/scene3d_camera.h"
#include "scene3d/scene3d_state.h"

namespace lum {

// First and last time of the shared axis; 0 and 1 when it is empty or not increasing.
std::array<double, 2> scene_time_range(const Dataset& ds);

// One playback step of `dt` seconds while playing: the cursor stops at t_end and playback with it.
// While another view leads (`led_rate`) the cursor is left to it, but for the stop at t_end.
// True when the frame must be repainted again (playback was running).
bool advance_playback(Scene3dState& s, double& cursor, double dt, double t_end);

// The replay's step on toolkit frame `frame` whose frame time is `frame_dt`: that time while the
// frame before also played, else none (the frame Play is pressed on, or the view comes back on,
// follows an idle wait of any length); none either on the frame after a modal wait ended.
double playback_step(Scene3dState& s, std::int64_t frame, double frame_dt);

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

// The car's body axes (x forward, y right, z down) in the scene (east, north, up), column by
// column, from yaw, pitch and roll in radians.
std::array<double, 9> attitude_matrix(double yaw, double pitch, double roll);

// Where the car is, how it is turned, and from where it is seen, at time t.
struct ScenePose {
    std::optional<GeoPoint> position;
    double yaw = 0.0, pitch = 0.0, roll = 0.0;  // radians
    std::array<double, 9> m{};                    // body axes in the scene, column by column
    std::array<double, 2> fwd{0, 1};              // (east, north), unit
    std::array<double, 2> side{1, 0};
};
ScenePose scene_pose(const Scene3dState& s, const Dataset& ds, double t);

// The chase camera 5 m behind the car over the scene rectangle (min x, min y, max x, max y).
SceneCamera chase_camera(const Scene3dState& s, const ScenePose& pose, std::array<float, 4> rect);

// Offset in metres (east, north) of `p` from `o` on the sphere of radius `kEarthRadius`.
std::array<double, 2> local_offset(const GeoPoint& o, const GeoPoint& p);

}  // namespace lum
