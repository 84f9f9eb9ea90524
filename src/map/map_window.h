#pragma once
// The GPS map's floating window and its tile body. The map picture itself (tiles, cursor marker,
// lap range, gate capture) is not drawn yet: the body shows the instrument background and the
// small track, so the map already takes its place in both arrangements and in the carousel.

#include <array>
#include <optional>
#include <string>

#include "model/data.h"
#include "shell/subsystem_states.h"

struct ImDrawList;

namespace lum {

// "🗺  GPS map" in the current language.
std::string map_window_title();

// The floating map window (identity "gps_map_window" and the map id, its own title bar with a
// close button that clears `open`); consumes the placement request. Its outer rectangle, or
// nothing when the map is closed.
std::optional<std::array<float, 4>> show_map_window(MapView& map, const Dataset& shown, double& cursor);

// The map body filling the space left in the current GUI window.
void show_map_view(MapView& map, const Dataset& shown, double& cursor);

// The track small inside `rect`, inset by 8 points (the carousel's map thumbnail).
void draw_mini_track(const MapView& map, const Dataset& ds, ImDrawList* painter, const std::array<float, 4>& rect);

}  // namespace lum
