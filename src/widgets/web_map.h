#pragma once
// The web-map widget: raster tiles of a source in Web Mercator around the memory's centre (or
// `home`), drag to pan, wheel to zoom (fractional, to the source's maximum), the attribution
// with its link, and an overlay drawn over the tiles with the frame's projector.

#include <array>
#include <functional>

#include "map/map_overlay.h"
#include "map/map_state.h"
#include "map/web_mercator.h"
#include "platform/painter.h"
#include "widgets/map_tiles.h"

namespace lum {

using MapOverlayPaint = std::function<void(const MercatorView&, const MapInteraction&, Painter&)>;

// Fills the space left in the current GUI window; returns the frame's projector.
MercatorView web_map(MapTileSource* source, MapMemory& memory, LonLat home, const MapOverlayPaint& overlay);

}  // namespace lum
