#pragma once
// The GPS track of a recording and the state of one GPS map: its channels, track, centre and
// zoom, lap gate and placement, highlighted range, tile sources, flags and window geometry.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/paint_shapes.h"
#include "model/data.h"
#include "persistence/settings_types.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

using LonLat = std::array<double, 2>;  // what the map widget works with
using LatLon = std::array<double, 2>;  // what the lap gate and lap settings store

// The valid fixes of a recording.
struct GpsTrack {
    std::vector<LonLat> points;
    std::vector<LatLon> lat_lon;
    std::vector<double> times;  // on the latitude channel's axis
    // Web Mercator world coordinates (0..1, y down) of `points`, computed once so that a frame
    // projects with a multiply-add instead of a logarithm per fix.
    std::vector<std::array<double, 2>> world;
    double lat_min = std::numeric_limits<double>::infinity();
    double lat_max = -std::numeric_limits<double>::infinity();
    double lon_min = std::numeric_limits<double>::infinity();
    double lon_max = -std::numeric_limits<double>::infinity();
};

// Centre and zoom of the map widget: centred on the view's `home` until a position is set.
struct MapMemory {
    std::optional<LonLat> centre;  // absent: follow home
    double zoom = 16.0;
    void center_at(LonLat p) { centre = p; }
    // Refuses a level outside the widget's range (or not finite); true when taken.
    bool set_zoom(double z);
};

// Raster tile source of the web-map widget (widgets/map_tiles.h); made on first use, kept for
// the view's lifetime.
class MapTileSource;

// The track's screen polylines for one view, kept while the view, the range and the track stay:
// a still map (the cursor moving over a fitted track) projects its fixes once.
struct TrackLinesCache {
    bool valid = false;
    std::uint64_t generation = 0;  // MapView::track_generation
    const void* world = nullptr;   // and the points' storage, for a track set by hand
    std::size_t world_size = 0;
    std::array<double, 2> centre{};
    double zoom = 0.0;
    std::array<double, 4> rect{};
    std::size_t first = 0, end = 0;
    std::vector<std::vector<PaintPoint>> lines;
};

struct MapView {
    std::optional<GateConfig> gate;           // copy of the lap settings' gate, every frame
    std::optional<LatLon> gate_first;         // first click of a placement in progress
    std::optional<GateConfig> gate_captured;  // a finished placement (first, second click), taken by the frame update
    std::optional<Range2> highlight;          // copy of the shared X range, every frame
    std::shared_ptr<MapTileSource> street_source;
    std::shared_ptr<MapTileSource> satellite_source;
    std::string lat_channel = "gps_lat";
    std::string lon_channel = "gps_lng";
    GpsTrack track;
    std::uint64_t track_generation = 0;  // counts rebuilds of `track`
    TrackLinesCache track_lines, highlight_lines;
    MapMemory memory;
    std::uint64_t id = 0;
    LonLat home{0.0, 0.0};
    std::optional<Rect4> rect;
    std::optional<Rect4> pending_rect;
    // The pending placement of the floating window, as for curve windows: a position, and a
    // size when it is to be resized too (Move without, Apply with); consumed at the next draw.
    std::optional<PlacementRequest> placement_request;
    bool open = true;
    bool fitted = false;
    bool satellite = false;
    bool maximize_requested = false;
    bool follow = false;
    bool placing_gate = false;
};

// A channel's calibrated values on `target` (copied when the channel already stands on that very
// axis object, else resampled linearly, NaN outside its span). The filter is not applied.
std::vector<double> track_channel_values(const Dataset& ds, const std::vector<double>& target, std::size_t channel);

// The fixes of the two channels (exact names): finite, within ±90 / ±180, not (0, 0), and valid
// by gps_valid (found with the merged-source rule) when it exists. Empty when a channel is missing.
GpsTrack build_gps_track(const Dataset& ds, const std::string& lat_channel, const std::string& lon_channel);

// A map on the channels `find_channel` finds for gps_lat and gps_lng (a merged source's prefixed
// name in full), or on those literal names when there are none. Always a map.
MapView new_gps_map_state(const Dataset& recording, std::uint64_t id);
MapView map_state_for_channels(const Dataset& recording, std::uint64_t id, const std::string& lat_channel,
                               const std::string& lon_channel);

// Rebuilds the track from the view's own channel names; `home` moves only to a non-empty track,
// and the map fits itself again on its next frame.
void refresh_map_track(MapView& map, const Dataset& recording);

// The decimated fixes of the small track drawing: every ⌊n / 400⌋-th fix (at least every one).
std::vector<LatLon> mini_track_fixes(const GpsTrack& track);

}  // namespace lum
