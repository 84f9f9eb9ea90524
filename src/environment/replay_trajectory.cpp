/*
 * Turns a recording's latitude, longitude and altitude channels into a local 3D track and answers
 * position, heading and g-force queries on it. build_replay_trajectory drops bad fixes, projects
 * the rest around the first good one, removes near-duplicates and averages over a time window.
 * refresh_replay_trajectory stores the result in EnvironmentViewState, rebuilding when its key
 * changes or no points exist, so it has to run before the state overloads are queried. The queries
 * rest on lookup_index, which needs times in increasing order.
 */
#include "environment/replay_trajectory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "analysis/dsp.h"
#include "environment/environment_state.h"
#include "environment/georef.h"

namespace lum {
namespace {

constexpr double kGravity = 9.81;
constexpr double kDiffStep = 0.3;
constexpr double kDuplicateDistance = 0.001;
constexpr double kStillDistance = 0.05;

const Channel* channel_named(const Dataset& ds, std::string_view name) {
    if (name.empty()) return nullptr;
    for (const Channel& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

// The channel's values on the axis T: copied when it stands on the same list, else resampled.
std::vector<double> values_on(const Dataset& ds, const Channel& c, const std::vector<double>& T) {
    const std::vector<double>& axis = channel_times(ds, c);
    // Compares addresses, not contents: an equal but separate time list is resampled. The copy may
    // be shorter than T, so the caller must bound its indices by the copy's size.
    if (&axis != &T || axis.size() != T.size()) return resample_to_times(axis, c.values, T);
    return c.values;
}

// Index i of the lookups: the count of times strictly below t, clamped to [1, n - 1] (n >= 2).
std::size_t lookup_index(std::span<const double> times, double t) {
    const std::size_t n = times.size();
    std::size_t b = 0, size = n;
    // Binary search that halves the candidates from b on: for times 0, 1, 2, 3 and t = 1.5, b goes
    // 0, 0, 1 and the last test gives 2, the segment from 1 to 2. The clamp keeps i - 1 and i
    // valid for times outside the range as well.
    while (size > 1) {
        const std::size_t half = size / 2;
        if (t > times[b + half]) {
            b += half;
        }
        size -= half;
    }
    if (t > times[b]) ++b;
    return std::clamp<std::size_t>(b, 1, n - 1);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

std::uint64_t mix_values(std::uint64_t h, const std::vector<double>& v) {
    h = mix(h, reinterpret_cast<std::uintptr_t>(v.data()));
    h = mix(h, v.size());
    if (v.empty()) return h;
    // Samples 32 values from first to last, with repeats in short lists, so the cost does not grow
    // with the recording. Hashing the bits lets NaN take part.
    for (std::size_t k = 0; k < 32; ++k) h = mix(h, std::bit_cast<std::uint64_t>(v[(v.size() - 1) * k / 31]));
    return h;
}

}  // namespace

std::uint64_t trajectory_fingerprint(const Dataset& ds, std::string_view lat) {
    std::uint64_t h = mix(0, reinterpret_cast<std::uintptr_t>(&ds));
    const Channel* c = channel_named(ds, lat);
    h = mix(h, c ? 1 : 0);
    if (!c) return h;
    h = mix_values(h, c->values);
    return mix_values(h, channel_times(ds, *c));
}

std::string first_present_channel(const Dataset& ds, std::span<const std::string_view, 4> candidates) {
    for (std::string_view name : candidates)
        if (channel_named(ds, name)) return std::string(name);
    return {};
}

std::uint64_t trajectory_size_signature(const Dataset& ds) {
    if (ds.channels.empty()) return ds.time.size();
    std::uint64_t n = 0;
    for (const Channel& c : ds.channels) n = std::max<std::uint64_t>(n, c.values.size());
    return n;
}

std::uint32_t smoothing_key_ms(float smoothing) {
    const float ms = smoothing * 1000.0f;
    // Negated so that NaN gives 0 as well. The cap below is needed because converting a float
    // beyond the integer's range is undefined.
    if (!(ms > 0.0f)) return 0;
    if (ms >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

TrajectoryBuild build_replay_trajectory(const Dataset& ds, std::string_view lat, std::string_view lon,
                                        std::string_view alt, float smoothing) {
    TrajectoryBuild out;
    const Channel* la_ch = channel_named(ds, lat);
    const Channel* lo_ch = channel_named(ds, lon);
    if (!la_ch || !lo_ch) return out;
    const std::vector<double>& T = channel_times(ds, *la_ch);
    const std::vector<double>& LA = la_ch->values;
    const std::vector<double> LO = values_on(ds, *lo_ch, T);
    const Channel* al_ch = channel_named(ds, alt);
    const std::vector<double> AL = al_ch ? values_on(ds, *al_ch, T) : std::vector<double>{};

    // The vertical zero is the first accepted sample that has an altitude: a leading fix without
    // one must not leave the whole track floating at its full altitude.
    std::optional<double> h0;
    const std::size_t n = std::min({LA.size(), T.size(), LO.size()});
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(LA[i]) || !std::isfinite(LO[i])) continue;
        // Exactly 0, 0 counts as no fix and must not become the scene origin, which is the first
        // accepted sample.
        if (LA[i] == 0.0 && LO[i] == 0.0) continue;
        if (!out.scene_origin) out.scene_origin = {LA[i], LO[i]};
        const auto [x, y] = latlon_to_local(LA[i], LO[i], out.scene_origin->first, out.scene_origin->second);
        double z = 0.0;
        // Altitudes NaN, 120, 123.5 give z 0, 0, 3.5; samples without an altitude stay at 0.
        if (i < AL.size() && std::isfinite(AL[i])) {
            if (!h0) h0 = AL[i];
            z = AL[i] - *h0;
        }
        out.raw_times.push_back(T[i]);
        out.raw_points.push_back({x, y, z});
    }
    out.origin_alt = h0;

    std::vector<double> kt;
    std::vector<Vec3> kp;
    kt.reserve(out.raw_times.size());
    kp.reserve(out.raw_points.size());
    for (std::size_t i = 0; i < out.raw_points.size(); ++i) {
        // Measured from the last kept point, so slow movement still adds up: of points at 0,
        // 0.0006 and 0.0012 the first and third stay. The negation drops a NaN distance too.
        if (!kp.empty() && !(length(out.raw_points[i] - kp.back()) > kDuplicateDistance)) continue;
        kt.push_back(out.raw_times[i]);
        kp.push_back(out.raw_points[i]);
    }

    // A negative or NaN smoothing gives a zero window, which averages only points of equal time.
    const double half = static_cast<double>(smoothing) * 0.5 > 0.0 ? static_cast<double>(smoothing) * 0.5 : 0.0;
    out.smooth_times.reserve(kt.size());
    out.smooth_points.reserve(kp.size());
    // l and m bound the window [tk - half, tk + half], both ends included, and only move forward
    // as tk grows. With smoothing 1 and times 0, 0.25, 0.5, 0.75 the first point averages three
    // samples, 0 to 0.5.
    std::size_t l = 0, m = 0;
    for (std::size_t k = 0; k < kt.size(); ++k) {
        const double tk = kt[k];
        while (l < kt.size() && tk - half > kt[l]) ++l;
        while (m < kt.size() && tk + half >= kt[m]) ++m;
        Vec3 sum{0, 0, 0};
        for (std::size_t j = l; j < m; ++j) sum = sum + kp[j];
        const double count = static_cast<double>(std::max<std::size_t>(m > l ? m - l : 0, 1));
        out.smooth_times.push_back(tk);
        out.smooth_points.push_back((1.0 / count) * sum);
    }
    return out;
}

std::optional<Vec3> trajectory_position_at(std::span<const double> times, std::span<const Vec3> points, double t) {
    const std::size_t n = std::min(times.size(), points.size());
    if (n == 0) return std::nullopt;
    if (n == 1) return points[0];
    const std::size_t i = lookup_index(times.first(n), t);
    const double t0 = times[i - 1], t1 = times[i];
    // Equal times would divide by zero below. The clamp on u then holds the end points for t
    // outside the track.
    if (!(t0 < t1)) return points[i - 1];
    const double u = std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
    return points[i - 1] + u * (points[i] - points[i - 1]);
}

double trajectory_heading_at(std::span<const double> times, std::span<const Vec3> points, double t) {
    const std::size_t n = std::min(times.size(), points.size());
    if (n < 2) return 0.0;
    const std::size_t i = lookup_index(times.first(n), t);
    const std::size_t j1 = std::min(i + 2, n - 1);
    // A span of several points steadies the direction: i = 10 uses points 7 and 12, with both ends
    // cut off at the track's limits.
    const std::size_t j0 = i < 3 ? 0 : i - 3;
    const Vec3 d = points[j1] - points[j0];
    // Angle from +y towards +x: d = (1, 0) gives pi / 2. With 0.05 or less of movement there is no
    // usable direction and the heading is 0.
    if (length(d) > kStillDistance) return std::atan2(d[0], d[1]);
    return 0.0;
}

std::optional<GForces> g_forces_at(std::span<const double> times, std::span<const Vec3> points, double t) {
    const auto p0 = trajectory_position_at(times, points, t - kDiffStep);
    const auto p1 = trajectory_position_at(times, points, t);
    const auto p2 = trajectory_position_at(times, points, t + kDiffStep);
    if (!p0 || !p1 || !p2) return std::nullopt;
    // Mean velocities over the 0.3 s before and after t, in the horizontal plane only; their
    // middles lie 0.3 s apart, so the same step turns their difference into acceleration.
    const double v1x = ((*p1)[0] - (*p0)[0]) / kDiffStep, v1y = ((*p1)[1] - (*p0)[1]) / kDiffStep;
    const double v2x = ((*p2)[0] - (*p1)[0]) / kDiffStep, v2y = ((*p2)[1] - (*p1)[1]) / kDiffStep;
    GForces g;
    g.speed = (std::hypot(v1x, v1y) + std::hypot(v2x, v2y)) / 2.0;
    const double sx = v1x + v2x, sy = v1y + v2y;
    const double s = std::hypot(sx, sy);
    // Without a direction of travel the acceleration cannot be split, so only the speed is set.
    if (s < 0.001) return g;
    const double ux = sx / s, uy = sy / s;
    const double ax = (v2x - v1x) / kDiffStep, ay = (v2y - v1y) / kDiffStep;
    // Projection on the direction of travel: going from 10 to 10.6 m/s gives 2 / 9.81 = 0.204 g.
    // Lateral is positive when turning towards +x while moving along +y.
    g.longitudinal = (ax * ux + ay * uy) / kGravity;
    g.lateral = (ax * uy - ay * ux) / kGravity;
    return g;
}

void refresh_replay_trajectory(EnvironmentViewState& s, const Dataset& ds) {
    s.lat_channel = first_present_channel(ds, kLatCandidates);
    s.lon_channel = first_present_channel(ds, kLonCandidates);
    s.alt_channel = first_present_channel(ds, kAltCandidates);
    const std::uint64_t len = trajectory_size_signature(ds);
    const std::uint32_t ms = smoothing_key_ms(s.smoothing);
    const std::uint64_t data = trajectory_fingerprint(ds, s.lat_channel);
    // An empty track never counts as up to date, so it is tried again on every call.
    if (len == s.traj_key_len && s.lat_channel == s.traj_key_channel && ms == s.traj_key_smoothing_ms &&
        data == s.traj_key_data && !s.raw_points.empty())
        return;
    s.traj_key_len = len;
    s.traj_key_channel = s.lat_channel;
    s.traj_key_smoothing_ms = ms;
    s.traj_key_data = data;
    TrajectoryBuild b;
    // Without channels b stays empty and the moves below clear the old track.
    if (!ds.channels.empty()) b = build_replay_trajectory(ds, s.lat_channel, s.lon_channel, s.alt_channel, s.smoothing);
    s.raw_times = std::move(b.raw_times);
    s.raw_points = std::move(b.raw_points);
    s.smooth_times = std::move(b.smooth_times);
    s.smooth_points = std::move(b.smooth_points);
    s.scene_origin = b.scene_origin;
    s.origin_alt = b.origin_alt;
    ++s.trajectory_builds;
}

std::optional<Vec3> trajectory_position_at(const EnvironmentViewState& s, double t) {
    return trajectory_position_at(s.smooth_times, s.smooth_points, t);
}

double trajectory_heading_at(const EnvironmentViewState& s, double t) {
    return trajectory_heading_at(s.smooth_times, s.smooth_points, t);
}

std::optional<GForces> g_forces_at(const EnvironmentViewState& s, double t) {
    return g_forces_at(s.smooth_times, s.smooth_points, t);
}

}  // namespace lum
