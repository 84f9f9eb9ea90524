/*
 * Builds the two tile providers and the addresses of their tiles. The shared settings take the
 * environment at their first use; a variable changed later does not reach them, though callers can
 * modify them through the reference.
 */
#include "map/tile_settings.h"

#include <cstdlib>

#include <fmt/format.h>

namespace lum {

namespace {

std::string from_env(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    // A variable set to an empty value counts as unset.
    if (!v || !*v) return fallback;
    std::string s(v);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

MapTileSettings default_map_tile_settings() {
    MapTileSettings s;
    s.street = {from_env("LUMORANT_STREET_TILES", "https://tile.openstreetmap.org"), TilePath::ZoomColumnRow,
                "OpenStreetMap contributors", "https://www.openstreetmap.org/copyright", 19};
    s.satellite = {from_env("LUMORANT_SATELLITE_TILES", "https://server.arcgisonline.com"), TilePath::EsriZoomRowColumn,
                   "Esri, Maxar, Earthstar Geographics, and the GIS User Community", "https://www.esri.com", 19};
    return s;
}

MapTileSettings& map_tile_settings() {
    static MapTileSettings settings = default_map_tile_settings();
    return settings;
}

std::string tile_url(const TileProvider& p, int z, long long x, long long y) {
    if (p.path == TilePath::EsriZoomRowColumn)
        return fmt::format("{}/ArcGIS/rest/services/World_Imagery/MapServer/tile/{}/{}/{}", p.base_url, z, y, x);
    return fmt::format("{}/{}/{}/{}.png", p.base_url, z, x, y);
}

}  // namespace lum
