/*
 * Builds the GPS track of a recording and the map state around it. Both coordinate channels are
 * calibrated and brought onto the latitude channel's time axis, then filtered fix by fix into
 * parallel arrays with a running bounding box. A new map and a refreshed one go through the same
 * track builder, so they accept the same fixes. A refresh also bumps the generation that the line
 * caches compare and asks for a new fit.
 */
#include "map/map_state.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/dsp.h"
#include "map/web_mercator.h"

namespace lum {

namespace {

// Falls back to the literal name when nothing is found; `build_gps_track` then finds no such
// channel and gives an empty track.
std::string standard_channel(const Dataset& ds, const char* name) {
    const ChannelLookup found = find_channel(ds, name);
    return found.found ? ds.channels[found.index].name : std::string(name);
}

// With duplicate names the first channel wins.
std::optional<std::size_t> exact_channel(const Dataset& ds, const std::string& name) {
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].name == name) return i;
    return std::nullopt;
}

// Only for a track with points: the bounds of an empty one are opposite infinities, whose sum is
// NaN.
LonLat bounding_middle(const GpsTrack& t) {
    return {(t.lon_min + t.lon_max) / 2.0, (t.lat_min + t.lat_max) / 2.0};
}

}  // namespace

bool MapMemory::set_zoom(double z) {
    if (!std::isfinite(z) || z < 0.0 || z > kMaxMapZoom) return false;
    zoom = z;
    return true;
}

// Works on a copy, so calibration never reaches the recording's own values.
std::vector<double> track_channel_values(const Dataset& ds, const std::vector<double>& target, std::size_t channel) {
    const Channel& ch = ds.channels[channel];
    const std::vector<double>& source = channel_times(ds, ch);
    std::vector<double> values = ch.values;
    if (ch.cal)
        for (double& v : values) v = v * ch.cal->scale + ch.cal->offset;
    // Compares addresses, not contents: an equal axis held in another object still goes through
    // resampling.
    if (&source == &target) return values;
    // Times and values may differ in length; only the pairs present in both are resampled.
    const std::size_t n = std::min(source.size(), values.size());
    return resample_to_times(std::span(source).first(n), std::span(values).first(n), target);
}

GpsTrack build_gps_track(const Dataset& ds, const std::string& lat_channel, const std::string& lon_channel) {
    GpsTrack t;
    const std::optional<std::size_t> la = exact_channel(ds, lat_channel), lo = exact_channel(ds, lon_channel);
    if (!la || !lo) return t;
    // The latitude's axis is the reference, so the longitude and the validity are resampled to it
    // when they stand on others.
    const std::vector<double>& axis = channel_times(ds, ds.channels[*la]);
    const std::vector<double> lat = track_channel_values(ds, axis, *la);
    const std::vector<double> lon = track_channel_values(ds, axis, *lo);
    std::optional<std::vector<double>> valid;
    if (const ChannelLookup v = find_channel(ds, "gps_valid"); v.found) valid = track_channel_values(ds, axis, v.index);
    const std::size_t n = std::min({lat.size(), axis.size(), lon.size()});
    for (std::size_t k = 0; k < n; ++k) {
        const double x = lon[k], y = lat[k];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        // NaN validity fails the comparison and is dropped with the rest.
        if (valid && (k >= valid->size() || !((*valid)[k] >= 0.5))) continue;
        if (std::abs(x) > 180.0 || std::abs(y) > 90.0) continue;
        // Only the exact pair is dropped; a fix on the equator or on the prime meridian alone
        // stays.
        if (x == 0.0 && y == 0.0) continue;
        // The four arrays grow together, so one index names the same fix in all of them.
        // `cursor_position` relies on this for times and points, and the highlight for times and
        // world points.
        t.points.push_back({x, y});
        t.lat_lon.push_back({y, x});
        t.times.push_back(axis[k]);
        t.world.push_back(mercator_world({x, y}));
        t.lat_min = std::min(t.lat_min, y);
        t.lat_max = std::max(t.lat_max, y);
        t.lon_min = std::min(t.lon_min, x);
        t.lon_max = std::max(t.lon_max, x);
    }
    return t;
}

MapView map_state_for_channels(const Dataset& recording, std::uint64_t id, const std::string& lat_channel,
                               const std::string& lon_channel) {
    MapView m;
    m.id = id;
    m.lat_channel = lat_channel;
    m.lon_channel = lon_channel;
    m.track = build_gps_track(recording, lat_channel, lon_channel);
    if (!m.track.points.empty()) m.home = bounding_middle(m.track);
    return m;
}

MapView new_gps_map_state(const Dataset& recording, std::uint64_t id) {
    return map_state_for_channels(recording, id, standard_channel(recording, "gps_lat"),
                                  standard_channel(recording, "gps_lng"));
}

void refresh_map_track(MapView& map, const Dataset& recording) {
    GpsTrack t = build_gps_track(recording, map.lat_channel, map.lon_channel);
    // Read before `t` is moved into the map on the next line.
    if (!t.points.empty()) map.home = bounding_middle(t);
    map.track = std::move(t);
    // Tells the line caches that the track is new even if its points land at the same address with
    // the same count.
    ++map.track_generation;
    map.fitted = false;
}

std::vector<LatLon> mini_track_fixes(const GpsTrack& track) {
    const std::size_t n = track.lat_lon.size();
    // 1000 fixes give a step of 2 and 500 points; 799 give a step of 1 and keep all 799. Under 400
    // the division yields 0, which would never advance the loop, hence the floor of 1.
    const std::size_t step = std::max<std::size_t>(n / 400, 1);
    std::vector<LatLon> out;
    out.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step) out.push_back(track.lat_lon[i]);
    return out;
}

}  // namespace lum
