/*
 * Drives the replay cursor and derives from a dataset what the 3D scene needs at that time: the
 * smoothed GPS track, the vehicle's attitude and position, and the camera behind it. Scene3dState
 * carries the playback flags and the cached track between calls. refresh_track has to run before
 * scene_pose for the pose to follow the current dataset and smoothing, and chase_camera then works
 * from that pose. Values are looked up by nearest sample, each channel on its own time axis.
 */
#include "scene3d/scene3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/dsp.h"
#include "gnss/wgs84.h"

namespace lum {

namespace {

using gnss::kEarthRadius;
constexpr double kDeg = M_PI / 180.0;

// The pointer leads into ds.channels, so it is good only while that list is unchanged.
const Channel* exact_channel(const Dataset& ds, std::string_view name) {
    for (const Channel& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// Hashes the exact bit pattern, so even a NaN contributes a repeatable value.
std::uint64_t bits(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Takes the buffer address, the length and 32 evenly spread values, so the cost does not grow with
// the recording. The first and last values are always among them: 63 values give indices 0, 2, 4
// up to 62.
std::uint64_t mix_values(std::uint64_t h, const std::vector<double>& v) {
    h = mix(h, reinterpret_cast<std::uintptr_t>(v.data()));
    h = mix(h, v.size());
    if (v.empty()) return h;
    for (std::size_t k = 0; k < 32; ++k) h = mix(h, bits(v[(v.size() - 1) * k / 31]));
    return h;
}

}  // namespace

// An axis that is empty or does not advance gives 0 to 1, so callers always get a range of
// positive length.
std::array<double, 2> scene_time_range(const Dataset& ds) {
    if (ds.time.empty() || !(ds.time.back() > ds.time.front())) return {0.0, 1.0};
    return {ds.time.front(), ds.time.back()};
}

// Returns whether it was playing on entry, so the frame that reaches the end and stops still
// returns true. With led_rate set the cursor is not moved here, but the end test still applies.
bool advance_playback(Scene3dState& s, double& cursor, double dt, double t_end) {
    if (!s.playing) return false;
    if (!s.led_rate) cursor += dt * s.speed;
    if (cursor >= t_end) {
        cursor = t_end;
        s.playing = false;
    }
    return true;
}

// Yields frame_dt only when the previous frame was also a playing one. The first frame after a
// start, a skipped frame or a modal yields 0, which keeps the time spent outside playback from
// making the cursor jump. Played at frame 7, a call at 8 gets frame_dt, but a next call at 10 gets
// 0.
double playback_step(Scene3dState& s, std::int64_t frame, double frame_dt) {
    const bool after_modal = s.modal_frame && *s.modal_frame + 1 == frame;
    const bool continued = s.playing && s.played_frame && *s.played_frame + 1 == frame && !after_modal;
    // Must follow the line above, which still needs the previous value.
    s.played_frame = s.playing ? std::optional<std::int64_t>(frame) : std::nullopt;
    return continued ? frame_dt : 0.0;
}

// Play pressed at the end starts over from t_start; otherwise advance_playback would stop it again
// on its next step.
void toggle_playback(Scene3dState& s, double& cursor, double t_start, double t_end) {
    s.playing = !s.playing;
    if (s.playing) s.play_started = Scene3dState::Clock::now();
    if (s.playing && cursor >= t_end) cursor = t_start;
}

// Needs ascending times. A tie goes to the earlier sample: with times 0 and 1, t = 0.5 gives 0. An
// empty list also gives 0, so callers check the index against their values.
std::size_t nearest_index(const std::vector<double>& times, double t) {
    if (times.size() < 2) return 0;
    const std::size_t i = std::size_t(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    if (i == 0) return 0;
    if (i == times.size()) return times.size() - 1;
    return std::abs(times[i - 1] - t) <= std::abs(times[i] - t) ? i - 1 : i;
}

std::optional<double> channel_value_at(const Dataset& ds, std::string_view name, double t) {
    const Channel* c = exact_channel(ds, name);
    if (c == nullptr) return std::nullopt;
    const std::vector<double>& times = channel_times(ds, *c);
    if (times.size() < 2) return std::nullopt;
    const std::size_t i = nearest_index(times, t);
    if (i >= c->values.size() || !std::isfinite(c->values[i])) return std::nullopt;
    return c->values[i];
}

// Averages the valid fixes in a time window centred on each sample. The result has one entry per
// time of the latitude axis, NaN where the sample itself has no valid fix; neighbours do not fill
// it in.
SmoothedTrack smooth_track(const Dataset& ds, double smoothing_ms) {
    SmoothedTrack out;
    const Channel* lat = exact_channel(ds, "gps_lat");
    const Channel* lng = exact_channel(ds, "gps_lng");
    const std::vector<double>& times = lat ? channel_times(ds, *lat) : ds.time;
    out.time = times;
    const std::size_t n = times.size();
    out.lat.assign(n, NAN);
    out.lon.assign(n, NAN);
    if (lat == nullptr || lng == nullptr) return out;

    // Longitudes and fix flags brought onto the latitude's axis when they stand on another one.
    const std::vector<double>& lng_times = channel_times(ds, *lng);
    std::vector<double> lng_resampled;
    const std::vector<double>* lng_values = &lng->values;
    // The address test comes first because it spares comparing the two axes element by element
    // when they are the same vector.
    if (&lng_times != &times && lng_times != times) {
        lng_resampled = resample_to_times(lng_times, lng->values, times);
        lng_values = &lng_resampled;
    }
    const Channel* valid = exact_channel(ds, "gps_valid");
    const std::vector<double>* valid_times = valid ? &channel_times(ds, *valid) : nullptr;
    const bool valid_same_axis = valid && (valid_times == &times || *valid_times == times);

    std::vector<char> ok(n, 0);
    for (std::size_t s = 0; s < n; ++s) {
        if (valid) {
            // On another axis the nearest flag is taken, not an interpolated one, so it stays a
            // plain yes or no.
            const std::size_t k = valid_same_axis ? s : nearest_index(*valid_times, times[s]);
            // With a gps_valid channel present, a sample without a flag is rejected like one
            // flagged 0; without the channel, only the coordinates decide.
            if (k >= valid->values.size() || valid->values[k] == 0.0) continue;
        }
        if (s >= lat->values.size() || s >= lng_values->size()) continue;
        const double a = lat->values[s], b = (*lng_values)[s];
        if (!std::isfinite(a) || !std::isfinite(b) || (a == 0.0 && b == 0.0)) continue;
        ok[s] = 1;
    }

    // Window sums of offsets from the first fix, carried along as the window slides: exact
    // enough (1e-13° on two hours at 100 Hz) and linear, with no list beside the result, since
    // allocating and touching memory is what a rebuild mostly costs. Every window is a contiguous
    // run of the ascending axis.
    std::size_t first = 0;
    while (first < n && !ok[first]) ++first;
    if (first == n) return out;
    const double* la = lat->values.data();
    const double* lo_values = lng_values->data();
    const double lat0 = la[first], lon0 = lo_values[first];
    double sum_lat = 0.0, sum_lon = 0.0;
    std::size_t count = 0;
    const auto enter = [&](std::size_t k) {
        if (!ok[k]) return;
        sum_lat += la[k] - lat0;
        sum_lon += lo_values[k] - lon0;
        ++count;
    };
    const auto leave = [&](std::size_t k) {
        if (!ok[k]) return;
        sum_lat -= la[k] - lat0;
        sum_lon -= lo_values[k] - lon0;
        --count;
    };
    // Half the window in seconds: 500 ms of smoothing averages from 0.25 s before to 0.25 s after.
    const double h = smoothing_ms / 1000.0 * 0.5;
    // Both ends only move forward, so each sample enters once and leaves at most once.
    std::size_t lo = 0, hi = 0;  // window [lo, hi)
    for (std::size_t u = 0; u < n; ++u) {
        // The window stands still over rejected samples and catches up at the next accepted one.
        if (!ok[u]) continue;
        const double tu = times[u];
        while (hi < u + 1) enter(hi++);
        while (hi < n && times[hi] <= tu + h) enter(hi++);
        // A sample before lo that is back inside the bound (a non-ascending axis) is not looked
        // for again: the walk of the window stops at the first sample outside it.
        while (lo < u && !(times[lo] >= tu - h)) leave(lo++);
        // Count is at least 1 here: hi has been pushed past u, lo stops at u at the latest, and u
        // itself is accepted.
        const double inv = 1.0 / double(count);
        out.lat[u] = lat0 + sum_lat * inv;
        out.lon[u] = lon0 + sum_lon * inv;
    }
    return out;
}

// Covers the values and the time axis of the three channels smooth_track reads. The presence bit
// makes adding or removing a channel change the key.
std::uint64_t track_fingerprint(const Dataset& ds) {
    std::uint64_t h = mix(0, reinterpret_cast<std::uintptr_t>(&ds));
    for (std::string_view name : {"gps_lat", "gps_lng", "gps_valid"}) {
        const Channel* c = exact_channel(ds, name);
        h = mix(h, c ? 1 : 0);
        if (!c) continue;
        h = mix_values(h, c->values);
        h = mix_values(h, channel_times(ds, *c));
    }
    return h;
}

// Rebuilds only when the length, the smoothing or the fingerprint has changed. An empty track
// never counts as cached.
void refresh_track(Scene3dState& s, const Dataset& ds) {
    const Channel* lat = exact_channel(ds, "gps_lat");
    const std::size_t len = lat ? channel_times(ds, *lat).size() : ds.time.size();
    const std::uint64_t key = track_fingerprint(ds);
    if (len == s.track_len && s.smoothing_ms == s.track_smoothing_ms && !s.track_lat.empty() && key == s.track_key)
        return;
    SmoothedTrack t = smooth_track(ds, s.smoothing_ms);
    s.track_len = len;
    s.track_smoothing_ms = s.smoothing_ms;
    s.track_key = key;
    s.track_time = std::move(t.time);
    s.track_lat = std::move(t.lat);
    s.track_lon = std::move(t.lon);
}

// Angles are in radians. They form a quaternion, applied as roll, then pitch, then yaw, which is
// expanded into a rotation matrix. The result is stored by columns, each holding one body axis in
// east, north, up: a yaw of 90° alone gives a first column of (1, 0, 0), nose to the east.
std::array<double, 9> attitude_matrix(double yaw, double pitch, double roll) {
    const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
    const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    const double w = cr * cp * cy + sr * sp * sy;
    const double x = sr * cp * cy - cr * sp * sy;
    const double y = cr * sp * cy + sr * cp * sy;
    const double z = cr * cp * sy - sr * sp * cy;
    // Body axes into north-east-down.
    const double R[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    std::array<double, 9> m{};
    for (int c = 0; c < 3; ++c) {  // north-east-down to east-north-up
        m[std::size_t(3 * c + 0)] = R[1][c];
        m[std::size_t(3 * c + 1)] = R[0][c];
        // North and east swap places and down changes sign to become up.
        m[std::size_t(3 * c + 2)] = -R[2][c];
    }
    return m;
}

ScenePose scene_pose(const Scene3dState& s, const Dataset& ds, double t) {
    ScenePose p;
    // The first name with a finite value at t wins; with none the angle is 0. Channels hold
    // degrees, the pose radians.
    auto deg = [&](std::initializer_list<std::string_view> names) {
        for (std::string_view n : names)
            if (std::optional<double> v = channel_value_at(ds, n, t)) return *v * kDeg;
        return 0.0;
    };
    p.yaw = deg({"fused_yaw", "gps_course"});
    p.pitch = deg({"fused_pitch"});
    p.roll = deg({"fused_roll"});

    p.m = attitude_matrix(p.yaw, p.pitch, p.roll);
    auto unit = [](double e, double n, std::array<double, 2> fallback) {
        const double l = std::hypot(e, n);
        // An axis pointing almost straight up or down has no usable horizontal direction, and
        // dividing by its length would blow up.
        if (l < 1e-6) return fallback;
        return std::array<double, 2>{e / l, n / l};
    };
    p.fwd = unit(p.m[0], p.m[1], {0.0, 1.0});
    p.side = unit(p.m[3], p.m[4], {1.0, 0.0});

    // The smoothed track comes first. Where it has no finite point, the channels are read
    // directly, latitude and longitude each falling back from GPS to fused on its own; if either
    // is still missing, position stays unset.
    const std::size_t i = nearest_index(s.track_time, t);
    if (i < s.track_lat.size() && i < s.track_lon.size() && std::isfinite(s.track_lat[i]) &&
        std::isfinite(s.track_lon[i])) {
        p.position = GeoPoint{s.track_lat[i], s.track_lon[i]};
    } else {
        std::optional<double> la = channel_value_at(ds, "gps_lat", t);
        if (!la) la = channel_value_at(ds, "fused_lat", t);
        std::optional<double> lo = channel_value_at(ds, "gps_lng", t);
        if (!lo) lo = channel_value_at(ds, "fused_lon", t);
        if (la && lo) p.position = GeoPoint{*la, *lo};
    }
    return p;
}

// The vehicle is at the origin and the eye sits 5 units behind it: heading east, at (-5, 0,
// camera_height). Only the horizontal heading is used, so pitch and roll do not swing the camera.
SceneCamera chase_camera(const Scene3dState& s, const ScenePose& pose, std::array<float, 4> rect) {
    const Vec3 eye{-5.0 * pose.fwd[0], -5.0 * pose.fwd[1], s.camera_height};
    return look_at_camera(eye, Vec3{0, 0, 0.8}, s.fov_deg, rect);
}

// Metres east and north of o, on a flat approximation meant for short distances. A degree of
// longitude shrinks with the cosine of the latitude: at 60° it counts half as much as a degree of
// latitude.
std::array<double, 2> local_offset(const GeoPoint& o, const GeoPoint& p) {
    const double k = kEarthRadius * kDeg;
    return {(p.lon - o.lon) * k * std::cos(o.lat * kDeg), (p.lat - o.lat) * k};
}

}  // namespace lum
