#pragma once
// What the map draws over its tiles, as shapes: the track, the highlighted part, the lap gate,
// the aids of a gate placement and the cursor marker; and the point a placement click names.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/paint_shapes.h"
#include "map/map_state.h"
#include "map/web_mercator.h"

namespace lum {

struct MapOverlay {
    std::optional<std::pair<std::size_t, std::size_t>> highlight_range;  // end exclusive
    std::optional<LonLat> cursor;
    std::optional<double> heading;  // radians, clockwise from north
    std::optional<GateConfig> gate;
    std::optional<LatLon> gate_first;
    bool placing_gate = false;
    std::span<const std::array<double, 2>> world;  // the track's points in world coordinates
    std::optional<LatLon>* clicked = nullptr;      // filled by a click during a placement
    // The map's caches of the track and highlight lines (none: computed every frame).
    TrackLinesCache* track_cache = nullptr;
    TrackLinesCache* highlight_cache = nullptr;
    std::uint64_t track_generation = 0;
};

// What the map's interaction gave this frame.
struct MapInteraction {
    bool hovered = false;
    std::optional<std::array<double, 2>> pointer;  // screen position
    std::optional<std::array<double, 2>> click;    // a primary click that was no drag
};

inline constexpr Rgba kTrackColour = Rgba{0, 120, 255, 255};
inline constexpr Rgba kHighlightColour = Rgba{255, 159, 26, 255};
inline constexpr Rgba kGateDark = Rgba{32, 36, 42, 255};
inline constexpr Rgba kPlacementColour = Rgba{245, 166, 35, 255};
inline constexpr Rgba kMarkerColour = Rgba{230, 50, 50, 255};

// Points kept per polyline shape: the toolkit indexes vertices in 16 bits.
inline constexpr std::size_t kPolylineChunk = 2000;

// The shapes of one frame, in drawing order; writes `clicked` on a placement click.
std::vector<PaintShape> paint_map_overlay(const MapOverlay& overlay, const MercatorView& view,
                                          const MapInteraction& interaction);

// The screen polylines of world points [first, end): points within one point of the last one
// kept are skipped, stretches outside the view (widened by `margin`) are left out and long
// runs cut into chunks; non-finite points break the line.
std::vector<std::vector<PaintPoint>> track_polylines(std::span<const std::array<double, 2>> world, std::size_t first,
                                                     std::size_t end, const MercatorView& view, double margin);

// track_polylines through `cache`: recomputed only when the view, the range or the track changed.
const std::vector<std::vector<PaintPoint>>& cached_track_polylines(TrackLinesCache& cache, std::uint64_t generation,
                                                                   std::span<const std::array<double, 2>> world,
                                                                   std::size_t first, std::size_t end,
                                                                   const MercatorView& view, double margin);

// The dashes of the gate line from A to B on screen, 8 points each, white first: clipped to
// `clip` (x0, y0, x1, y1) and counted from A, so a far gate costs no more than a near one.
// Nothing when an end is not finite.
struct GateDash {
    PaintPoint from, to;
    bool white = true;
};
std::vector<GateDash> gate_dashes(std::array<double, 2> a, std::array<double, 2> b, const std::array<double, 4>& clip);

// The car outline around C for heading θ (six corners) and its windscreen line.
std::vector<PaintPoint> car_outline(PaintPoint c, double heading);
std::array<PaintPoint, 2> car_windscreen(PaintPoint c, double heading);

}  // namespace lum
