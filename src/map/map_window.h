#pragma once
// The GPS map on screen: the floating window, the map view that is also the body of the map
// pane, the title bar both share, the position-channel menu, and the small track drawing.

#include <array>
#include <cfloat>
#include <memory>
#include <optional>
#include <string>

#include "map/map_state.h"
#include "model/data.h"
#include "windows/time_graph/central_area.h"

struct ImDrawList;

namespace lum {

// "🗺  GPS map" in the current language.
std::string map_window_title();

// The floating map window ("gps_map_window" and the map id, "Carte GPS" for the toolkit, its
// own title bar); consumes a pending placement and a Maximize request. Its outer rectangle, or
// nothing when the map is closed.
std::optional<std::array<float, 4>> show_map_window(MapView& map, const Dataset& shown, double& cursor,
                                                    const ScreenRect& area);

// One frame of the map: title bar, prompts, fit, follow, tiles, overlay and gate clicks, in
// the space left in the current GUI window.
void show_map_view(MapView& map, const Dataset& shown, double& cursor);

// Close, Maximize, Auto-zoom, Center, Satellite, the ⚙ menu, and the title on the left.
void map_title_bar(MapView& map, const Dataset& shown);
void position_channels_menu(std::string& lat_channel, std::string& lon_channel, const Dataset& shown, bool& changed);
void pick_channel_by_name(const Dataset& shown, std::string& name, bool& changed);
// The title, cut with "…" to `max_width`.
void map_title_label(float max_width = FLT_MAX);

// The two tile sources, made with the current tile settings and texture uploader.
std::shared_ptr<MapTileSource> osm_tiles();
std::shared_ptr<MapTileSource> satellite_tiles();

// The track small inside `rect`, inset by 8 points (the carousel's map thumbnail).
void draw_mini_track(const MapView& map, ImDrawList* painter, const std::array<float, 4>& rect);

}  // namespace lum
