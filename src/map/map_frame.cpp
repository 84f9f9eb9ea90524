/*
 * Per-frame decisions of a map view, made without drawing. The cursor time is turned into a fix
 * and a heading through one nearest-time search, the track's bounding box into a centre and zoom,
 * and the shared time range into a range of fixes. The last two functions step a gate placement
 * through its states, held in `placing_gate`, `gate_first` and `gate_captured`. The searches are
 * binary, so the times they get must ascend.
 */
#include "map/map_frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lum {

// Compares the first time not below `t` with the one before it. With times 0, 1, 2 and t = 1.5 the
// search gives index 2; both lie 0.5 away, so the strict comparison keeps index 1. Times past
// either end give the end index.
std::optional<std::size_t> nearest_time_index(std::span<const double> times, double t) {
    if (times.empty()) return std::nullopt;
    const std::size_t i = std::size_t(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    if (i == 0) return 0;
    if (i == times.size()) return times.size() - 1;
    return std::abs(times[i] - t) < std::abs(times[i - 1] - t) ? i : i - 1;
}

std::optional<LonLat> cursor_position(const GpsTrack& track, double cursor_time) {
    const std::optional<std::size_t> i = nearest_time_index(track.times, cursor_time);
    if (!i) return std::nullopt;
    return track.points[*i];
}

std::optional<double> map_heading(const Dataset& ds, double cursor_time) {
    const ChannelLookup yaw = find_channel(ds, "fused_yaw");
    if (!yaw.found || ds.time.size() < 2) return std::nullopt;
    const Channel& ch = ds.channels[yaw.index];
    // A merged source's yaw may stand on its own axis; its own times then give the index.
    const std::vector<double>& axis = ch.time ? *ch.time : ds.time;
    const std::optional<std::size_t> i = nearest_time_index(axis, cursor_time);
    if (!i || *i >= ch.values.size() || !std::isfinite(ch.values[*i])) return std::nullopt;
    return ch.values[*i] * 0.017453292519943295;
}

namespace {

double mercator_y(double lat_deg) {
    const double r = lat_deg * 0.017453292519943295;
    return (1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / std::numbers::pi) / 2.0;
}

}  // namespace

// At zoom z the world is 256 · 2^z points wide, so each axis gives the zoom at which its extent
// fills 85 % of the area, and the smaller one wins. A span of 3.6° in 1000 points: log2(850 /
// (0.01 · 256)) ≈ 8.4. The 1e-9 floors keep a single-point track from dividing by zero; it ends at
// the clamp, 18.
double fit_zoom(const GpsTrack& t, double w, double h) {
    const double dx = std::max((t.lon_max - t.lon_min) / 360.0, 1e-9);
    double dy = std::abs(mercator_y(t.lat_min) - mercator_y(t.lat_max));
    dy = std::isfinite(dy) ? std::max(dy, 1e-9) : 1.0;  // a pole: the whole world's height
    const double zx = std::log2(std::max(0.85 * w, 64.0) / (dx * 256.0));
    const double zy = std::log2(std::max(0.85 * h, 64.0) / (dy * 256.0));
    return std::clamp(std::min(zx, zy), 2.0, 18.0);
}

void fit_map(MapView& map, double w, double h) {
    if (map.fitted) return;
    const GpsTrack& t = map.track;
    if (t.points.empty()) {
        map.fitted = true;
        return;
    }
    // The negated comparisons also catch NaN. `fitted` stays false here, unlike in the other early
    // returns, which settle the matter until it is cleared again.
    if (!(w > 1.0) || !(h > 1.0)) return;
    if (!std::isfinite(t.lat_min) || !std::isfinite(t.lat_max) || !std::isfinite(t.lon_min) ||
        !std::isfinite(t.lon_max)) {
        map.fitted = true;
        return;
    }
    map.memory.center_at({(t.lon_min + t.lon_max) / 2.0, (t.lat_min + t.lat_max) / 2.0});
    map.memory.set_zoom(fit_zoom(t, w, h));
    map.fitted = true;
}

std::optional<std::pair<std::size_t, std::size_t>> highlight_range(const GpsTrack& track,
                                                                   const std::optional<Range2>& highlight) {
    if (!highlight || track.times.empty()) return std::nullopt;
    const std::vector<double>& t = track.times;
    const double t0 = t.front(), tn = t.back();
    // Half a percent of the track's duration counts as touching its ends: on a track from 0 to 200
    // s the margin is 1 s, so a range of 0.5 to 199.5 s is the whole track.
    const double m = std::max((tn - t0) * 0.005, 1e-9);
    const double start = (*highlight)[0], end = (*highlight)[1];
    if (start <= t0 + m && end >= tn - m) return std::nullopt;
    const std::size_t s = std::size_t(std::lower_bound(t.begin(), t.end(), start) - t.begin());
    const std::size_t e = std::size_t(std::upper_bound(t.begin(), t.end(), end) - t.begin());
    // Written without a subtraction, since `e` can lie below `s` for a reversed range and the
    // indices are unsigned.
    if (e > s + 1) return std::make_pair(s, e);
    return std::nullopt;
}

void cancel_gate_placement(MapView& map) {
    if (!map.placing_gate) return;
    map.placing_gate = false;
    map.gate_first.reset();
}

void take_gate_click(MapView& map, LatLon p) {
    if (!map.placing_gate) return;
    if (map.gate_first) {
        // `gate_first` must be read into the gate before it is reset.
        map.gate_captured = GateConfig{*map.gate_first, p};
        map.gate_first.reset();
        map.placing_gate = false;
    } else {
        map.gate_first = p;
    }
}

}  // namespace lum
