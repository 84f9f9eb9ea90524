#pragma once
// What a map view decides in one frame, apart from drawing: which fix the cursor marker stands
// on and which way it points, the fitted zoom, the highlighted part of the track, and the two
// clicks of a gate placement.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "map/map_state.h"
#include "model/data.h"

namespace lum {

// Index of the time nearest `t` (a tie goes to the earlier one); nothing for no times.
std::optional<std::size_t> nearest_time_index(std::span<const double> times, double t);

// The fix the cursor marker stands on.
std::optional<LonLat> cursor_position(const GpsTrack& track, double cursor_time);

// fused_yaw (degrees, clockwise from north) at the cursor, in radians; nothing without it.
std::optional<double> map_heading(const Dataset& ds, double cursor_time);

// The zoom that shows the whole track in w × h points, clamped to [2, 18].
double fit_zoom(const GpsTrack& track, double w, double h);

// The automatic fit while `fitted` is false: centres and zooms on the track's bounding box when
// the area is usable, and retries next frame while it is not (1 × 1 on a first draw).
void fit_map(MapView& map, double w, double h);

// Track fixes [first, end) inside the highlighted time range; nothing for the whole track, for
// fewer than two fixes in the range, or without a range.
std::optional<std::pair<std::size_t, std::size_t>> highlight_range(const GpsTrack& track,
                                                                   const std::optional<Range2>& highlight);

// Escape during a placement ends it; outside a placement nothing happens.
void cancel_gate_placement(MapView& map);
// A click during a placement: the first point, or the finished gate in `gate_captured`.
void take_gate_click(MapView& map, LatLon clicked);

}  // namespace lum
